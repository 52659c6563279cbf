#include "controllers/role_controller.hpp"

#include "http/errors.hpp"

namespace controllers {

using models::Role;

void RoleController::boot(const http::RouteGroup& api) {
    auto roles = api.grouped("roles");
    roles.get("", index);
    roles.get(":id", read);
    roles.post("", create);
    roles.post(":id", update);
    roles.del(":id", destroy);
}

// GET roles
awaitable<Response> RoleController::index(Request& req) {
    co_return co_await answer_all(db::Query<Role>(database(req)));
}

// GET roles/:id
awaitable<Response> RoleController::read(Request& req) {
    auto id = int_param_or(req, "id", status::bad_request);
    auto role = co_await db::Query<Role>(database(req)).where("id", id).with("users").first();
    if (!role) fail(status::internal_server_error);
    Role::Output out;
    out.id = role->id;
    out.name = role->name;
    out.description = role->description;
    out.createdate = role->createdate;
    out.createuserid = role->createuserid;
    out.updatedate = role->updatedate;
    out.updateuserid = role->updateuserid;
    out.users = role->users.get();
    co_return json(out);
}

// POST roles
awaitable<Response> RoleController::create(Request& req) {
    auto role = body<Role>(req);
    co_await db::create(database(req), role);
    co_return json(role);
}

// POST roles/:id: the role to change is the one the body names.
awaitable<Response> RoleController::update(Request& req) {
    auto changes = body<Role>(req);
    if (!changes.id) fail(status::bad_request);
    auto& db = database(req);
    auto role = co_await db::find<Role>(db, *changes.id);
    if (!role) fail(status::not_found);
    role->name = changes.name;
    role->description = changes.description;
    role->isdepartment = changes.isdepartment;
    role->updateuserid = -1;
    std::vector<std::string_view> columns{"name", "description", "isDepartment", "updateUserId"};
    if (!co_await db::update(db, *role, std::move(columns)))
        fail(status::not_found);
    co_return json(*role);
}

// DELETE roles/:id
awaitable<Response> RoleController::destroy(Request& req) {
    auto id = int_param(req, "id");
    if (!id) fail(status::not_found);
    if (!co_await db::destroy<Role>(database(req), *id)) fail(status::not_found);
    co_return http::empty_response(status::no_content);
}

}  // namespace controllers
