#include "controllers/deviation_controller.hpp"

namespace controllers {

using models::Deviation;

void DeviationController::boot(const http::RouteGroup& api) {
    auto deviations = api.grouped("deviations");
    deviations.get("", readAll);
    deviations.post("", create);
    deviations.get(":id", read);
    deviations.post(":id", update);
    deviations.del(":id", destroy);
}

namespace {

// The record and its wire form share their members: copies all of them but the id.
template <class To, class From>
void copy_fields(To& to, const From& from) {
    to.ordernumber = from.ordernumber;
    to.type = from.type;
    to.renew = from.renew;
    to.previousid = from.previousid;
    to.reason = from.reason;
    to.pieces = from.pieces;
    to.startdate = from.startdate;
    to.enddate = from.enddate;
    to.caplan = from.caplan;
    to.responsibleuserid = from.responsibleuserid;
    to.caplandate = from.caplandate;
    to.revalidate = from.revalidate;
    to.fff = from.fff;
    to.marking = from.marking;
    to.contact = from.contact;
    to.contactdate = from.contactdate;
    to.comment = from.comment;
    to.verifyuserid = from.verifyuserid;
    to.verfydate = from.verfydate;
    to.materialsub = from.materialsub;
    to.partsub = from.partsub;
    to.effect = from.effect;
    to.adjustuserid = from.adjustuserid;
    to.adjustdate = from.adjustdate;
    to.remarks = from.remarks;
    to.qtyofmaterial = from.qtyofmaterial;
    to.customer = from.customer;
    to.partnumber = from.partnumber;
    to.description = from.description;
    to.createdate = from.createdate;
    to.createuserid = from.createuserid;
    to.updatedate = from.updatedate;
    to.updateuserid = from.updateuserid;
}

}  // namespace

Deviation DeviationController::BuildOutput(const Deviation::Input& input) {
    Deviation record;
    copy_fields(record, input);
    return record;
}

void DeviationController::BuildOutput(Deviation& record, const Deviation::Input& input) {
    copy_fields(record, input);
}

Deviation::Output DeviationController::BuildOutput(const Deviation& record) {
    Deviation::Output out;
    out.id = record.id;
    copy_fields(out, record);
    return out;
}

// GET deviations
awaitable<Response> DeviationController::readAll(Request& req) {
    std::vector<Deviation::Output> out;
    for (auto& d : co_await db::Query<Deviation>(database(req)).all()) out.push_back(BuildOutput(d));
    co_return json(out);
}

// POST deviations: the database chooses the id, whatever the body says.
awaitable<Response> DeviationController::create(Request& req) {
    auto record = BuildOutput(body<Deviation::Input>(req));
    co_await db::save(database(req), record);
    co_return json(BuildOutput(record));
}

// GET deviations/:id
awaitable<Response> DeviationController::read(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    auto record = co_await db::find<Deviation>(database(req), id);
    if (!record) fail(status::internal_server_error);
    co_return json(BuildOutput(*record));
}

// POST deviations/:id: every member but the id replaces the stored one; nothing is stamped.
awaitable<Response> DeviationController::update(Request& req) {
    auto input = body<Deviation::Input>(req);
    auto id = int_param_or(req, "id", status::bad_request);
    auto& db = database(req);
    auto record = co_await db::find<Deviation>(db, id);
    if (!record) fail(status::internal_server_error);
    BuildOutput(*record, input);
    if (!co_await db::update_all(db, *record)) fail(status::internal_server_error);
    co_return json(BuildOutput(*record));
}

// DELETE deviations/:id
awaitable<Response> DeviationController::destroy(Request& req) {
    // The row is read first: one that is no deviation (a required text is
    // NULL) fails the read, and is not deleted.
    auto id = int_param_or(req, "id", status::bad_request);
    if (!co_await db::find<Deviation>(database(req), id)) fail(status::internal_server_error);
    co_return co_await destroy_named<Deviation>(req, status::internal_server_error);
}

}  // namespace controllers
