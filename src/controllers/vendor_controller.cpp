/*
 * Serves the vendor collection through the shared handlers alone: no route has a handler of its
 * own. What is particular to vendors is the policy of failure statuses and the conversions between
 * bodies, rows and answers.
 */
#include "controllers/vendor_controller.hpp"

namespace controllers {

using models::Vendor;

void VendorController::boot(const http::RouteGroup& api) {
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::BeforeBody, .missing = status::not_found},
        .destroy = {.bad_id = status::bad_request, .missing = status::not_found, .done = status::ok},
    };
    const Collection<VendorController> basic(policy);
    auto vendors = api.grouped("vendors");
    vendors.get("", basic.list());
    vendors.get(":id", basic.read());
    vendors.post("", basic.create());
    vendors.post(":id", basic.update());
    vendors.del(":id", basic.destroy());
}

Vendor VendorController::BuildOutput(const Vendor::Output& b) {
    // Any id in the body is dropped: nullopt takes the key's place.
    return Vendor(std::nullopt, b.name, b.description, b.erpid, b.createdate, b.createuserid, b.updatedate,
                  b.updateuserid);
}

void VendorController::BuildOutput(Vendor& v, const Vendor::Input& b) {
    // Nothing is merged: each of these fields takes the body's value, whatever the row held
    // before.
    v.name = b.name;
    v.description = b.description;
    v.erpid = b.erpid;
    copy_audit(v, b);
}

Vendor::Output VendorController::BuildOutput(const Vendor& v) {
    return {v.id, v.name, v.description, v.erpid, v.createdate, v.createuserid, v.updatedate, v.updateuserid};
}

}  // namespace controllers
