/*
 * Checks how a router picks a handler for a method and path, which parameters it binds, and how it
 * masks a password in a path meant for logging. The fixture fills a fresh router through nested
 * route groups, and the handlers there differ only in the fixed text they answer. A test matches a
 * path, runs the handler it got on a throwaway event loop and reads the body, so the body tells
 * which route won. Masking is checked on the path text alone, without running a handler.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "http/router.hpp"

namespace {

using http::verb;

// The text is captured by value, but the coroutine reads it through the closure, so the handler
// must stay alive until its awaitable has finished.
http::Handler answer(std::string text) {
    return [text](http::Request&) -> boost::asio::awaitable<http::Response> {
        co_return http::text_response(http::status::ok, text);
    };
}

// Runs a matched handler to completion and returns its body.
std::string body_of(const http::Handler& h) {
    boost::asio::io_context io;
    http::Request req;
    auto fut = boost::asio::co_spawn(io, h(req), boost::asio::use_future);
    // The loop runs on this same thread, so it has to finish before the future is read; waiting on
    // the future first would block forever.
    io.run();
    // An exception thrown by the handler comes out here and fails the test.
    return fut.get().body();
}

struct RouterTest : ::testing::Test {
    http::Router router;

    void SetUp() override {
        http::RouteGroup root(router);
        root.get("", answer("root"));
        auto users = root.grouped("api/v1.0").grouped("users");
        users.get("", answer("list"));
        users.get(":id", answer("read"));
        // Registered after ":id" on purpose: a constant word must win whatever the order of
        // registration.
        users.get("max", answer("max"));
        users.post(":id", answer("update"));
        users.post("import", answer("import"));
        users.get("login/:username/:password", answer("login"));
        // The doubled and outer slashes must add no empty words, since the cases ask for these
        // routes as /api/v1.0/walk/...
        auto walk = root.grouped("/api//v1.0/walk/");
        walk.get("a/b/c", answer("abc"));
        // Shares "a" with the route above and then parts from it. For a/b/d the constant "b" leads
        // only to "c", so the search must go back and bind x to "b".
        walk.get("a/:x/d", answer("axd"));
        auto own = root.grouped("api/v1.0/own");
        own.get("", answer("own get"));
        own.on(verb::head, "", answer("own head"));
    }
};

TEST_F(RouterTest, MatchesWordsCaseInsensitivelyAndBindsParameters) {
    struct Case {
        verb method;
        std::string path;
        std::optional<std::string> handler;  // nullopt: no match
        std::map<std::string, std::string> params;
    };
    const std::vector<Case> cases = {
        {verb::get, "/", "root", {}},
        {verb::get, "", "root", {}},
        {verb::post, "/", std::nullopt, {}},
        {verb::get, "/api/v1.0/users", "list", {}},
        {verb::get, "/API/V1.0/USERS", "list", {}},
        {verb::get, "//api//v1.0/users/", "list", {}},
        {verb::get, "/api/v1.0/users/AbC", "read", {{"id", "AbC"}}},
        {verb::get, "/Api/V1.0/Users/42", "read", {{"id", "42"}}},
        // A constant word is tried before a parameter at the same place.
        {verb::get, "/api/v1.0/users/MAX", "max", {}},
        {verb::post, "/api/v1.0/users/import", "import", {}},
        {verb::post, "/api/v1.0/users/7", "update", {{"id", "7"}}},
        // The constant branch exists for another method only: the parameter route takes it.
        {verb::get, "/api/v1.0/users/import", "read", {{"id", "import"}}},
        {verb::post, "/api/v1.0/users/max", "update", {{"id", "max"}}},
        // Matching with another method only is no match.
        {verb::delete_, "/api/v1.0/users/7", std::nullopt, {}},
        // Words are split before they are decoded.
        {verb::get, "/api/v1.0/users/a%2Fb%20C", "read", {{"id", "a/b C"}}},
        {verb::get, "/api/v1.0/users/login/Bob/PaSS", "login", {{"username", "Bob"}, {"password", "PaSS"}}},
        // Backtracking from a constant branch that fails deeper.
        {verb::get, "/api/v1.0/walk/a/b/c", "abc", {}},
        {verb::get, "/api/v1.0/walk/a/b/d", "axd", {{"x", "b"}}},
        {verb::get, "/api/v1.0/walk/a/b/e", std::nullopt, {}},
        {verb::get, "/api/v1.0/nothing", std::nullopt, {}},
        {verb::get, "/api/v1.0/users/1/2/3/4/5/6/7/8/9/10", std::nullopt, {}},
        // HEAD goes where GET goes, unless the path has a HEAD route of its own.
        {verb::head, "/", "root", {}},
        {verb::head, "/api/v1.0/users/MAX", "max", {}},
        {verb::head, "/api/v1.0/users/import", "read", {{"id", "import"}}},
        {verb::head, "/api/v1.0/walk/a/b/d", "axd", {{"x", "b"}}},
        {verb::head, "/api/v1.0/walk/a/b/e", std::nullopt, {}},
        {verb::head, "/api/v1.0/own", "own head", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(http::beast_http::to_string(c.method)) + " " + c.path);
        auto m = router.match(c.method, c.path);
        // Stops the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(m.has_value(), c.handler.has_value());
        if (!m) continue;
        EXPECT_EQ(body_of(*m->handler), *c.handler);
        // Compares the whole map, so a parameter left over from an abandoned branch fails too.
        EXPECT_EQ(m->params, c.params);
    }
}

TEST_F(RouterTest, LaterRegistrationReplacesTheSameRoute) {
    // "MAX" and the fixture's "max" are one route, as constant words ignore case, and one group of
    // three words equals two nested ones.
    http::RouteGroup(router).grouped("api/v1.0/users").get("MAX", answer("max2"));
    auto m = router.match(verb::get, "/api/v1.0/users/max");
    ASSERT_TRUE(m);
    EXPECT_EQ(body_of(*m->handler), "max2");
}

TEST_F(RouterTest, MaskedHidesThePasswordWordAndWhatFollowsWhateverTheMethod) {
    // The text before the password word keeps its case and doubled slashes, and the mask is eight
    // asterisks whatever the length. A path that ends at Bob has no password word, and in
    // users/password that word is merely an id.
    const std::pair<std::string, std::string> cases[] = {
        {"/api/v1.0/users/login/Bob/S3cr%2Fet", "/api/v1.0/users/login/Bob/********"},
        {"/API/v1.0//users/LOGIN/Bob/x/", "/API/v1.0//users/LOGIN/Bob/********"},
        {"/api/v1.0/users/login/Bob/pass/word/more", "/api/v1.0/users/login/Bob/********"},
        {"/api/v1.0/users/login/Bob", "/api/v1.0/users/login/Bob"},
        {"/api/v1.0/users/password", "/api/v1.0/users/password"},
        {"/nowhere/at/all", "/nowhere/at/all"},
    };
    // The login route is registered for GET only, yet the mask must hold for the other methods as
    // well.
    for (verb m : {verb::get, verb::post, verb::head, verb::delete_})
        for (auto& [path, logged] : cases) EXPECT_EQ(router.masked(m, path), logged) << m << " " << path;
    // Words beyond the deepest route are masked too.
    std::string deep = "/api/v1.0/users/login/Bob/secret";
    // Makes 46 words, against six in the deepest route.
    for (int i = 0; i < 40; ++i) deep += "/w";
    EXPECT_EQ(router.masked(verb::get, deep), "/api/v1.0/users/login/Bob/********");
}

// With no routes even the root path finds nothing, and masking returns the path unchanged.
TEST(RouterEmpty, MatchesNothing) {
    http::Router router;
    EXPECT_FALSE(router.match(verb::get, "/"));
    EXPECT_EQ(router.masked(verb::get, "/x"), "/x");
}

}  // namespace
