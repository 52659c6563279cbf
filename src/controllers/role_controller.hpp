#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/user.hpp"

namespace controllers {

// /api/v1.0/roles: the roles and, on read, their users.
struct RoleController {
    using Record = models::Role;

    static void boot(const http::RouteGroup& api);

    static awaitable<Response> index(Request& req);  // the list; the system's own name
    static awaitable<Response> create(Request& req);
    static awaitable<Response> update(Request& req);

    // The role that the path's id names, with its users (the read's load).
    static db::Query<models::Role> qbase(const Request& req);
    // The read's answer: the role with its users.
    static models::Role::Output BuildOutput(const models::Role& role);
};

}  // namespace controllers
