/*
 * Declares the stateless handlers for user-role links: boot binds the others to their routes, and
 * each of those is a coroutine that takes its input from the request alone.
 */
#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/xuserrole.hpp"

namespace controllers {

// /api/v1.0/xuserroles: which user has which role.
struct XUserRoleController {
    static void boot(const http::RouteGroup& api);

    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> destroy(Request& req);
    static awaitable<Response> byuser(Request& req);
};

}  // namespace controllers
