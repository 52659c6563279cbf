/*
 * Declares the route registration and the request handlers of one resource as static coroutines;
 * with no data members, the struct keeps nothing between requests.
 */
#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/partcode.hpp"

namespace controllers {

// /api/v1.0/partcodes: the part codes and the walks of their tree. Codes are
// never deleted.
struct PartCodeController {
    static void boot(const http::RouteGroup& api);

    // A coroutine frame holds only the reference to the request, not a copy, so the request must
    // outlive the awaitable of this handler and of those below.
    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> readByType(Request& req);
    static awaitable<Response> readByParent(Request& req);
    static awaitable<Response> getTop(Request& req);
    static awaitable<Response> getChildren(Request& req);
    static awaitable<Response> getById(Request& req);
    static awaitable<Response> getView(Request& req);
    static awaitable<Response> masterPC(Request& req);
    static awaitable<Response> childPC(Request& req);
    static awaitable<Response> isPartCode(Request& req);
};

}  // namespace controllers
