/*
 * Serves the bill-of-material lines: shared Collection handlers for the basic routes, and handlers
 * of its own for flat inserts, a list by design specification and the bulk copy. Both inserts
 * reduce their bodies to the same values, build the line through Bom::from_flat and hand it to
 * Collection's store. The copy instead leaves the rows in the database and runs inside one
 * transaction.
 */
#include "controllers/bom_controller.hpp"

namespace controllers {

using models::Bom;

void BomController::boot(const http::RouteGroup& api) {
    // The columns that the updating BuildOutput fills. A line's part number, design specification
    // and view location are not among them, so an update does not move a line.
    static constexpr std::string_view written[] = {"old", "new", "createDate",
                                                   "createUserId", "updateDate", "updateUserId"};
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::conflict},
        .update = {.id = IdCheck::AfterBody, .missing = status::internal_server_error, .loads = true,
                   .writes = written},
        .destroy = {.bad_id = status::not_found, .missing = status::not_found, .done = status::ok},
    };
    const Collection<BomController> basic(policy);
    auto boms = api.grouped("boms");
    boms.get("", basic.list());
    boms.post("", basic.create());
    boms.get(":id", basic.read());
    boms.post(":id", basic.update());
    boms.del(":id", basic.destroy());
    // Shares its shape with POST ":id" above, as "wapplerinsert" does; both depend on the router
    // preferring a literal word to a parameter.
    boms.post("insert", insert);
    boms.get("bydspec/:dspec", readByDspec);
    boms.post("wapplerinsert", waplerinsert);
    boms.put("copy/:nid/:oid", copybom);
}

namespace {

// Every line, or those of the design specification the path names, with
// their part numbers.
db::Query<Bom> qbydspec(Request& req) {
    db::Query<Bom> q(database(req));
    q.with("partnumber");
    // Without an integer `dspec` no condition is added, and the query covers every line.
    if (auto dspec = int_param(req, "dspec")) q.where("designSpecId", *dspec);
    return q;
}

}  // namespace

db::Query<Bom> BomController::qbase(const Request& req) {
    auto q = controllers::qbase<Bom>(req);
    q.with("partnumber").with("designspec");
    return q;
}

Bom BomController::BuildOutput(const Bom::Input& input) {
    // Tests each link before its id, so an absent link is never dereferenced.
    if (!input.old || !input.new_ || !input.partnumber || !input.partnumber->id || !input.designspec ||
        !input.designspec->id)
        fail(status::bad_request);
    Bom line;
    // The arguments select the overload that fills an existing line; it sets the texts and audit
    // fields, and the links and view location are added after it.
    BuildOutput(line, input);
    line.partnumber.id = input.partnumber->id;
    // Passed on without a check: a line may lack a view location, while its part number and design
    // specification are required.
    line.viewlocationid = input.viewlocation;
    line.designspec.id = input.designspec->id;
    return line;
}

Bom::Output BomController::BuildOutput(const Bom& line) {
    Bom::Output out;
    out.id = line.id;
    out.old = line.old;
    out.new_ = line.new_;
    copy_audit(out, line);
    if (line.partnumber.loaded()) out.partnumber = *line.partnumber.value;
    if (line.designspec.loaded()) out.designspec = *line.designspec.value;
    out.viewlocation = line.viewlocationid;
    return out;
}

void BomController::BuildOutput(Bom& line, const Bom::Input& input) {
    // The dereferences below rely on fail not returning.
    if (!input.old || !input.new_) fail(status::bad_request);
    line.new_ = *input.new_;
    line.old = *input.old;
    copy_audit(line, input);
}

Bom::AltOutput BomController::BuildAlOutput(const Bom& line) {
    Bom::AltOutput out;
    out.id = line.id;
    out.old = line.old;
    out.new_ = line.new_;
    // Flattens the part into the line's own fields. Where no part was loaded, the three fields
    // keep their initial values.
    if (auto& part = line.partnumber.value) {
        out.partnumber = part->number;
        out.partnumberid = part->id;
        out.description = part->description;
    }
    out.tab = line.viewlocationid;
    return out;
}

std::optional<std::int64_t> BomController::returnint(const std::optional<std::string>& input) {
    // Absent text and text that is no integer give the same empty result, so callers cannot tell
    // them apart: "12" gives 12, "abc" gives nothing.
    if (!input) return std::nullopt;
    return parse_integer(*input);
}

// POST boms/insert: a body id becomes the key.
awaitable<Response> BomController::insert(Request& req) {
    auto input = co_await body<Bom::Insert>(req);
    // The id is not required here, unlike in applications/insert; from_flat receives it as it
    // came.
    if (!input.old || !input.new_ || !input.partnumberid || !input.designspecid) fail(status::bad_request);
    auto line = Bom::from_flat(input.id, *input.old, *input.new_, input.createdate, input.createuserid,
                               input.updatedate, input.updateuserid, *input.partnumberid, input.viewlocationid,
                               *input.designspecid);
    co_return co_await Collection<BomController>::store(req, std::move(line), Created::AsStored);
}

// GET boms/bydspec/:dspec
awaitable<Response> BomController::readByDspec(Request& req) {
    co_return co_await answer_all(req, qbydspec(req), BuildAlOutput);
}

// POST boms/wapplerinsert: every member is text; the user ids are -1.
awaitable<Response> BomController::waplerinsert(Request& req) {
    auto input = co_await body<Bom::WappData>(req);
    auto id = returnint(input.id);
    auto partnumberid = returnint(input.partnumberid);
    auto designspecid = returnint(input.designspecid);
    auto viewlocationid = returnint(input.viewlocationid);
    // Only the two required links are refused when unreadable. An `id` or `viewlocationid` such as
    // "abc" counts as not given.
    if (!input.old || !input.new_ || !partnumberid || !designspecid) fail(status::bad_request);
    auto line = Bom::from_flat(id, *input.old, *input.new_, input.createdate, -1, input.updatedate, -1,
                               *partnumberid, viewlocationid, *designspecid);
    co_return co_await Collection<BomController>::store(req, std::move(line), Created::AsStored);
}

// PUT boms/copy/:nid/:oid: every line of design specification oid, copied
// onto nid in the order read; all of them or none. The database copies the
// lines, so that a copy holds only their new ids, however many lines it
// copies.
awaitable<Response> BomController::copybom(Request& req) {
    // Taken once, so every copied line carries the same creation and update time.
    const auto started = db::to_param(db::now());
    auto oid = int_param_or(req, "oid", status::not_found);
    auto nid = int_param_or(req, "nid", status::not_found);
    // The values that replace the source line's own. For boms/copy/9/4, lines with designSpecId 4
    // are read and their copies get designSpecId 9, with -1 as both user ids.
    db::ColumnValues set{{"createDate", started},
                         {"createUserId", db::to_param(-1)},
                         {"updateDate", started},
                         {"updateUserId", db::to_param(-1)},
                         {"designSpecId", db::to_param(nid)}};
    // The coroutine reads `oid` and `set` from the closure, so the closure must live until the
    // copy ends; it owns both by value and is moved into the transaction.
    auto work = [oid, set = std::move(set)](db::Connection& conn) -> awaitable<std::vector<std::int64_t>> {
        co_return co_await db::copy_rows<Bom>(conn, "designSpecId", oid, set);
    };
    auto ids = co_await db::transaction(database(req), std::move(work));
    // The answer is the list of the new lines' ids, not the lines themselves.
    co_return json(ids);
}

}  // namespace controllers
