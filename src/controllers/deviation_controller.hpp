#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/deviation.hpp"

namespace controllers {

// /api/v1.0/deviations: deviations, written as their requests give them.
struct DeviationController {
    using Record = models::Deviation;
    using CreateBody = models::Deviation::Input;
    using UpdateBody = models::Deviation::Input;

    static void boot(const http::RouteGroup& api);

    static awaitable<Response> destroy(Request& req);

    // A new, unsaved deviation from an Input; the database chooses its id.
    static models::Deviation BuildOutput(const models::Deviation::Input& input);
    // Copies every member of an Input but its id onto a deviation.
    static void BuildOutput(models::Deviation& record, const models::Deviation::Input& input);
    // The Output of a deviation.
    static models::Deviation::Output BuildOutput(const models::Deviation& record);
};

}  // namespace controllers
