/*
 * Serves the applications collection in two layers. The basic list, read, create, update and
 * delete come from the shared Collection, steered by a policy and by this controller's query and
 * conversion functions; the remaining routes have handlers of their own that decode a flat body or
 * run a different query. Records hold their model, part number and engine as links, whose ids can
 * be set without loading the parent.
 */
#include "controllers/application_controller.hpp"

namespace controllers {

using models::ApplicationDO;

void ApplicationDOController::boot(const http::RouteGroup& api) {
    // The columns of the three links. The update's BuildOutput copies the plain and audit fields
    // and leaves the links alone.
    static constexpr std::string_view kept[] = {"modelId", "partNumberId", "engineId"};
    static constexpr Policy policy{
        .list = Form::Record,
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error, .form = Form::Record},
        .update = {.id = IdCheck::AfterBody, .missing = status::internal_server_error, .loads = true, .keeps = kept},
        .destroy = {.bad_id = status::not_found, .missing = status::not_found, .done = status::no_content},
    };
    const Collection<ApplicationDOController> basic(policy);
    auto apps = api.grouped("applications");
    apps.get("", basic.list());
    apps.get("all", aRreadAll);
    apps.post("", basic.create());
    apps.get(":id", basic.read());
    apps.get("byid/:id", aRead);
    apps.post(":id", basic.update());
    apps.del(":id", basic.destroy());
    // Has the same shape as POST ":id" above, so reaching it depends on the router preferring a
    // literal word to a parameter; the same goes for "create".
    apps.post("insert", insert);
    apps.post("create", asyncCreate);
    apps.get("pn/:pid", readByPartID);
}

namespace {

// The shallow load: the model's make and product stay ids.
db::Query<ApplicationDO> with_links(db::Pool& db) {
    db::Query<ApplicationDO> query(db);
    query.with("partnumber").with("model").with("engine");
    return query;
}

// Copies the fields that the flat form and the record share, all but the
// audit fields.
template <class Form>
void copy_details(ApplicationDO& r, const Form& in) {
    // The assignments are unconditional: whatever the form holds replaces the record's value, so
    // on an update this is a full overwrite and not a merge.
    r.description = in.description;
    r.arrangement = in.arrangement;
    r.serialprefix = in.serialprefix;
    r.oe = in.oe;
    r.motor = in.motor;
    r.electric = in.electric;
    r.plumbing = in.plumbing;
    r.voltage = in.voltage;
    r.type = in.type;
    r.enginecapacity = in.enginecapacity;
    r.transcapacity = in.transcapacity;
    r.hydcapacity = in.hydcapacity;
    r.startingserial = in.startingserial;
    r.endingserial = in.endingserial;
}

}  // namespace

db::Query<ApplicationDO> ApplicationDOController::qbase(Request& req) {
    // The qualification matters: a plain qbase would name this member function itself.
    auto query = controllers::qbase<ApplicationDO>(req);
    query.with("partnumber").with("engine").with("model", {{"product"}, {"make"}});
    // The part number filter applies only without an integer id in the path. For applications/pn/7
    // there is no id, so the query gains partNumberId = 7.
    if (!int_param(req, "id"))
        if (auto pid = int_param(req, "pid")) query.where("partNumberId", *pid);
    return query;
}

ApplicationDO ApplicationDOController::BuildOutput(const ApplicationDO::Input& input) {
    // Each link is tested before its id, so an absent link is never dereferenced.
    if (!input.model || !input.model->id || !input.partnumber || !input.partnumber->id || !input.engine ||
        !input.engine->id)
        fail(status::bad_request);
    ApplicationDO r;
    // Picks the two-argument overload, which sets no links; they follow here as ids only, with no
    // parent record loaded.
    BuildOutput(r, input);
    r.model.id = input.model->id;
    r.partnumber.id = input.partnumber->id;
    r.engine.id = input.engine->id;
    return r;
}

void ApplicationDOController::BuildOutput(ApplicationDO& r, const ApplicationDO::Input& input) {
    copy_details(r, input);
    copy_audit(r, input);
}

ApplicationDO::Output ApplicationDOController::ReadOutput(const ApplicationDO& r) {
    ApplicationDO::Output out;
    out.id = r.id;
    out.description = r.description;
    copy_audit(out, r);
    out.arrangement = r.arrangement;
    out.serialprefix = r.serialprefix;
    out.oe = r.oe;
    out.motor = r.motor;
    out.electric = r.electric;
    out.plumbing = r.plumbing;
    out.voltage = r.voltage;
    out.type = r.type;
    out.enginecapacity = r.enginecapacity;
    out.transcapacity = r.transcapacity;
    out.hydcapacity = r.hydcapacity;
    out.startingserial = r.startingserial;
    out.endingserial = r.endingserial;
    // A parent appears in the output only where the query loaded it; a link that holds just an id
    // is left out.
    if (r.model.loaded()) out.model = *r.model.value;
    if (r.partnumber.loaded()) out.partnumber = *r.partnumber.value;
    return out;
}

// GET applications/all
awaitable<Response> ApplicationDOController::aRreadAll(Request& req) {
    co_return co_await answer_all(req, with_links(database(req)));
}

// GET applications/byid/:id
awaitable<Response> ApplicationDOController::aRead(Request& req) {
    // A path id that is no integer and an id without a row both give 404 here, whereas the basic
    // read's policy sets 400 and 500.
    auto id = int_param_or(req, "id", status::not_found);
    auto record = co_await with_links(database(req)).where("id", id).first();
    if (!record) fail(status::not_found);
    co_return json(*record);
}

// POST applications/insert: the flat form with its own id and links.
awaitable<Response> ApplicationDOController::insert(Request& req) {
    auto input = co_await body<ApplicationDO::Insert>(req);
    // Tests presence only: an id of 0 or below passes, unlike in asyncCreate, where it counts as
    // not given.
    if (!input.id || !input.modelid || !input.partnumberid || !input.engineid) fail(status::bad_request);
    ApplicationDO record;
    record.id = input.id;
    copy_details(record, input);
    record.createdate = ApplicationDO::kel_dateparser(input.createdate);
    record.createuserid = input.createuserid;
    record.updatedate = ApplicationDO::kel_dateparser(input.updatedate);
    record.updateuserid = input.updateuserid;
    record.model.id = input.modelid;
    record.partnumber.id = input.partnumberid;
    record.engine.id = input.engineid;
    co_return co_await Collection<ApplicationDOController>::store(req, std::move(record), Created::AsStored);
}

// POST applications/create: updates the row that a positive id names, or
// creates one. Links are set where the body gives a positive id. User -1
// writes it now: a new row gets all four audit fields, an existing row keeps
// its creation date and creating user.
awaitable<Response> ApplicationDOController::asyncCreate(Request& req) {
    auto input = co_await body<ApplicationDO::Insert>(req);
    auto& db = database(req);
    ApplicationDO record;
    // An absent, zero or negative id skips the lookup and leaves `record` new, with `exists`
    // false; that flag decides between create and update below.
    if (input.id && *input.id > 0) {
        auto found = co_await db::find<ApplicationDO>(db, *input.id);
        if (!found) fail(status::not_found);
        record = std::move(*found);
    }
    // Checked after the lookup, so an unknown id is answered with 404 even when `oe` is missing
    // too.
    if (!input.oe) fail(status::bad_request);
    auto link = [](auto& parent, const std::optional<std::int64_t>& id) {
        // Anything but a positive id leaves the link as it is: with modelid 0, a found row keeps
        // its model and a new one has none.
        if (id && *id > 0) parent.id = id;
    };
    link(record.model, input.modelid);
    link(record.partnumber, input.partnumberid);
    link(record.engine, input.engineid);
    // Read once, so that a new row's creation and update dates are equal.
    const auto now = db::now();
    if (!record.exists) {
        record.createdate = now;
        record.createuserid = -1;
    }
    record.updatedate = now;
    record.updateuserid = -1;
    copy_details(record, input);

    if (record.exists) {
        // Leaves the creation columns out of the update statement, so the stored values stay as
        // they are.
        auto columns = columns_but<ApplicationDO>({"createDate", "createUserId"});
        // The find and the update are separate steps, so the row may be gone by now; a false
        // result becomes 404.
        if (!co_await db::update(db, record, std::move(columns))) fail(status::not_found);
    } else {
        co_await db::create(db, record);
    }
    co_return json(record);
}

// GET applications/pn/:pid: a pid that is no integer lists every application.
awaitable<Response> ApplicationDOController::readByPartID(Request& req) {
    // This route has no `id` parameter, so the `pid` filter in qbase is the one that can apply.
    auto query = qbase(req);
    co_return co_await answer_all(req, std::move(query));
}

}  // namespace controllers
