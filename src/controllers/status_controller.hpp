#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/status.hpp"

namespace controllers {

// /api/v1.0/statuses: the states of part numbers and design specifications.
struct StatusController {
    using Record = models::Status;
    using CreateBody = models::Status::Input;
    using UpdateBody = models::Status::Input;

    static void boot(const http::RouteGroup& api);

    // A new status from a body; the database chooses its id. The body's
    // lists are not used.
    static models::Status BuildOutput(const models::Status::Input& body);
    static void BuildOutput(models::Status& status, const models::Status::Input& body);
    static models::Status::Output BuildOutput(const models::Status& status);
};

}  // namespace controllers
