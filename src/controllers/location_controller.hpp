#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/location.hpp"

namespace controllers {

// /api/v1.0/locations: the places where parts are picked and packed.
struct LocationController {
    using Record = models::Location;
    using CreateBody = models::Location::Input;
    using UpdateBody = models::Location::Input;

    static void boot(const http::RouteGroup& api);

    // A new location from a body, under the body's id where it has one.
    static models::Location BuildOutput(const models::Location::Input& body);
    // Copies a body but its id onto a stored location, which keeps its own.
    static void BuildOutput(models::Location& location, const models::Location::Input& body);
    static models::Location::Output BuildOutput(const models::Location& location);
};

}  // namespace controllers
