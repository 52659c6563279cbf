/*
 * Serves statuses over HTTP entirely through the shared Collection: boot supplies the policy and
 * the routes, and the BuildOutput overloads convert between body, record and answer.
 */
#include "controllers/status_controller.hpp"

#include "models/application.hpp"
#include "models/design_spec.hpp"
#include "models/partnumber.hpp"

namespace controllers {

using models::Status;

void StatusController::boot(const http::RouteGroup& api) {
    // The id of an update is checked before its body. A missing row answers 404 on update and
    // delete but 500 on read.
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::BeforeBody, .missing = status::not_found},
        .destroy = {.bad_id = status::bad_request, .missing = status::not_found, .done = status::ok},
    };
    const Collection<StatusController> basic(policy);
    auto statuses = api.grouped("statuses");
    statuses.get("", basic.list());
    statuses.get(":id", basic.read());
    statuses.post("", basic.create());
    statuses.post(":id", basic.update());
    statuses.del(":id", basic.destroy());
}

Status StatusController::BuildOutput(const Status::Input& b) {
    return Status(std::nullopt, b.name, b.createdate, b.createuserid, b.updatedate, b.updateuserid);
}

void StatusController::BuildOutput(Status& s, const Status::Input& b) {
    s.name = b.name;
    // The audit members come from the body as well, not from the server's clock or session.
    copy_audit(s, b);
}

Status::Output StatusController::BuildOutput(const Status& s) {
    // Filled by position, so the values must keep the order that Output expects.
    return {s.id, s.name, s.createdate, s.createuserid, s.updatedate, s.updateuserid};
}

}  // namespace controllers
