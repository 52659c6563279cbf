#include "controllers/partnumber_controller.hpp"

#include "models/bom.hpp"
#include "models/design_spec.hpp"

namespace controllers {

using models::PartNumber;

void PartNumberController::boot(const http::RouteGroup& api) {
    auto parts = api.grouped("partnumbers");
    parts.get("all", readAll);              // 200
    parts.get("id/:id", read);              // 200; 400 id; 500 no row
    parts.post("", create);                 // 200; 400 body, number or part code; 500 id in use, unknown parent
    parts.post("alt", altcreate);           // 200; 400 body or createuserid; 500 no part code, unknown parent
    parts.post(":id", update);              // 200; 400 id (before the body), body or a required member; 500 no row
    parts.del(":id", destroy);              // 200; 400 id; 404 no row; 500 still referred to
    parts.get("num/:num", readNum);         // 200; 500 no row
    parts.get("minimal", ReadAllMinimal);   // 200
    parts.get("max", readMaxPN);            // 200; 400 bounds
    parts.get("getbyid/:id", getById);      // 200; 400 id; 500 no row
    parts.post("async", acreate);           // 200; 400 body, status or part code; 500 unknown parent
}

db::Query<PartNumber> PartNumberController::qbase(const Request& req) {
    auto q = controllers::qbase<PartNumber>(req);
    q.with("partcode", {{"parttype"}})
        .with("status")
        .with("replaces")
        .with("replacedby")
        .with("primaryvendor")
        .with("secondaryvendor");
    auto num = req.param("num");
    if (num && !int_param(req, "id")) q.where("partNumber1", *num);
    return q;
}

namespace {

template <class P>
std::optional<P> loaded(const db::Parent<P>& p) {
    if (!p.value) return std::nullopt;
    return *p.value;
}

template <class P>
std::optional<std::int64_t> id_of(const std::optional<P>& nested) {
    return nested ? nested->id : std::nullopt;
}

// The record and its full forms share these members: the texts, costs and
// weight, and the four audit members.
template <class To, class From>
void copy_columns(To& to, const From& from) {
    to.number = from.number;
    to.description = from.description;
    to.comments = from.comments;
    to.primarycustomerpartnumber = from.primarycustomerpartnumber;
    to.primaryvendorpartnumber = from.primaryvendorpartnumber;
    to.secondaryvendorpartnumber = from.secondaryvendorpartnumber;
    to.ppap = from.ppap;
    to.file = from.file;
    to.stdcost = from.stdcost;
    to.listprice = from.listprice;
    to.weight = from.weight;
    copy_audit(to, from);
}

}  // namespace

PartNumber PartNumberController::BuildOutput(const PartNumber::Input& in) {
    return PartNumber(in.id, in.number, in.description, in.comments, in.primarycustomerpartnumber,
                      in.primaryvendorpartnumber, in.secondaryvendorpartnumber, in.ppap, in.file, in.stdcost,
                      in.listprice, in.weight, in.createdate, in.createuserid, in.updatedate, in.updateuserid,
                      *in.partcode->id, std::nullopt, std::nullopt, id_of(in.status));
}

void PartNumberController::BuildOutput(PartNumber& part, const PartNumber::Input& in) {
    copy_columns(part, in);
    part.partcode = id_of(in.partcode);
    part.replaces = id_of(in.replaces);
    part.replacedby = id_of(in.replacedby);
    part.status = id_of(in.status);
    part.primaryvendor = id_of(in.primaryvendor);
    part.secondaryvendor = id_of(in.secondaryvendor);
}

PartNumber::Output PartNumberController::BuildOutput(const PartNumber& p) {
    PartNumber::Output out;
    out.id = p.id;
    copy_columns(out, p);
    out.partcode = loaded(p.partcode);
    out.replaces = loaded(p.replaces);
    out.replacedby = loaded(p.replacedby);
    out.status = loaded(p.status);
    out.primaryvendor = loaded(p.primaryvendor);
    out.secondaryvendor = loaded(p.secondaryvendor);
    return out;
}

PartNumber::AltInput PartNumberController::BuildAltOutput(const PartNumber& p) {
    PartNumber::AltInput out;
    out.id = p.id;
    out.number = p.number;
    out.description = p.description;
    out.comments = p.comments;
    if (p.createuserid) out.createuserid = std::to_string(*p.createuserid);
    return out;
}

std::optional<std::int64_t> PartNumberController::returnint(const std::optional<std::string>& input) {
    if (!input) return std::nullopt;
    return parse_integer(*input);
}

// GET partnumbers/all
awaitable<Response> PartNumberController::readAll(Request& req) {
    co_return co_await answer_all(req, qbase(req), [](const PartNumber& p) { return BuildOutput(p); });
}

// GET partnumbers/id/:id
awaitable<Response> PartNumberController::read(Request& req) {
    co_return json(BuildOutput(co_await read_named(req, qbase(req))));
}

// POST partnumbers: the body's id, when given, becomes the key. The new part
// has no replacements, vendors, customer or locations.
awaitable<Response> PartNumberController::create(Request& req) {
    auto input = co_await body<PartNumber::Input>(req);
    if (!input.number || !input.partcode || !input.partcode->id) fail(status::bad_request);
    auto part = BuildOutput(input);
    co_await db::save(database(req), part);
    co_return json(BuildOutput(part));
}

// POST partnumbers/alt: always a new key; ids given as text are read as
// integers, and one that is none leaves its field empty.
awaitable<Response> PartNumberController::altcreate(Request& req) {
    auto input = co_await body<PartNumber::AltInput>(req);
    if (!input.createuserid) fail(status::bad_request);
    PartNumber part;
    part.number = input.number;
    part.description = input.description;
    part.comments = input.comments;
    part.status = input.statusid;
    part.partcode = returnint(input.partcodeid);
    part.createuserid = returnint(input.createuserid);
    co_await db::save(database(req), part);
    co_return json(BuildAltOutput(part));
}

// POST partnumbers/:id: writes every field of the body, and the six parents
// it names, onto the stored part; the primary customer and the locations
// stay. The answer is the part as stored afterwards.
awaitable<Response> PartNumberController::update(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    auto input = co_await body<PartNumber::Input>(req);
    if (!input.number || !input.createuserid || !input.updateuserid || !input.partcode || !input.partcode->id ||
        !input.replaces || !input.replacedby || !input.status || !input.primaryvendor || !input.secondaryvendor)
        fail(status::bad_request);
    auto& db = database(req);
    auto part = co_await db::find<PartNumber>(db, id);
    if (!part) fail(status::internal_server_error);
    BuildOutput(*part, input);
    auto columns = columns_but<PartNumber>({"primaryCustomerId", "pickingLocationId", "packingLocationId"});
    if (!co_await db::update(db, *part, std::move(columns))) fail(status::internal_server_error);
    co_return json(BuildOutput(co_await read_named(req, qbase(req))));
}

// DELETE partnumbers/:id: refused by the database while other rows refer to the part.
awaitable<Response> PartNumberController::destroy(Request& req) {
    co_return co_await destroy_named<PartNumber>(req, status::not_found);
}

// GET partnumbers/num/:num: the exact text, case and leading zeros included.
awaitable<Response> PartNumberController::readNum(Request& req) {
    auto part = co_await qbase(req).first();
    if (!part) fail(status::internal_server_error);
    co_return json(BuildOutput(*part));
}

// GET partnumbers/minimal
awaitable<Response> PartNumberController::ReadAllMinimal(Request& req) {
    co_return co_await answer_all(req, qbase(req), [](const PartNumber& p) {
        return PartNumber::AltOutput{p.id, p.number, p.description};
    });
}

// GET partnumbers/max?minpn=&maxpn=: the highest stored number, read as an
// integer, within the two bounds; 0 when none lies there. Numbers that are
// not decimal integers take no part.
awaitable<Response> PartNumberController::readMaxPN(Request& req) {
    auto low = int_query_or(req, "minpn", status::bad_request);
    auto high = int_query_or(req, "maxpn", status::bad_request);
    std::string sql =
        "SELECT max(n) FROM (SELECT CASE WHEN \"partNumber1\" ~ '^\\s*[+-]?[0-9]+\\s*$' "
        "THEN \"partNumber1\"::numeric END AS n FROM \"PartNumber\") numbers "
        "WHERE n >= $1::bigint AND n <= $2::bigint";
    auto params = db::Params{}.add(std::to_string(low)).add(std::to_string(high));
    auto res = co_await database(req).exec(std::move(sql), std::move(params));
    models::maxPN answer;
    if (auto n = res.get(0, 0)) answer.number = std::strtoll(n, nullptr, 10);
    co_return json(answer);
}

// GET partnumbers/getbyid/:id: the part with its whole graph, as record JSON.
awaitable<Response> PartNumberController::getById(Request& req) {
    auto q = controllers::qbase<PartNumber>(req);
    q.with("partcode", {{"parttype"}})
        .with("status")
        .with("designspecs", {{"boms"}})
        .with("replaces")
        .with("replacedby")
        .with("primaryvendor")
        .with("secondaryvendor")
        .with("primarycustomer")
        .with("pickinglocation")
        .with("packinglocation");
    co_return json(co_await read_named(req, std::move(q)));
}

// POST partnumbers/async: a status and a part code given as text, both
// required. The answer is the row as the insert stored it.
awaitable<Response> PartNumberController::acreate(Request& req) {
    auto input = co_await body<PartNumber::NewPart>(req);
    auto statusid = returnint(input.statusid);
    if (!statusid) fail(status::bad_request);
    auto partcodeid = returnint(input.partcodeid);
    if (!partcodeid) fail(status::bad_request);
    PartNumber part;
    part.number = input.number;
    part.status = statusid;
    part.partcode = partcodeid;
    co_await db::create(database(req), part);
    co_return json(part);
}

}  // namespace controllers
