#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/customerspec.hpp"

namespace controllers {

// /api/v1.0/customerspecs: the customers' specifications, with their customer.
struct CustomerSpecController {
    using Record = models::CustomerSpec;
    using CreateBody = models::CustomerSpec::Input;
    using UpdateBody = models::CustomerSpec::Input;

    static void boot(const http::RouteGroup& api);

    static awaitable<Response> bulk(Request& req);
    static awaitable<Response> insert(Request& req);

    // Every specification, or the one the path's id names, with its customer.
    static db::Query<models::CustomerSpec> qbase(const Request& req);
    // A new, unsaved specification from an Input (the database chooses its
    // id; 400 without a customer id) or from an Insert (its id is the body's).
    static models::CustomerSpec BuildOutput(const models::CustomerSpec::Input& input);
    static models::CustomerSpec BuildOutput(const models::CustomerSpec::Insert& input);
    // Copies an update body onto a stored specification: every field but the
    // id and the customer.
    static void BuildOutput(models::CustomerSpec& record, const models::CustomerSpec::Input& input);
    // The Output of a specification, with its customer where it was loaded.
    static models::CustomerSpec::Output ReadOutput(const models::CustomerSpec& record);
};

}  // namespace controllers
