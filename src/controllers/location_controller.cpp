/*
 * Serves the locations routes entirely through the shared collection handlers, set up by one
 * policy. The three BuildOutput overloads do the conversions: body to new row, body onto stored
 * row, and row to answer.
 */
#include "controllers/location_controller.hpp"

namespace controllers {

using models::Location;

void LocationController::boot(const http::RouteGroup& api) {
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::AfterBody, .missing = status::internal_server_error},
        .destroy = {.bad_id = status::bad_request, .missing = status::internal_server_error, .done = status::ok},
    };
    const Collection<LocationController> basic(policy);
    auto locations = api.grouped("locations");
    locations.get("", basic.list());
    locations.post("", basic.create());
    locations.get(":id", basic.read());
    locations.post(":id", basic.update());
    locations.del(":id", basic.destroy());
}

Location LocationController::BuildOutput(const Location::Input& b) {
    // The arguments go by position, so their order must follow the constructor's; swapped dates or
    // user ids could go unnoticed.
    return Location(b.id, b.name, b.description, b.createdate, b.createuserid, b.updatedate, b.updateuserid);
}

void LocationController::BuildOutput(Location& l, const Location::Input& b) {
    // A name or description missing from the body clears the stored one.
    l.name = b.name;
    l.description = b.description;
    copy_audit(l, b);
}

Location::Output LocationController::BuildOutput(const Location& l) {
    // Filled by position too, in the order of Output's members.
    return {l.id, l.name, l.description, l.createdate, l.createuserid, l.updatedate, l.updateuserid};
}

}  // namespace controllers
