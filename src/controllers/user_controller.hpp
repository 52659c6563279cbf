#pragma once
#include "controllers/support.hpp"
#include "http/router.hpp"
#include "models/user.hpp"

namespace controllers {

// /api/v1.0/users: the user accounts and the login check.
struct UserController {
    static void boot(const http::RouteGroup& api);

    static awaitable<Response> readAll(Request& req);
    static awaitable<Response> read(Request& req);
    static awaitable<Response> login(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> bulk(Request& req);
    static awaitable<Response> destroy(Request& req);
    static awaitable<Response> insert(Request& req);
    static awaitable<Response> insert2(Request& req);

    // A new, unsaved user from an Input.
    static models::User BuildOutput(const models::User::Input& input);
    // The Output of a stored user.
    static models::User::Output BuildOutput(const models::User& user);
};

}  // namespace controllers
