#pragma once
#include "controllers/collection.hpp"
#include "http/router.hpp"
#include "models/user.hpp"

namespace controllers {

// /api/v1.0/users: the user accounts and the login check.
struct UserController {
    using Record = models::User;

    static void boot(const http::RouteGroup& api);

    static awaitable<Response> login(Request& req);
    static awaitable<Response> create(Request& req);
    static awaitable<Response> update(Request& req);
    static awaitable<Response> bulk(Request& req);
    static awaitable<Response> insert(Request& req);
    static awaitable<Response> insert2(Request& req);

    // Every user, or the one the path's id names, with their roles.
    static db::Query<models::User> qbase(const Request& req);

    // A new, unsaved user from an Input.
    static models::User BuildOutput(const models::User::Input& input);
    // The Output of a stored user.
    static models::User::Output BuildOutput(const models::User& user);
};

}  // namespace controllers
