/*
 * Fills the application's router: a plain-text answer at the root, then the collections below the
 * prefix api/v1.0. Each boot call receives the versioned group and adds its own routes to it, so a
 * collection's paths are settled in its controller and the shared prefix is settled here. The
 * handlers themselves run later, when requests arrive.
 */
#include "app/configure.hpp"
#include "controllers/application_controller.hpp"
#include "controllers/bom_controller.hpp"
#include "controllers/catalogue_entry_controller.hpp"
#include "controllers/customer_controller.hpp"
#include "controllers/customerprint_controller.hpp"
#include "controllers/customerspec_controller.hpp"
#include "controllers/design_spec_controller.hpp"
#include "controllers/deviation_controller.hpp"
#include "controllers/document_controller.hpp"
#include "controllers/location_controller.hpp"
#include "controllers/model_controller.hpp"
#include "controllers/partcode_controller.hpp"
#include "controllers/partnumber_controller.hpp"
#include "controllers/parttype_controller.hpp"
#include "controllers/pn_controller.hpp"
#include "controllers/role_controller.hpp"
#include "controllers/status_controller.hpp"
#include "controllers/user_controller.hpp"
#include "controllers/vendor_controller.hpp"
#include "controllers/xcustomerpart_controller.hpp"
#include "controllers/xuserrole_controller.hpp"

namespace app {

void routes(Application& app) {
    // Route words match without regard to letter case.
    http::RouteGroup root(app.router);
    // The lambda captures nothing, which suits a coroutine: captures would live in the closure and
    // not in the coroutine's own frame.
    root.get("", [](http::Request&) -> boost::asio::awaitable<http::Response> {
        co_return http::text_response(http::status::ok, "Beast Mivora CRUD");
    });

    // The collections, in their fixed registration order.
    auto api = root.grouped("api/v1.0");
    // `root` and `api` are locals that end with this function, so a boot may use the group during
    // the call but must not keep a reference to it.
    controllers::UserController::boot(api);
    controllers::RoleController::boot(api);
    controllers::XUserRoleController::boot(api);
    controllers::ProductController::boot(api);
    controllers::MakeController::boot(api);
    controllers::ModelController::boot(api);
    controllers::EngineController::boot(api);
    controllers::StatusController::boot(api);
    controllers::PartTypeController::boot(api);
    controllers::PartCodeController::boot(api);
    controllers::CustomerController::boot(api);
    controllers::VendorController::boot(api);
    controllers::CustomerSpecController::boot(api);
    controllers::CustomerPrintController::boot(api);
    controllers::DocumentController::boot(api);
    controllers::DeviationController::boot(api);
    controllers::BomController::boot(api);
    // Adds the group "applications"; its route "pn/:pid", for one, becomes
    // api/v1.0/applications/pn/:pid.
    controllers::ApplicationDOController::boot(api);
    controllers::DesignSpecController::boot(api);
    controllers::LocationController::boot(api);
    controllers::XCustomerPartController::boot(api);
    controllers::PartNumberController::boot(api);
    controllers::PNController::boot(api);
}

}  // namespace app
