#include "controllers/status_controller.hpp"

#include "models/application.hpp"
#include "models/design_spec.hpp"
#include "models/partnumber.hpp"

namespace controllers {

using models::Status;

void StatusController::boot(const http::RouteGroup& api) {
    using R = Crud<StatusController>;
    auto statuses = api.grouped("statuses");
    statuses.get("", R::readAll);
    statuses.get(":id", R::read);
    statuses.post("", R::create);
    statuses.post(":id", R::update<IdCheck::BeforeBody, status::not_found>);
    statuses.del(":id", R::destroy<status::not_found>);
}

Status StatusController::BuildOutput(const Status::Input& b) {
    return Status(std::nullopt, b.name, b.createdate, b.createuserid, b.updatedate, b.updateuserid);
}

void StatusController::BuildOutput(Status& s, const Status::Input& b) {
    s.name = b.name;
    copy_audit(s, b);
}

Status::Output StatusController::BuildOutput(const Status& s) {
    return {s.id, s.name, s.createdate, s.createuserid, s.updatedate, s.updateuserid};
}

}  // namespace controllers
