#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/pn.hpp"

namespace controllers {

// /api/v1.0/pns: the ledger of issued part numbers, and the proposal of the
// next number to issue.
struct PNController {
    static void boot(const http::RouteGroup& api);

    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> destroy(Request& req);
    static awaitable<Response> readMax(Request& req);
    static awaitable<Response> acreate(Request& req);
};

}  // namespace controllers
