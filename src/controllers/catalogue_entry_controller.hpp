#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/engine.hpp"
#include "models/model_do.hpp"

namespace controllers {

// The three flat collections of the equipment catalogue, which share one
// pattern of six routes: /api/v1.0/makes, /api/v1.0/products and
// /api/v1.0/engines. What differs per record lives beside the handlers.
template <class R>
struct CatalogueEntryController {
    using Record = R;
    using CreateBody = typename R::Input;
    using UpdateBody = typename R::Input;

    static void boot(const http::RouteGroup& api);

    static awaitable<Response> insert(Request& req);

    static R BuildOutput(const typename R::Input& input);
    static void BuildOutput(R& record, const typename R::Input& input);
    static typename R::Output BuildOutput(const R& record);
    // The update's answer: a make also repeats the body's model list.
    static typename R::Output updated(const R& record, typename R::Input& input);
};

using MakeController = CatalogueEntryController<models::Make>;
using ProductController = CatalogueEntryController<models::Product>;
using EngineController = CatalogueEntryController<models::Engine>;

extern template struct CatalogueEntryController<models::Make>;
extern template struct CatalogueEntryController<models::Product>;
extern template struct CatalogueEntryController<models::Engine>;

}  // namespace controllers
