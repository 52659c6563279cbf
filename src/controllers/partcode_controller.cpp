#include "controllers/partcode_controller.hpp"

namespace controllers {

using models::PartCode;
using models::PartType;

void PartCodeController::boot(const http::RouteGroup& api) {
    auto codes = api.grouped("partcodes");
    codes.get("", readAll);                  // 200
    codes.get(":id", read);                  // 200; 400 id; 500 no code
    codes.post("", create);                  // 200; 400 body or a part type without id; 500 unknown part type
    codes.post(":id", update);               // 200; 400 id (before the body), body or a part type without id; 500 no code
    codes.get("bytype/:ptid", readByType);   // 200; 400 id
    codes.get("byparent/:pcid", readByParent);  // 200; 400 id
    codes.get("top/:id", getTop);            // 200 (the root codes when the id is no integer)
    codes.get("children/:id", getChildren);  // 200; 400 id
    codes.get("byid/:id", getById);          // 200; 400 id; 500 no code
    codes.get("parent/:id", getView);        // 200 (text); 400 id; 500 no code
    codes.get("masters", masterPC);          // 200
    codes.get("cmasters/:code", childPC);    // 200
    codes.get("ispartcode", isPartCode);     // 200
}

namespace {

// Loads the codes' children, and theirs, `depth` levels down.
void with_children(db::Query<PartCode>& q, int depth) {
    std::vector<db::Load> below;
    for (int i = 1; i < depth; ++i) below = {{"children", std::move(below)}};
    q.with("children", std::move(below));
}

// The code that the path names, with its part type, parent and children.
db::Query<PartCode> whole(const Request& req) {
    auto q = qbase<PartCode>(req);
    q.with("parttype").with("parent").with("children");
    return q;
}

PartCode::Output output(const PartCode& c) {
    PartCode::Output out;
    out.id = c.id;
    out.name = c.name;
    out.description = c.description;
    copy_audit(out, c);
    out.code = c.code;
    out.isactive = c.isactive;
    out.ispartcode = c.ispartcode;
    if (c.parent.value) out.parent = *c.parent.value;
    if (c.children.loaded()) out.children = c.children.get();
    if (c.parttype.value) out.parttype = *c.parttype.value;
    else out.parttype.id = c.parttype.id;
    return out;
}

// A body whose part type has no id cannot name one; it is refused before
// anything is written.
awaitable<PartCode::Input> read_input(Request& req) {
    auto input = co_await body<PartCode::Input>(req);
    if (!input.parttype.id) fail(status::bad_request);
    co_return input;
}

awaitable<Response> list(Request& req, db::Query<PartCode>& q) { co_return co_await answer_all(req, q); }

// The codes under a parent, or the root codes, with their children and part type.
awaitable<Response> under(Request& req, std::optional<std::int64_t> parent) {
    db::Query<PartCode> q(database(req));
    if (parent) q.where("parentId", *parent);
    else q.where_null("parentId");
    q.with("children").with("parttype");
    co_return co_await list(req, q);
}

}  // namespace

// GET partcodes: each code with its part type and two levels of children.
awaitable<Response> PartCodeController::readAll(Request& req) {
    db::Query<PartCode> q(database(req));
    q.with("parttype");
    with_children(q, 2);
    co_return co_await list(req, q);
}

// GET partcodes/:id
awaitable<Response> PartCodeController::read(Request& req) {
    co_return json(output(co_await read_named(req, whole(req))));
}

// POST partcodes: a new root code of the body's part type. The code text,
// the flags and the parent are never taken from the body.
awaitable<Response> PartCodeController::create(Request& req) {
    auto input = co_await read_input(req);
    PartCode code(std::nullopt, input.name, input.description, input.createdate, input.createuserid,
                  input.updatedate, input.updateuserid, std::nullopt, std::nullopt, std::nullopt, input.parttype,
                  nullptr, input.children);
    co_await db::create(database(req), code);
    auto out = output(code);
    out.parttype = input.parttype;
    co_return json(out);
}

// POST partcodes/:id: changes the name, the part type and the audit fields;
// an absent one is cleared. The rest stays as stored.
awaitable<Response> PartCodeController::update(Request& req) {
    int_param_or(req, "id", status::bad_request);
    auto input = co_await read_input(req);
    auto code = co_await read_named(req, whole(req));
    code.name = input.name;
    copy_audit(code, input);
    code.parttype.id = input.parttype.id;
    code.parttype.value = std::make_shared<PartType>(input.parttype);
    std::vector<std::string_view> columns{"name", "createDate", "createUserId", "updateUserId", "partTypeId"};
    if (!co_await db::update(database(req), code, std::move(columns))) fail(status::internal_server_error);
    co_return json(output(code));
}

// GET partcodes/bytype/:ptid: 0 lists every code; any other id its active
// part codes.
awaitable<Response> PartCodeController::readByType(Request& req) {
    auto ptid = int_param_or(req, "ptid", status::bad_request);
    db::Query<PartCode> q(database(req));
    q.with("parttype");
    if (ptid != 0) {
        q.where("partTypeId", ptid).where("isActive", true).where("isPartCode", true);
        with_children(q, 1);
    }
    co_return co_await list(req, q);
}

// GET partcodes/byparent/:pcid: the active children of a code, each with its
// parent and three levels of children; 0 looks for the code with id 0.
awaitable<Response> PartCodeController::readByParent(Request& req) {
    auto pcid = int_param_or(req, "pcid", status::bad_request);
    db::Query<PartCode> q(database(req));
    if (pcid != 0) {
        q.where("parentId", pcid).where("isActive", true).with("parent");
        with_children(q, 3);
    } else {
        q.where("id", 0);
    }
    co_return co_await list(req, q);
}

// GET partcodes/top/:id: an id that is no integer asks for the root codes.
awaitable<Response> PartCodeController::getTop(Request& req) {
    co_return co_await under(req, int_param(req, "id"));
}

// GET partcodes/children/:id
awaitable<Response> PartCodeController::getChildren(Request& req) {
    co_return co_await under(req, int_param_or(req, "id", status::bad_request));
}

// GET partcodes/byid/:id: the record JSON of the code, its parent, part type
// and children loaded.
awaitable<Response> PartCodeController::getById(Request& req) {
    co_return json(co_await read_named(req, whole(req)));
}

// GET partcodes/parent/:id: the code text up to its first "-", as plain
// text; "0" for a code without text.
awaitable<Response> PartCodeController::getView(Request& req) {
    auto code = co_await read_named(req, qbase<PartCode>(req));
    std::string lead = code.code ? code.code->substr(0, code.code->find('-')) : "0";
    co_return http::text_response(status::ok, std::move(lead));
}

// GET partcodes/masters: the root codes, less the code 297.
awaitable<Response> PartCodeController::masterPC(Request& req) {
    db::Query<PartCode> q(database(req));
    q.where_null("parentId").where("id", "<>", std::int64_t{297});
    co_return co_await list(req, q);
}

// GET partcodes/cmasters/:code: the part codes whose text begins with the
// given text (letter case counts).
awaitable<Response> PartCodeController::childPC(Request& req) {
    auto prefix = text_param(req, "code");
    std::string pattern;
    for (char c : prefix) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    db::Query<PartCode> q(database(req));
    q.where("isPartCode", true).where("code", "LIKE", pattern);
    co_return co_await list(req, q);
}

// GET partcodes/ispartcode
awaitable<Response> PartCodeController::isPartCode(Request& req) {
    db::Query<PartCode> q(database(req));
    q.where("isPartCode", true);
    co_return co_await list(req, q);
}

}  // namespace controllers
