#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/customerspec.hpp"

namespace controllers {

// /api/v1.0/customerspecs: the customers' specifications, with their customer.
struct CustomerSpecController {
    static void boot(const http::RouteGroup& api);

    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> destroy(Request& req);
    static awaitable<Response> bulk(Request& req);
    static awaitable<Response> insert(Request& req);

    // A new, unsaved specification from an Input (the database chooses its
    // id) or from an Insert (its id is the body's).
    static models::CustomerSpec BuildOutput(const models::CustomerSpec::Input& input);
    static models::CustomerSpec BuildOutput(const models::CustomerSpec::Insert& input);
    // The Output of a specification, with its customer where it was loaded.
    static models::CustomerSpec::Output ReadOutput(const models::CustomerSpec& record);
};

}  // namespace controllers
