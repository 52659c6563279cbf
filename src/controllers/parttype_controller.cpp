/*
 * Serves part types over HTTP, leaving create, update, delete and the read of one type to the
 * shared Collection and answering the list itself. The BuildOutput overloads turn a body into a
 * record, lay a body over a stored record, and turn a record into its answer.
 */
#include "controllers/parttype_controller.hpp"

#include "models/partcode.hpp"
#include "models/partnumber.hpp"

namespace controllers {

using models::PartCode;
using models::PartType;

void PartTypeController::boot(const http::RouteGroup& api) {
    // An unknown id answers 500 on read and update but 404 on delete.
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::BeforeBody, .missing = status::internal_server_error},
        .destroy = {.bad_id = status::bad_request, .missing = status::not_found, .done = status::ok},
    };
    const Collection<PartTypeController> basic(policy);
    auto types = api.grouped("parttypes");
    types.get("", readAll);
    types.get(":id", basic.read());
    types.post("", basic.create());
    types.post(":id", basic.update());
    types.del(":id", basic.destroy());
}

awaitable<Response> PartTypeController::readAll(Request& req) {
    // Loads the codes without their part numbers, one level less than qbase does for a single
    // type.
    co_return co_await answer_all(req, db::Query<PartType>(database(req)).with("partcodes"));
}

db::Query<PartType> PartTypeController::qbase(const Request& req) {
    auto query = controllers::qbase<PartType>(req);
    query.with("partcodes", {db::Load{"partnumbers"}});
    return query;
}

PartType PartTypeController::BuildOutput(const PartType::Input& b) {
    return PartType(std::nullopt, b.name, b.description, b.starting, b.ending, b.createdate, b.createuserid,
                    b.updatedate, b.updateuserid);
}

void PartTypeController::BuildOutput(PartType& t, const PartType::Output& b) {
    t.name = b.name;
    t.description = b.description;
    t.starting = b.starting;
    t.ending = b.ending;
    copy_audit(t, b);
    // Cleared first, so that a body without part codes does not leave an earlier list on the
    // record.
    t.partcodes.items.reset();
    if (b.partcodes) t.partcodes.items = std::make_shared<std::vector<PartCode>>(*b.partcodes);
}

PartType::Output PartTypeController::BuildOutput(const PartType& t) {
    PartType::Output out;
    out.id = t.id;
    out.name = t.name;
    out.description = t.description;
    out.starting = t.starting;
    out.ending = t.ending;
    copy_audit(out, t);
    // A list that was not loaded stays absent from the answer instead of showing as empty.
    if (t.partcodes.loaded()) out.partcodes = t.partcodes.get();
    return out;
}

}  // namespace controllers
