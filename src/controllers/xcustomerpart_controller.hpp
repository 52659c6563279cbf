#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/xcustomerpartnumber.hpp"

namespace controllers {

// /api/v1.0/xcustomerparts: the customers' own numbers for part numbers.
struct XCustomerPartController {
    static void boot(const http::RouteGroup& api);

    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> destroy(Request& req);
};

}  // namespace controllers
