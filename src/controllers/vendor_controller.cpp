#include "controllers/vendor_controller.hpp"

namespace controllers {

using models::Vendor;

void VendorController::boot(const http::RouteGroup& api) {
    using R = Crud<VendorController>;
    auto vendors = api.grouped("vendors");
    vendors.get("", R::readAll);
    vendors.get(":id", R::read);
    vendors.post("", R::create);
    vendors.post(":id", R::update<IdCheck::BeforeBody, status::not_found>);
    vendors.del(":id", R::destroy<status::not_found>);
}

Vendor VendorController::BuildOutput(const Vendor::Output& b) {
    return Vendor(std::nullopt, b.name, b.description, b.erpid, b.createdate, b.createuserid, b.updatedate,
                  b.updateuserid);
}

void VendorController::BuildOutput(Vendor& v, const Vendor::Input& b) {
    v.name = b.name;
    v.description = b.description;
    v.erpid = b.erpid;
    copy_audit(v, b);
}

Vendor::Output VendorController::BuildOutput(const Vendor& v) {
    return {v.id, v.name, v.description, v.erpid, v.createdate, v.createuserid, v.updatedate, v.updateuserid};
}

}  // namespace controllers
