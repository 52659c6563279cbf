#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/user.hpp"

namespace controllers {

// /api/v1.0/roles: the roles and, on read, their users.
struct RoleController {
    static void boot(const http::RouteGroup& api);

    static awaitable<Response> index(Request& req);  // the list; the system's own name
    static awaitable<Response> read(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> destroy(Request& req);
};

}  // namespace controllers
