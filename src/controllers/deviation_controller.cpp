#include "controllers/deviation_controller.hpp"

#include "http/errors.hpp"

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
    copy_audit(to, from);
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
    auto query = qbase<Deviation>(req);
    co_return co_await answer_all(std::move(query), [](const Deviation& d) { return BuildOutput(d); });
}

// POST deviations: the database chooses the id, whatever the body says.
awaitable<Response> DeviationController::create(Request& req) {
    auto record = BuildOutput(body<Deviation::Input>(req));
    co_await db::save(database(req), record);
    co_return json(BuildOutput(record));
}

// GET deviations/:id
awaitable<Response> DeviationController::read(Request& req) {
    auto query = qbase<Deviation>(req);
    auto record = co_await read_named(req, std::move(query));
    co_return json(BuildOutput(record));
}

// POST deviations/:id: every member but the id replaces the stored one; nothing is stamped.
awaitable<Response> DeviationController::update(Request& req) {
    auto input = body<Deviation::Input>(req);
    auto query = qbase<Deviation>(req);
    auto record = co_await read_named(req, std::move(query));
    BuildOutput(record, input);
    if (!co_await db::update_all(database(req), record)) fail(status::internal_server_error);
    co_return json(BuildOutput(record));
}

// DELETE deviations/:id
awaitable<Response> DeviationController::destroy(Request& req) {
    // The row is read first: one that is no deviation (a required text is
    // NULL) fails the read, and is not deleted.
    auto query = qbase<Deviation>(req);
    co_await read_named(req, std::move(query));
    co_return co_await destroy_named<Deviation>(req, status::internal_server_error);
}

}  // namespace controllers
