#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/model_do.hpp"

namespace controllers {

// /api/v1.0/models: the equipment models with their make and product. Models
// are never deleted through the service.
struct ModelController {
    static void boot(const http::RouteGroup& api);

    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> asyncCreate(Request& req);  // the system's own name, as the applications'
    static awaitable<Response> update(Request& req);
    static awaitable<Response> insert(Request& req);
};

}  // namespace controllers
