#include "controllers/location_controller.hpp"

namespace controllers {

using models::Location;

void LocationController::boot(const http::RouteGroup& api) {
    using R = Crud<LocationController>;
    auto locations = api.grouped("locations");
    locations.get("", R::readAll);
    locations.post("", R::create);
    locations.get(":id", R::read);
    locations.post(":id", R::update<IdCheck::AfterBody, status::internal_server_error>);
    locations.del(":id", R::destroy<status::internal_server_error>);
}

Location LocationController::BuildOutput(const Location::Input& b) {
    return Location(b.id, b.name, b.description, b.createdate, b.createuserid, b.updatedate, b.updateuserid);
}

void LocationController::BuildOutput(Location& l, const Location::Input& b) {
    l.name = b.name;
    l.description = b.description;
    copy_audit(l, b);
}

Location::Output LocationController::BuildOutput(const Location& l) {
    return {l.id, l.name, l.description, l.createdate, l.createuserid, l.updatedate, l.updateuserid};
}

}  // namespace controllers
