#include "controllers/deviation_controller.hpp"

#include "http/errors.hpp"

namespace controllers {

using models::Deviation;

void DeviationController::boot(const http::RouteGroup& api) {
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {.id = IdCheck::AfterBody, .missing = status::internal_server_error},
        .destroy = {},  // a route of its own: it reads the row first
    };
    const Collection<DeviationController> basic(policy);
    auto deviations = api.grouped("deviations");
    deviations.get("", basic.list());
    deviations.post("", basic.create());
    deviations.get(":id", basic.read());
    deviations.post(":id", basic.update());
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

// DELETE deviations/:id
awaitable<Response> DeviationController::destroy(Request& req) {
    // The row is read first: one that is no deviation (a required text is
    // NULL) fails the read, and is not deleted.
    auto query = qbase<Deviation>(req);
    co_await read_named(req, std::move(query));
    co_return co_await destroy_named<Deviation>(req, status::internal_server_error);
}

}  // namespace controllers
