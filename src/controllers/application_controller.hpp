#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/application.hpp"

namespace controllers {

// /api/v1.0/applications: the fitments of parts to models and engines.
struct ApplicationDOController {
    using Record = models::ApplicationDO;
    using CreateBody = models::ApplicationDO::Input;
    using UpdateBody = models::ApplicationDO::Input;

    static void boot(const http::RouteGroup& api);

    // The handler names are the system's own and stay as they are:
    // `aRreadAll` (so spelled) and `aRead` list and read with a shallower
    // load than the basic list and read; `asyncCreate` is the same name as
    // the models' create, spelled otherwise than the design specifications'
    // `async_create`.
    static awaitable<Response> aRreadAll(Request& req);
    static awaitable<Response> aRead(Request& req);
    static awaitable<Response> insert(Request& req);
    static awaitable<Response> asyncCreate(Request& req);
    static awaitable<Response> readByPartID(Request& req);

    // Applications with their part number, engine, and model with its
    // product and make; filtered on the path's id, or else on its part
    // number id, where that reads as an integer.
    static db::Query<models::ApplicationDO> qbase(Request& req);
    // A new, unsaved application from a body that names its three links
    // (400 where it does not).
    static models::ApplicationDO BuildOutput(const models::ApplicationDO::Input& input);
    // Copies the body's eighteen fields onto a stored application.
    static void BuildOutput(models::ApplicationDO& record, const models::ApplicationDO::Input& input);
    static models::ApplicationDO::Output ReadOutput(const models::ApplicationDO& record);
};

}  // namespace controllers
