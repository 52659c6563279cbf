/*
 * Serves roles over HTTP. Only read and delete come from the shared Collection; list, create and
 * update are handlers here that take and answer the record itself, while a single read goes
 * through qbase and BuildOutput to include the users.
 */
#include "controllers/role_controller.hpp"

#include "http/errors.hpp"

namespace controllers {

using models::Role;

void RoleController::boot(const http::RouteGroup& api) {
    // On delete a malformed id answers 404, just like an unknown one; on read the two differ, 400
    // against 500.
    static constexpr Policy policy{
        .read = {.bad_id = status::bad_request, .missing = status::internal_server_error},
        .update = {},  // a route of its own: the role to change is the one the body names
        .destroy = {.bad_id = status::not_found, .missing = status::not_found, .done = status::no_content},
    };
    const Collection<RoleController> basic(policy);
    auto roles = api.grouped("roles");
    roles.get("", index);
    roles.get(":id", basic.read());
    roles.post("", create);
    roles.post(":id", update);
    roles.del(":id", basic.destroy());
}

db::Query<Role> RoleController::qbase(const Request& req) {
    auto query = controllers::qbase<Role>(req);
    query.with("users");
    return query;
}

Role::Output RoleController::BuildOutput(const Role& role) {
    Role::Output out;
    out.id = role.id;
    out.name = role.name;
    out.description = role.description;
    copy_audit(out, role);
    // Taken without a loaded check, so the role must come from a query that loads users, as qbase
    // does.
    out.users = role.users.get();
    return out;
}

// GET roles
awaitable<Response> RoleController::index(Request& req) {
    co_return co_await answer_all(req, db::Query<Role>(database(req)));
}

// POST roles
awaitable<Response> RoleController::create(Request& req) {
    auto role = co_await body<Role>(req);
    co_await db::create(database(req), role);
    co_return json(role);
}

// POST roles/:id: the role to change is the one the body names.
awaitable<Response> RoleController::update(Request& req) {
    auto changes = co_await body<Role>(req);
    // Checked before the dereference in the lookup below.
    if (!changes.id) fail(status::bad_request);
    auto& db = database(req);
    auto role = co_await db::find<Role>(db, *changes.id);
    if (!role) fail(status::not_found);
    role->name = changes.name;
    role->description = changes.description;
    role->isdepartment = changes.isdepartment;
    // The body's own updateuserid is not used; each update stores -1.
    role->updateuserid = -1;
    // Only these columns are written, so a member newly assigned above needs its column here too,
    // or the answer would show a value that was never stored.
    std::vector<std::string_view> columns{"name", "description", "isDepartment", "updateUserId"};
    if (!co_await db::update(db, *role, std::move(columns)))
        fail(status::not_found);
    co_return json(*role);
}

}  // namespace controllers
