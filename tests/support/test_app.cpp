/*
 * Starts the service on a temporary database and talks to it over real sockets. The constructor
 * creates the application, points it at the database, runs migrations and then starts the server;
 * the request helpers each open a new connection to its port. Case tables and the time check build
 * on those helpers, and the destructor stops the service before the database is dropped.
 */
#include "support/test_app.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "app/configure.hpp"

namespace testing_app {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Blocks with no time limit; a failed connect, write or read throws.
Response send(std::uint16_t port, bhttp::verb method, const std::string& target, const std::string& body,
              const Headers& headers) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    for (auto& [k, v] : headers) req.set(k, v);
    // A POST gets its length header even with an empty body. The JSON content type is only a
    // default: one given in the headers stays.
    if (!body.empty() || method == bhttp::verb::post) {
        req.body() = body;
        if (!req.count(bhttp::field::content_type)) req.set(bhttp::field::content_type, "application/json");
        req.prepare_payload();
    }
    bhttp::write(socket, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // Lifts the parser's default size limit so that large answers can be read whole.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    bhttp::read(socket, buffer, parser);
    boost::system::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    return parser.release();
}

// The limit covers only the wait for the answer; connecting and writing block as usual.
std::optional<Response> send_within(std::chrono::milliseconds limit, std::uint16_t port, bhttp::verb method,
                                    const std::string& target, const std::string& body) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    if (!body.empty() || method == bhttp::verb::post) {
        req.body() = body;
        req.set(bhttp::field::content_type, "application/json");
        req.prepare_payload();
    }
    bhttp::write(socket, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Stays empty until the read handler runs, which tells a timeout from a read that ended, well
    // or badly.
    std::optional<boost::system::error_code> read;
    bhttp::async_read(socket, buffer, parser, [&read](boost::system::error_code ec, std::size_t) { read = ec; });
    // Returns early once the read completes, since no other work is queued: an answer after 20 ms
    // ends a 500 ms wait.
    io.run_for(limit);
    if (!read) {
        // Closing cancels the read, and running the loop again delivers its handler while the
        // local variables it refers to still exist.
        socket.close();
        io.restart();
        io.run();
        return std::nullopt;
    }
    if (*read) throw boost::system::system_error(*read);
    return parser.release();
}

TestApp::TestApp(std::size_t loops) : TestApp(loops, 0) {}

TestApp::TestApp(std::size_t loops, std::uint16_t database_port, app::Settings settings,
                 const std::function<void(db::ConnectionConfig&)>& adjust) {
    spdlog::set_level(spdlog::level::warn);
    // Overrides the caller's value, so the system picks a free port and several instances can run
    // side by side.
    settings.port = 0;
    app = std::make_unique<app::Application>(settings, loops);
    auto cfg = database.config();
    // Changes only the service's route, for example through a proxy; sql() still connects straight
    // to the server.
    if (database_port) cfg.port = std::to_string(database_port);
    // Applied last, so it can override the port as well.
    if (adjust) adjust(cfg);
    app::configure(*app, app::ConfigureOptions{.run_migrations = true, .database = cfg});
    app->log->set_level(spdlog::level::warn);
    app->start_server();
}

TestApp::~TestApp() {
    // The application goes first, so its database connections are finished with before the
    // database member is destroyed.
    if (app) app->shutdown();
    app.reset();
}

boost::json::value body_json(const Response& r) { return boost::json::parse(r.body()); }

// Cases run in order against the same service, so later ones see what earlier ones changed. A
// mismatch is recorded and the rest still run, but a body that isn't JSON or lacks "reason" throws
// where a reason is expected.
void run_cases(TestApp& t, const std::vector<Case>& cases) {
    for (auto& c : cases) {
        auto r = t.request(c.method, c.path, c.body);
        EXPECT_EQ(r.result_int(), c.status) << c.method << " " << c.path << " " << c.body << "\n" << r.body();
        if (c.reason) {
            EXPECT_EQ(body_json(r).at("reason"), boost::json::value(*c.reason)) << c.path;
        }
    }
}

// Compares on the server, so this machine's clock plays no part. A time 45 seconds ahead or behind
// passes, exactly 60 does not; null and other non-strings give false. The server writes a true
// boolean as "t".
bool recent(testing_pg::SyncConnection& db, const boost::json::value& iso) {
    if (!iso.is_string()) return false;
    return db.scalar("SELECT abs(extract(epoch FROM now() - $1::timestamptz)) < 60",
                     {std::string(iso.as_string())}) == "t";
}

}  // namespace testing_app
