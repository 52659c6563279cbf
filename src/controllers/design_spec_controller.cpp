#include "controllers/design_spec_controller.hpp"

#include <limits>

namespace controllers {

using models::Bom;
using models::DesignSpec;
using models::PartNumber;

void DesignSpecController::boot(const http::RouteGroup& api) {
    auto specs = api.grouped("designspecs");
    specs.get("", readAll);
    specs.post("", create);
    specs.get(":id", getById);
    specs.post(":id", update);
    specs.del(":id", destroy);
    specs.get("num/:num", readNumber);
    specs.post("insert", insert);
    specs.post("import", bulk);
    specs.get("max/:max", readMaxRev);
    specs.post("alt", altInsert);
    specs.post("create", create2);
    specs.put("revup/:id/:userid", revup);
    specs.post("async", async_create);
    specs.get("async", async_readAll);
    specs.get("async/id/:id", async_read);
    specs.del("async/:id", async_delete);
}

namespace {

// The status a superseded revision gets, and the one a design specification
// created from the text form starts with.
constexpr std::int64_t kSuperseded = 2;
constexpr std::int64_t kTextFormStatus = 4;

// The part number with its status, the part numbers it replaces and is
// replaced by, its part code with the code's type, and its applications
// (with their model and engine where `apps_in_full`).
std::vector<db::Load> part_number_graph(bool apps_in_full) {
    std::vector<db::Load> apps;
    if (apps_in_full) apps = {{"model"}, {"engine"}};
    return {{"status"}, {"replaces"}, {"replacedby"}, {"apps", std::move(apps)}, {"partcode", {{"parttype"}}}};
}

db::Query<DesignSpec> add_graph_loads(db::Query<DesignSpec> q, bool apps_in_full) {
    q.with("partnumber", part_number_graph(apps_in_full)).with("status").with("boms", {{"partnumber"}});
    return q;
}

// Every design specification, or the one the path's id names, with the full graph.
db::Query<DesignSpec> qbase(Request& req) { return add_graph_loads(controllers::qbase<DesignSpec>(req), true); }

// Every design specification, or those of the part number the path names,
// with the part-number graph (applications without model and engine).
db::Query<DesignSpec> qpart(Request& req) {
    auto q = add_graph_loads(db::Query<DesignSpec>(database(req)), false);
    if (auto num = int_param(req, "num")) q.where("partNumberId", *num);
    return q;
}

DesignSpec::Output output(const DesignSpec& spec) { return DesignSpecController::BuildOutput(spec); }

bool has_id(const std::optional<PartNumber>& p) { return p && p->id; }
bool has_id(const std::optional<models::Status>& s) { return s && s->id; }

}  // namespace

std::optional<db::Timestamp> DesignSpecController::kel_dateparser(const std::optional<std::string>& text) {
    if (!text || text->size() != 10) return std::nullopt;
    return DesignSpec::kel_dateparser(*text + " 00:00:00");
}

DesignSpec::Output DesignSpecController::BuildOutput(const DesignSpec& spec) {
    DesignSpec::Output out;
    static_cast<DesignSpec::Fields&>(out) = spec.fields();
    out.effectivedate = spec.effectivedate;
    out.approvedate = spec.approvedate;
    out.createdate = spec.createdate;
    out.updatedate = spec.updatedate;
    if (spec.partnumber.loaded()) out.partnumber = *spec.partnumber.value;
    if (spec.status.loaded()) out.status = *spec.status.value;
    if (spec.boms.loaded()) out.boms = spec.boms.get();
    return out;
}

// A new design specification: the database chooses its key, and it takes
// neither pitch nor faccompleted from the body.
DesignSpec DesignSpecController::BuildOutput(const DesignSpec::Input& input) {
    auto spec = DesignSpec::from_input(input);
    spec.id.reset();
    spec.pitch.reset();
    spec.faccompleted.reset();
    return spec;
}

DesignSpec DesignSpecController::BuildOutput(const DesignSpec::Insert& input) {
    return DesignSpec::from_insert(input);
}

// Copies the body onto a stored design specification: every shared member
// but the id, pitch and faccompleted (a member the body lacks clears its
// field), the four dates and the part number. The status and the fields that
// no form carries stay as stored.
void DesignSpecController::BuildOutput(DesignSpec& spec, const DesignSpec::Input& input) {
    auto id = spec.id;
    auto pitch = spec.pitch;
    auto faccompleted = spec.faccompleted;
    spec.assign(input);
    spec.id = id;
    spec.pitch = pitch;
    spec.faccompleted = faccompleted;
    spec.effectivedate = input.effectivedate;
    spec.approvedate = input.approvedate;
    spec.createdate = input.createdate;
    spec.updatedate = input.updatedate;
    if (spec.partnumber.id != input.partnumber->id) spec.partnumber = db::Parent<PartNumber>(input.partnumber->id);
}

// GET designspecs
awaitable<Response> DesignSpecController::readAll(Request& req) {
    co_return co_await answer_all(req, qbase(req));
}

// POST designspecs
awaitable<Response> DesignSpecController::create(Request& req) {
    auto input = co_await body<DesignSpec::Input>(req);
    if (!has_id(input.partnumber) || !has_id(input.status)) fail(status::bad_request);
    auto spec = BuildOutput(input);
    co_await db::create(database(req), spec);
    co_return json(BuildOutput(spec));
}

// GET designspecs/:id
awaitable<Response> DesignSpecController::getById(Request& req) {
    int_param_or(req, "id", status::not_found);
    auto spec = co_await qbase(req).first();
    if (!spec) fail(status::not_found);
    co_return json(*spec);
}

// POST designspecs/:id
awaitable<Response> DesignSpecController::update(Request& req) {
    auto input = co_await body<DesignSpec::Input>(req);
    auto spec = co_await read_named(req, qbase(req));
    if (!has_id(input.partnumber)) fail(status::bad_request);
    const bool moved = spec.partnumber.id != input.partnumber->id;
    BuildOutput(spec, input);
    co_await db::update_all(database(req), spec);
    // Moved to another part number: answer that part number, not the one
    // loaded before the write.
    if (moved) spec = co_await read_named(req, qbase(req));
    co_return json(BuildOutput(spec));
}

// DELETE designspecs/:id: refused (500) while lines still refer to it.
awaitable<Response> DesignSpecController::destroy(Request& req) {
    co_return co_await destroy_named<DesignSpec>(req, status::internal_server_error);
}

// GET designspecs/num/:num
awaitable<Response> DesignSpecController::readNumber(Request& req) {
    co_return co_await answer_all(req, qpart(req), output);
}

// POST designspecs/insert
awaitable<Response> DesignSpecController::insert(Request& req) {
    auto input = co_await body<DesignSpec::Insert>(req);
    if (!input.partnumberid || !input.statusid) fail(status::bad_request);
    auto spec = BuildOutput(input);
    co_await db::create(database(req), spec);
    co_return json(BuildOutput(spec));
}

// POST designspecs/import: all elements or none, then the whole table.
awaitable<Response> DesignSpecController::bulk(Request& req) {
    auto specs = co_await records_of<DesignSpec::Insert>(
        req, [](DesignSpec::Insert&& in) { return BuildOutput(in); },
        [](const DesignSpec& spec) { return spec.partnumber.id && spec.status.id; });
    co_await insert_all(req, specs);
    co_return co_await answer_committed(req, [&req] { return answer_all(req, qbase(req), output); });
}

// GET designspecs/max/:max: the highest revision among the design
// specifications of the part number whose number the path gives.
awaitable<Response> DesignSpecController::readMaxRev(Request& req) {
    auto number = text_param(req, "max");
    auto& db = database(req);
    auto part = co_await db::Query<PartNumber>(db).where("partNumber1", number).first();
    if (!part) fail(status::not_found);
    auto specs = co_await db::Query<DesignSpec>(db).where("partNumberId", *part->id).all();
    std::optional<dspecRev> best;
    for (auto& spec : specs) {
        std::int64_t rev = spec.revisionlevel ? parse_integer(*spec.revisionlevel).value_or(0) : 0;
        if (!best || rev > best->rev) best = dspecRev{spec.id, rev};
    }
    co_return json(best.value_or(dspecRev{}));
}

// POST designspecs/alt: updates the seven columns of the row the body's id
// names, or inserts a new design specification when it names none.
awaitable<Response> DesignSpecController::altInsert(Request& req) {
    auto input = co_await body<DesignSpec::AltInsert>(req);
    if (!input.revisionlevel || !input.partnumberid || !input.statusidpn || !input.statusiddspec ||
        !input.parttypeid || !input.partcodeid)
        fail(status::bad_request);
    DesignSpec spec;
    const bool names_row = input.id && *input.id != "null" && *input.id != "undefined";
    if (names_row) {
        spec.id = parse_integer(*input.id);
        if (!spec.id) fail(status::internal_server_error);
    }
    spec.revisionlevel = std::to_string(parse_integer(*input.revisionlevel).value_or(0));
    spec.effectivedate = kel_dateparser(input.effectivedate);
    spec.partnumber.id = input.partnumberid;
    spec.status.id = input.statusiddspec;
    spec.reasonforchange = input.reasonforchange;
    spec.validation = input.validation;
    spec.note = input.note;
    auto& db = database(req);
    if (names_row) {
        // Written over the row without reading it; no such row is 404.
        spec.exists = true;
        std::vector<std::string_view> columns{"revisionLevel", "effectiveDate", "partNumberId", "statusId",
                                              "reasonForChange", "validation", "note"};
        if (!co_await db::update(db, spec, std::move(columns))) fail(status::not_found);
    } else {
        co_await db::create(db, spec);
    }
    DesignSpec::AltOutput out;
    out.id = spec.id;
    out.revisionlevel = spec.revisionlevel;
    out.effectivedate = spec.effectivedate;
    out.reasonforchange = spec.reasonforchange;
    out.validation = spec.validation;
    co_return json(out);
}

// POST designspecs/create: a new design specification with status 4 from
// a form of texts.
awaitable<Response> DesignSpecController::create2(Request& req) {
    auto input = co_await body<DSpec>(req);
    if (!input.partnumberid || !input.createuserid) fail(status::bad_request);
    DesignSpec spec;
    spec.revisionlevel = input.revisionlevel;
    spec.effectivedate = kel_dateparser(input.effectivedate);
    spec.partnumber.id = parse_integer(*input.partnumberid);  // none: the table refuses the row
    spec.reasonforchange = input.reasonforchange;
    spec.validation = input.validation;
    spec.note = input.note;
    spec.status.id = kTextFormStatus;
    spec.createuserid = parse_integer(*input.createuserid);
    co_await db::create(database(req), spec);
    co_return json(spec);
}

// PUT designspecs/revup/:id/:userid: the old revision gets status 2, and a
// new one with the next revision level gets a copy of its fields and lines.
// All of it is written or none.
awaitable<Response> DesignSpecController::revup(Request& req) {
    auto id = int_param_or(req, "id", status::not_found);
    auto userid = int_param_or(req, "userid", status::not_found);
    auto work = [id, userid](db::Connection& conn) -> awaitable<DesignSpec> {
        auto old = co_await db::Query<DesignSpec>(conn).where("id", id).with("boms").first();
        if (!old) fail(status::not_found);
        auto level = old->revisionlevel ? parse_integer(*old->revisionlevel) : std::nullopt;
        if (!level || *level == std::numeric_limits<std::int64_t>::max()) fail(status::internal_server_error);

        // The new revision carries over every shared field but the key and
        // the approver, and the effective date, part number and status; it
        // sets its revision level, audit data and FAC completion itself.
        DesignSpec next;
        auto carried = old->fields();
        carried.id.reset();
        carried.approveuserid.reset();
        next.assign(carried);
        next.effectivedate = old->effectivedate;
        next.partnumber.id = old->partnumber.id;
        next.status.id = old->status.id;
        next.revisionlevel = std::to_string(*level + 1);
        next.createuserid = userid;
        next.updateuserid = userid;
        next.createdate = db::now();
        next.updatedate = db::now();
        next.faccompleted = false;

        old->status = db::Parent<models::Status>(kSuperseded);
        std::vector<std::string_view> status_only{"statusId"};
        co_await db::update(conn, *old, std::move(status_only));
        co_await db::create(conn, next);
        std::vector<Bom> copies;
        copies.reserve(old->boms.get().size());
        for (auto& line : old->boms.get()) {
            auto& copy = copies.emplace_back();
            copy.old = line.old;
            copy.new_ = line.new_;
            copy.viewlocationid = line.viewlocationid;
            copy.partnumber.id = line.partnumber.id;
            copy.designspec.id = next.id;
            copy.createuserid = userid;
            copy.updateuserid = userid;
            copy.createdate = db::now();
            copy.updatedate = db::now();
        }
        co_await db::create_all(conn, copies);
        co_return next;
    };
    auto next = co_await db::transaction(database(req), std::move(work));
    co_return json(next);
}

// POST designspecs/async: the record itself; with an id, every column of
// that row is overwritten (a field the body lacks becomes NULL).
awaitable<Response> DesignSpecController::async_create(Request& req) {
    auto spec = co_await body<DesignSpec>(req);
    auto& db = database(req);
    if (spec.id) {
        // Written over the row without reading it; no such row is 404.
        spec.exists = true;
        if (!co_await db::update_all(db, spec)) fail(status::not_found);
    } else {
        co_await db::create(db, spec);
    }
    co_return json(spec);
}

// GET designspecs/async
awaitable<Response> DesignSpecController::async_readAll(Request& req) {
    co_return co_await answer_all(req, db::Query<DesignSpec>(database(req)));
}

// GET designspecs/async/id/:id
awaitable<Response> DesignSpecController::async_read(Request& req) {
    auto id = int_param_or(req, "id", status::not_found);
    auto spec = co_await db::find<DesignSpec>(database(req), id);
    if (!spec) fail(status::not_found);
    co_return json(*spec);
}

// DELETE designspecs/async/:id: refused (500) while lines still refer to it.
awaitable<Response> DesignSpecController::async_delete(Request& req) {
    auto id = int_param_or(req, "id", status::not_found);
    if (!co_await db::destroy<DesignSpec>(database(req), id)) fail(status::not_found);
    co_return http::empty_response(status::no_content);
}

}  // namespace controllers
