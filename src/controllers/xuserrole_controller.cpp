/*
 * Serves the links between users and roles over HTTP. A handler with path parameters parses them
 * before it touches the database, which it reaches through the request. Both reads load the user
 * and the role along with the link, while create and byuser answer with the link record itself.
 * The handlers share no state, so they may be called in any order.
 */
#include "controllers/xuserrole_controller.hpp"

#include "http/errors.hpp"

namespace controllers {

using models::XUserRole;

void XUserRoleController::boot(const http::RouteGroup& api) {
    auto links = api.grouped("xuserroles");
    links.get("", readAll);
    links.get(":id", read);
    links.post("add/:userid/:roleid", create);
    links.post(":id", update);
    links.del(":id", destroy);
    links.del("byuser/:userid", byuser);
}

namespace {
// Takes the two objects as arguments instead of reading them from the link, so that read can pass
// the loaded records and update the ones the client sent.
XUserRole::Output output(const XUserRole& link, std::optional<models::User> user, std::optional<models::Role> role) {
    XUserRole::Output out;
    out.id = link.id;
    out.userid = std::move(user);
    out.roleid = std::move(role);
    copy_audit(out, link);
    return out;
}
}  // namespace

// GET xuserroles
awaitable<Response> XUserRoleController::readAll(Request& req) {
    co_return co_await answer_all(req, db::Query<XUserRole>(database(req)).with("user").with("role"));
}

// GET xuserroles/:id
awaitable<Response> XUserRoleController::read(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    auto link = co_await db::Query<XUserRole>(database(req)).with("user").with("role").where("id", id).first();
    if (!link) fail(status::internal_server_error);
    // Each stays empty where the link came back without that record.
    std::optional<models::User> user;
    std::optional<models::Role> role;
    if (link->user.value) user = *link->user.value;
    if (link->role.value) role = *link->role.value;
    co_return json(output(*link, std::move(user), std::move(role)));
}

// POST xuserroles/add/:userid/:roleid
awaitable<Response> XUserRoleController::create(Request& req) {
    auto userid = int_param_or(req, "userid", status::bad_request);
    auto roleid = int_param_or(req, "roleid", status::bad_request);
    XUserRole link;
    link.user.id = userid;
    link.role.id = roleid;
    // The path carries only the two ids, so both audit users get the fixed value -1.
    link.createuserid = -1;
    link.updateuserid = -1;
    co_await db::create(database(req), link);  // stamps both dates
    co_return json(link);
}

// POST xuserroles/:id
awaitable<Response> XUserRoleController::update(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    auto input = co_await body<XUserRole::Input>(req);
    // A link cannot point at nothing: both objects must name their record.
    if (!input.userid.id || !input.roleid.id) fail(status::bad_request);
    auto& db = database(req);
    auto link = co_await db::find<XUserRole>(db, id);
    if (!link) fail(status::not_found);
    // Only the ids are taken here; the objects stay whole in the input until the answer moves them
    // out.
    link->user.id = input.userid.id;
    link->role.id = input.roleid.id;
    link->createdate = input.createdate;
    link->createuserid = input.createuserid;
    link->updateuserid = input.updateuserid;
    // The views point at string literals, so they outlive the suspended update.
    std::vector<std::string_view> columns{"userId", "roleId", "createDate", "createUserId", "updateUserId"};
    if (!co_await db::update(db, *link, std::move(columns)))
        fail(status::not_found);
    co_return json(output(*link, std::move(input.userid), std::move(input.roleid)));
}

// DELETE xuserroles/:id
awaitable<Response> XUserRoleController::destroy(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    if (!co_await db::destroy<XUserRole>(database(req), id)) fail(status::not_found);
    co_return http::empty_response(status::ok);
}

// DELETE xuserroles/byuser/:userid: every link of one user, one at a time.
awaitable<Response> XUserRoleController::byuser(Request& req) {
    // A userid that does not parse answers 404 here, where the other handlers answer 400.
    auto userid = int_param_or(req, "userid", status::not_found);
    auto& db = database(req);
    auto links = co_await db::Query<XUserRole>(db).where("userId", userid).all();
    std::vector<XUserRole> deleted;
    for (auto& link : links) {
        // Copied for the answer before its row is deleted; a user without links gets an empty
        // list.
        deleted.push_back(link);
        co_await db::destroy<XUserRole>(db, *link.id);
    }
    co_return json(deleted);
}

}  // namespace controllers
