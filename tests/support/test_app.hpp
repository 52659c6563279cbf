#pragma once
// The whole service, configured against a fresh database and listening on a
// free port of 127.0.0.1, with a small blocking HTTP client.
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/application.hpp"
#include "support/pg_admin.hpp"

namespace testing_app {

namespace bhttp = boost::beast::http;
using Response = bhttp::response<bhttp::string_body>;
using Headers = std::map<std::string, std::string>;

// One request on a new connection.
Response send(std::uint16_t port, bhttp::verb method, const std::string& target, const std::string& body = {},
              const Headers& headers = {});

// The same, waiting at most `limit` for the answer: nothing when none came
// by then. A connection closed with no answer throws.
std::optional<Response> send_within(std::chrono::milliseconds limit, std::uint16_t port, bhttp::verb method,
                                    const std::string& target, const std::string& body = {});

struct TestApp {
    testing_pg::TempDatabase database;
    std::unique_ptr<app::Application> app;

    explicit TestApp(std::size_t loops = 2);
    // With the database reached through `port` (0: the server's own), the
    // given settings (the port is always a free one), and the connection
    // settings changed by `adjust` where given.
    TestApp(std::size_t loops, std::uint16_t database_port, app::Settings settings = {},
            const std::function<void(db::ConnectionConfig&)>& adjust = nullptr);
    TestApp(std::size_t loops, std::uint16_t database_port,
            const std::function<void(db::ConnectionConfig&)>& adjust)
        : TestApp(loops, database_port, app::Settings{}, adjust) {}
    ~TestApp();

    std::uint16_t port() const { return app->port(); }
    Response get(const std::string& target, const Headers& h = {}) { return send(port(), bhttp::verb::get, target, {}, h); }
    Response post(const std::string& target, const std::string& body = {}, const Headers& h = {}) {
        return send(port(), bhttp::verb::post, target, body, h);
    }
    Response del(const std::string& target) { return send(port(), bhttp::verb::delete_, target); }
    Response request(bhttp::verb m, const std::string& target, const std::string& body = {}, const Headers& h = {}) {
        return send(port(), m, target, body, h);
    }

    // Direct access to the database, for arranging rows and checking them.
    testing_pg::SyncConnection sql() { return database.connect(); }
};

boost::json::value body_json(const Response& r);

// One row of a table of requests and the answers they must get.
struct Case {
    bhttp::verb method;
    std::string path;
    std::string body;
    int status;
    std::optional<std::string> reason = std::nullopt;  // checked where given
};
void run_cases(TestApp& t, const std::vector<Case>& cases);

// Whether an ISO 8601 date-time of an answer lies within a minute of the
// database's clock.
bool recent(testing_pg::SyncConnection& db, const boost::json::value& iso);

}  // namespace testing_app
