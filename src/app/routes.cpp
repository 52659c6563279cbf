#include "app/configure.hpp"
#include "controllers/customerprint_controller.hpp"
#include "controllers/customerspec_controller.hpp"
#include "controllers/deviation_controller.hpp"
#include "controllers/document_controller.hpp"
#include "controllers/role_controller.hpp"
#include "controllers/user_controller.hpp"
#include "controllers/xuserrole_controller.hpp"

namespace app {

void routes(Application& app) {
    // Route words match without regard to letter case; bodies are limited
    // to 64 MiB (the server's limit, set in the application's server config).
    app.server_config.body_limit = 64 * 1024 * 1024;

    http::RouteGroup root(app.router);
    root.get("", [](http::Request&) -> boost::asio::awaitable<http::Response> {
        co_return http::text_response(http::status::ok, "Beast Mivora CRUD");
    });

    // The collections, in their fixed registration order.
    auto api = root.grouped("api/v1.0");
    controllers::UserController::boot(api);
    controllers::RoleController::boot(api);
    controllers::XUserRoleController::boot(api);
    controllers::CustomerSpecController::boot(api);
    controllers::CustomerPrintController::boot(api);
    controllers::DocumentController::boot(api);
    controllers::DeviationController::boot(api);
}

}  // namespace app
