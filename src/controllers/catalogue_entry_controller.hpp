#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/engine.hpp"
#include "models/model_do.hpp"

namespace controllers {

// The three flat collections of the equipment catalogue, which share one
// pattern of six routes: /api/v1.0/makes, /api/v1.0/products and
// /api/v1.0/engines. What differs per record lives beside the handlers.
template <class R>
struct CatalogueEntryController {
    static void boot(const http::RouteGroup& api);

    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> destroy(Request& req);
    static awaitable<Response> insert(Request& req);
};

using MakeController = CatalogueEntryController<models::Make>;
using ProductController = CatalogueEntryController<models::Product>;
using EngineController = CatalogueEntryController<models::Engine>;

extern template struct CatalogueEntryController<models::Make>;
extern template struct CatalogueEntryController<models::Product>;
extern template struct CatalogueEntryController<models::Engine>;

}  // namespace controllers
