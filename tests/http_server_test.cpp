#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "http/loop_context.hpp"
#include "db/pool.hpp"
#include "http/middleware.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using std::chrono_literals::operator""s;

using ClientRequest = bhttp::request<bhttp::string_body>;
using ClientResponse = bhttp::response<bhttp::string_body>;

const std::string kMethods = "GET, POST, PUT, OPTIONS, DELETE, PATCH";
const std::string kOuterHeaders =
    "Accept, Authorization, Content-Type, Origin, X-Requested-With, User-Agent, Access-Control-Allow-Origin";

// Keeps the payload of every log line for assertions.
class MemorySink : public spdlog::sinks::base_sink<std::mutex> {
public:
    bool contains(std::string_view text) { return count(text) > 0; }
    std::size_t count(std::string_view text) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (auto& l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { lines_.emplace_back(msg.payload.data(), msg.payload.size()); }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

constexpr std::size_t kBigAnswer = 32 * 1024 * 1024;

// The records of a spooled test answer: "<i>:" and then one letter, 10,000
// bytes in all.
std::string record_text(int i) {
    std::string r = std::to_string(i) + ":";
    r.resize(10'000, char('a' + i % 26));
    return r;
}
std::string records_text(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += record_text(i);
    return out;
}

http::Handler text(std::string body) {
    return [body](http::Request&) -> asio::awaitable<http::Response> {
        co_return http::text_response(http::status::ok, body);
    };
}

// One event loop as the service runs it, on its own thread.
struct Loop {
    asio::io_context io{1};
    asio::thread_pool workers{1};
    db::Pool pool;  // opens no connection unless a handler asks for one
    http::LoopContext ctx;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;

    explicit Loop(std::shared_ptr<spdlog::logger> log) : pool(io, db::ConnectionConfig{}, log), ctx{io, pool, workers, log} {}
    void run() { thread = std::thread([this] { io.run(); }); }
};

// A server with a few fake routes behind the service's middleware chain.
class TestServer {
public:
    explicit TestServer(http::ServerConfig cfg, std::size_t loop_count = 2)
        : sink_(std::make_shared<MemorySink>()), log_(std::make_shared<spdlog::logger>("http-test", sink_)) {
        log_->set_level(spdlog::level::debug);
        add_routes();
        build_chain();
        std::vector<http::LoopContext*> ctxs;
        for (std::size_t i = 0; i < loop_count; ++i) {
            loops_.push_back(std::make_unique<Loop>(log_));
            ctxs.push_back(&loops_.back()->ctx);
        }
        cfg.host = "127.0.0.1";
        cfg.port = 0;
        server_ = std::make_unique<http::Server>(ctxs, router_, chain_, cfg);
        server_->start();
        for (auto& l : loops_) l->run();
    }

    ~TestServer() {
        server_->stop();
        server_->cut();
        for (auto& l : loops_) l->guard.reset();
        // With the acceptor and every connection closed, the loops run dry.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        bool drained = true;
        for (auto& l : loops_) {
            while (!l->io.stopped() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!l->io.stopped()) {
                drained = false;
                l->io.stop();
            }
            l->thread.join();
        }
        EXPECT_TRUE(drained) << "connections were still open after stop()";
    }

    std::uint16_t port() const { return server_->port(); }
    http::Server& server() { return *server_; }
    MemorySink& log() { return *sink_; }

private:
    void add_routes() {
        http::RouteGroup root(router_);
        root.get("", text("root"));
        auto api = root.grouped("api/v1.0");
        auto users = api.grouped("users");
        users.get("", text("list"));
        users.on(http::verb::head, "", text("list"));
        users.get("max", text("max"));
        users.get(":id", [](http::Request& req) -> asio::awaitable<http::Response> {
            co_return http::text_response(http::status::ok, "id=" + *req.param("id") + " path=" + req.path);
        });
        users.post("import", text("import"));
        users.get("login/:username/:password", [](http::Request& req) -> asio::awaitable<http::Response> {
            co_return http::text_response(http::status::ok, "hello " + *req.param("username"));
        });
        api.post("echo", [](http::Request& req) -> asio::awaitable<http::Response> {
            co_return http::text_response(http::status::ok, std::to_string(req.body().size()));
        });
        api.get("query", [](http::Request& req) -> asio::awaitable<http::Response> {
            co_return http::text_response(http::status::ok, req.query_value("q").value_or("<none>"));
        });
        api.get("fail/decode", [](http::Request&) -> asio::awaitable<http::Response> {
            throw jsontext::DecodeError("Value required for key 'name'.");
            co_return http::Response{};
        });
        api.get("fail/unknown", [](http::Request&) -> asio::awaitable<http::Response> {
            throw std::runtime_error("connection to table secret_stuff lost");
            co_return http::Response{};
        });
        api.get("fail/conflict", [](http::Request&) -> asio::awaitable<http::Response> {
            throw http::Abort(http::status::conflict);
            co_return http::Response{};
        });
        api.get("big", [](http::Request&) -> asio::awaitable<http::Response> {
            co_return http::text_response(http::status::ok, std::string(kBigAnswer, 'b'));
        });
        // `:n` records written into a spool, as list answers are.
        const http::Handler spooled = [](http::Request& req) -> asio::awaitable<http::Response> {
            const int n = std::stoi(*req.param("n"));
            http::Spool spool(req.spool_place, req.answering(), req.method() == http::verb::head);
            for (int i = 0; i < n; ++i) {
                std::string record = record_text(i);
                req.answering().take(record.size());
                spool.write(record);
            }
            co_return http::json_response(http::status::ok, spool);
        };
        api.get("spool/:n", spooled);
        api.on(http::verb::head, "spool/:n", spooled);
        api.get("loop", [](http::Request& req) -> asio::awaitable<http::Response> {
            co_return http::text_response(http::status::ok, req.loop ? "loop" : "no loop");
        });
    }

    void build_chain() {
        http::CorsOptions outer;
        outer.allowed_origin = http::CorsOptions::Origin::Any;
        outer.allowed_methods = {"GET", "POST", "PUT", "OPTIONS", "DELETE", "PATCH"};
        outer.allowed_headers = {"Accept", "Authorization", "Content-Type", "Origin", "X-Requested-With",
                                 "User-Agent", "Access-Control-Allow-Origin"};
        http::CorsOptions inner = outer;
        inner.allowed_origin = http::CorsOptions::Origin::RequestOrigin;
        inner.allowed_headers = {"Accept", "Authorization", "Content-Type", "Origin", "X-Requested-With"};

        chain_.append(std::make_shared<http::RequestLogMiddleware>(router_, log_));
        chain_.append(std::make_shared<http::ErrorMiddleware>(log_));
        chain_.append(std::make_shared<http::CorsMiddleware>(inner));
        chain_.prepend(std::make_shared<http::CorsMiddleware>(outer));
    }

    std::shared_ptr<MemorySink> sink_;
    std::shared_ptr<spdlog::logger> log_;
    http::Router router_;
    http::Chain chain_;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::unique_ptr<http::Server> server_;
};

// A blocking client; every operation gives up after ten seconds so that a
// fault cannot hang the test run.
class Client {
public:
    explicit Client(std::uint16_t port) { stream_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port)); }

    template <class Body>
    void write(const bhttp::request<Body>& req) {
        boost::system::error_code ec;
        stream_.expires_after(10s);
        bhttp::async_write(stream_, req, [&](boost::system::error_code e, std::size_t) { ec = e; });
        drive();
        if (ec) throw boost::system::system_error(ec, "write");
    }

    ClientResponse read() {
        ClientResponse res;
        auto ec = read_into(res);
        if (ec) throw boost::system::system_error(ec, "read");
        return res;
    }

    // Reads the answer to a HEAD request: its head, which no body follows.
    ClientResponse read_head_answer() {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.skip(true);
        boost::system::error_code ec;
        stream_.expires_after(10s);
        bhttp::async_read(stream_, buffer_, parser, [&](boost::system::error_code e, std::size_t) { ec = e; });
        drive();
        if (ec) throw boost::system::system_error(ec, "read");
        return parser.release();
    }

    template <class Body>
    ClientResponse send(const bhttp::request<Body>& req) {
        write(req);
        return read();
    }

    // The outcome of reading one more answer: end of stream once the server has closed.
    boost::system::error_code next_read_error() {
        ClientResponse res;
        return read_into(res);
    }

private:
    boost::system::error_code read_into(ClientResponse& res) {
        boost::system::error_code ec;
        stream_.expires_after(10s);
        bhttp::async_read(stream_, buffer_, res, [&](boost::system::error_code e, std::size_t) { ec = e; });
        drive();
        return ec;
    }
    void drive() {
        io_.restart();
        io_.run();
    }

    asio::io_context io_;
    beast::tcp_stream stream_{io_};
    beast::flat_buffer buffer_;
};

ClientRequest make(bhttp::verb method, std::string target, std::string origin = {}, std::string body = {}) {
    ClientRequest req{method, target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    if (!origin.empty()) req.set(bhttp::field::origin, origin);
    req.body() = std::move(body);
    req.prepare_payload();
    return req;
}

std::string header(const ClientResponse& res, bhttp::field f) {
    auto it = res.find(f);
    return it == res.end() ? "<absent>" : std::string(it->value());
}

std::size_t count(const ClientResponse& res, bhttp::field f) { return res.count(f); }

class HttpServerTest : public ::testing::Test {
protected:
    static constexpr std::size_t kLimit = 1000;

    HttpServerTest() : server_(http::ServerConfig{.body_limit = kLimit}) {}

    ClientResponse get(std::string target, std::string origin = {}) {
        Client c(server_.port());
        return c.send(make(bhttp::verb::get, std::move(target), std::move(origin)));
    }

    TestServer server_;
};

TEST_F(HttpServerTest, CorsHeadersOnHandlerAnswerComeFromOuterLayerWithInnerVary) {
    auto res = get("/api/v1.0/users", "https://app.example");
    EXPECT_EQ(res.result(), bhttp::status::ok);
    EXPECT_EQ(res.body(), "list");
    EXPECT_EQ(header(res, bhttp::field::access_control_allow_origin), "*");
    EXPECT_EQ(count(res, bhttp::field::access_control_allow_origin), 1u);
    EXPECT_EQ(header(res, bhttp::field::access_control_allow_headers), kOuterHeaders);
    EXPECT_EQ(header(res, bhttp::field::access_control_allow_methods), kMethods);
    EXPECT_EQ(header(res, bhttp::field::access_control_max_age), "600");
    EXPECT_EQ(header(res, bhttp::field::vary), "origin");
    EXPECT_EQ(count(res, bhttp::field::vary), 1u);
    EXPECT_EQ(count(res, bhttp::field::access_control_allow_credentials), 0u);
    EXPECT_EQ(count(res, bhttp::field::access_control_expose_headers), 0u);
}

TEST_F(HttpServerTest, ErrorAnswersCarryOnlyTheOuterLayersHeaders) {
    auto res = get("/api/v1.0/nothing/here", "https://app.example");
    EXPECT_EQ(res.result(), bhttp::status::not_found);
    EXPECT_EQ(res.body(), R"({"error":true,"reason":"Not Found"})");
    EXPECT_EQ(header(res, bhttp::field::content_type), "application/json; charset=utf-8");
    EXPECT_EQ(header(res, bhttp::field::access_control_allow_origin), "*");
    EXPECT_EQ(header(res, bhttp::field::access_control_allow_headers), kOuterHeaders);
    EXPECT_EQ(count(res, bhttp::field::vary), 0u);
}

TEST_F(HttpServerTest, PreflightIsAnsweredBeforeRoutingAndLogging) {
    Client c(server_.port());
    auto req = make(bhttp::verb::options, "/no/such/route/at/all", "https://app.example");
    req.set(bhttp::field::access_control_request_method, "POST");
    auto res = c.send(req);
    EXPECT_EQ(res.result(), bhttp::status::ok);
    EXPECT_EQ(res.body(), "");
    EXPECT_EQ(header(res, bhttp::field::content_length), "0");
    EXPECT_EQ(header(res, bhttp::field::access_control_allow_origin), "*");
    EXPECT_EQ(header(res, bhttp::field::access_control_allow_headers), kOuterHeaders);
    EXPECT_EQ(header(res, bhttp::field::access_control_allow_methods), kMethods);
    EXPECT_EQ(header(res, bhttp::field::access_control_max_age), "600");
    EXPECT_EQ(count(res, bhttp::field::vary), 0u);
    EXPECT_FALSE(server_.log().contains("/no/such/route"));

    // An OPTIONS without the request-method header is no preflight: it is routed (and fails).
    auto plain = c.send(make(bhttp::verb::options, "/no/such/route", "https://app.example"));
    EXPECT_EQ(plain.result(), bhttp::status::not_found);
}

TEST_F(HttpServerTest, NoCorsHeadersWithoutOrigin) {
    for (std::string target : {"/api/v1.0/users", "/api/v1.0/missing"}) {
        auto res = get(target);
        for (auto f : {bhttp::field::access_control_allow_origin, bhttp::field::access_control_allow_headers,
                       bhttp::field::access_control_allow_methods, bhttp::field::access_control_max_age,
                       bhttp::field::vary})
            EXPECT_EQ(count(res, f), 0u) << target << " " << bhttp::to_string(f);
    }
}

TEST_F(HttpServerTest, FailuresAreRenderedByTheErrorLayer) {
    struct Case {
        std::string target;
        bhttp::status status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/api/v1.0/fail/decode", bhttp::status::bad_request,
         R"({"error":true,"reason":"Value required for key 'name'."})"},
        {"/api/v1.0/fail/unknown", bhttp::status::internal_server_error,
         R"({"error":true,"reason":"Something went wrong."})"},
        {"/api/v1.0/fail/conflict", bhttp::status::conflict, R"({"error":true,"reason":"Conflict"})"},
        // Not percent-encoded correctly: the target cannot be read.
        {"/api/v1.0/users/%zz", bhttp::status::bad_request, R"({"error":true,"reason":"Bad Request"})"},
    };
    for (const auto& c : cases) {
        auto res = get(c.target, "https://app.example");
        EXPECT_EQ(res.result(), c.status) << c.target;
        EXPECT_EQ(res.body(), c.body) << c.target;
        EXPECT_EQ(header(res, bhttp::field::content_type), "application/json; charset=utf-8") << c.target;
        EXPECT_EQ(header(res, bhttp::field::access_control_allow_origin), "*") << c.target;
    }
    // The real cause goes to the log, never into the answer.
    EXPECT_TRUE(server_.log().contains("secret_stuff"));
}

TEST_F(HttpServerTest, RoutesMatchAnyLetterCaseAndKeepParameterCase) {
    Client c(server_.port());
    struct Case {
        bhttp::verb method;
        std::string target;
        bhttp::status status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {bhttp::verb::get, "/", bhttp::status::ok, "root"},
        {bhttp::verb::post, "/", bhttp::status::not_found, R"({"error":true,"reason":"Not Found"})"},
        {bhttp::verb::get, "/API/V1.0/USERS", bhttp::status::ok, "list"},
        {bhttp::verb::get, "/API/V1.0/USERS/MiXeD", bhttp::status::ok, "id=MiXeD path=/API/V1.0/USERS/MiXeD"},
        {bhttp::verb::get, "/api/v1.0/users/a%20b", bhttp::status::ok, "id=a b path=/api/v1.0/users/a b"},
        {bhttp::verb::get, "/api/v1.0/users/Max", bhttp::status::ok, "max"},
        {bhttp::verb::post, "/api/v1.0/users/IMPORT", bhttp::status::ok, "import"},
        {bhttp::verb::delete_, "/api/v1.0/users/1", bhttp::status::not_found, R"({"error":true,"reason":"Not Found"})"},
        {bhttp::verb::get, "/api/v1.0/query?q=a+b%21&x=1", bhttp::status::ok, "a b!"},
        {bhttp::verb::get, "/api/v1.0/loop", bhttp::status::ok, "loop"},
    };
    for (const auto& k : cases) {
        auto res = c.send(make(k.method, k.target));
        EXPECT_EQ(res.result(), k.status) << k.target;
        EXPECT_EQ(res.body(), k.body) << k.target;
    }
}

TEST_F(HttpServerTest, RequestLogMasksThePassword) {
    auto res = get("/api/v1.0/users/login/Bob/Tr0ub4dor");
    EXPECT_EQ(res.body(), "hello Bob");
    EXPECT_TRUE(server_.log().contains("GET /api/v1.0/users/login/Bob/********"));
    // Masked by the path's shape, whatever the method and whatever follows
    // (HEAD is served by the GET route).
    Client c(server_.port());
    for (auto m : {bhttp::verb::post, bhttp::verb::head, bhttp::verb::put}) {
        c.write(make(m, "/api/v1.0/users/login/Bob/Tr0ub4dor"));
        const bool head = m == bhttp::verb::head;
        EXPECT_EQ((head ? c.read_head_answer() : c.read()).result(),
                  head ? bhttp::status::ok : bhttp::status::not_found);
    }
    EXPECT_EQ(c.send(make(bhttp::verb::get, "/api/v1.0/users/login/Bob/Tr0ub4dor/extra?x=1")).result(),
              bhttp::status::not_found);
    EXPECT_TRUE(server_.log().contains("POST /api/v1.0/users/login/Bob/********"));
    EXPECT_TRUE(server_.log().contains("HEAD /api/v1.0/users/login/Bob/********"));
    EXPECT_FALSE(server_.log().contains("Tr0ub4dor"));
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    Client c(server_.port());
    auto first = c.send(make(bhttp::verb::get, "/api/v1.0/users/1"));
    EXPECT_TRUE(first.keep_alive());
    auto second = c.send(make(bhttp::verb::post, "/api/v1.0/echo", {}, "abc"));
    EXPECT_EQ(first.body(), "id=1 path=/api/v1.0/users/1");
    EXPECT_EQ(second.body(), "3");
    // A failure answered by the error layer keeps the connection too.
    EXPECT_EQ(c.send(make(bhttp::verb::get, "/nowhere")).result(), bhttp::status::not_found);
    EXPECT_EQ(c.send(make(bhttp::verb::get, "/")).body(), "root");

    auto closing = make(bhttp::verb::get, "/");
    closing.keep_alive(false);
    auto last = c.send(closing);
    EXPECT_FALSE(last.keep_alive());
    EXPECT_EQ(c.next_read_error(), bhttp::error::end_of_stream);
}

TEST_F(HttpServerTest, BodyLimitWithContentLength) {
    {
        Client c(server_.port());
        auto res = c.send(make(bhttp::verb::post, "/api/v1.0/echo", {}, std::string(kLimit, 'x')));
        EXPECT_EQ(res.result(), bhttp::status::ok);
        EXPECT_EQ(res.body(), std::to_string(kLimit));
    }
    {
        Client c(server_.port());
        auto res = c.send(make(bhttp::verb::post, "/api/v1.0/echo", "https://app.example", std::string(kLimit + 1, 'x')));
        EXPECT_EQ(res.result(), bhttp::status::payload_too_large);
        EXPECT_EQ(res.body(), R"({"error":true,"reason":"Payload Too Large"})");
        EXPECT_EQ(header(res, bhttp::field::access_control_allow_origin), "*");
        EXPECT_EQ(count(res, bhttp::field::vary), 0u);
        EXPECT_FALSE(res.keep_alive());
        EXPECT_EQ(c.next_read_error(), bhttp::error::end_of_stream);
    }
    {
        // Refused on the header alone, also for a path without a route: no handler runs.
        Client c(server_.port());
        bhttp::request<bhttp::empty_body> req{bhttp::verb::post, "/unrouted", 11};
        req.content_length(1'000'000'000);
        auto res = c.send(req);
        EXPECT_EQ(res.result(), bhttp::status::payload_too_large);
    }
}

TEST_F(HttpServerTest, BodyLimitWithChunkedBody) {
    auto chunked = [](std::size_t size) {
        auto req = make(bhttp::verb::post, "/api/v1.0/echo");
        req.body() = std::string(size, 'y');
        req.chunked(true);
        return req;
    };
    {
        Client c(server_.port());
        auto res = c.send(chunked(kLimit));
        EXPECT_EQ(res.result(), bhttp::status::ok);
        EXPECT_EQ(res.body(), std::to_string(kLimit));
    }
    {
        Client c(server_.port());
        auto res = c.send(chunked(kLimit + 1));
        EXPECT_EQ(res.result(), bhttp::status::payload_too_large);
        EXPECT_EQ(c.next_read_error(), bhttp::error::end_of_stream);
    }
}

TEST(HttpServer, ServiceBodyLimitIs64MiB) {
    TestServer server(http::ServerConfig{}, 1);
    constexpr std::size_t kServiceLimit = 67'108'864;
    {
        Client c(server.port());
        auto res = c.send(make(bhttp::verb::post, "/api/v1.0/echo", {}, std::string(kServiceLimit, 'z')));
        EXPECT_EQ(res.result(), bhttp::status::ok);
        EXPECT_EQ(res.body(), std::to_string(kServiceLimit));
    }
    {
        Client c(server.port());
        auto res = c.send(make(bhttp::verb::post, "/api/v1.0/echo", {}, std::string(kServiceLimit + 1, 'z')));
        EXPECT_EQ(res.result(), bhttp::status::payload_too_large);
    }
}

TEST(HttpServer, StopClosesIdleKeepAliveConnections) {
    TestServer server(http::ServerConfig{});
    Client a(server.port()), b(server.port());
    EXPECT_EQ(a.send(make(bhttp::verb::get, "/")).body(), "root");
    EXPECT_EQ(b.send(make(bhttp::verb::get, "/")).body(), "root");
    server.server().stop();
    EXPECT_NE(a.next_read_error(), boost::system::error_code{});
    EXPECT_NE(b.next_read_error(), boost::system::error_code{});
    // Nothing listens any more.
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    for (int i = 0; i < 100 && !ec; ++i) {  // the acceptor closes on its loop, shortly after stop()
        s.close();
        s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()), ec);
        if (!ec) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST(HttpServer, StartFailsWhenThePortIsTaken) {
    TestServer first(http::ServerConfig{}, 1);
    http::Router router;
    http::Chain chain;
    asio::io_context io;
    asio::thread_pool workers{1};
    auto log = std::make_shared<spdlog::logger>("http-test-busy");
    db::Pool pool(io, db::ConnectionConfig{}, log);
    http::LoopContext ctx{io, pool, workers, log};
    http::Server second({&ctx}, router, chain, http::ServerConfig{.host = "127.0.0.1", .port = first.port()});
    EXPECT_THROW(second.start(), std::system_error);
}

}  // namespace

namespace {

using std::chrono::milliseconds;

// A bare connection that sends bytes as given and collects whatever comes back.
class Raw {
public:
    Raw(asio::io_context& io, std::uint16_t port, int receive_buffer = 0) : io_(io), socket_(io) {
        socket_.open(tcp::v4());
        if (receive_buffer) socket_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // Reads until the server closes the connection or `limit` passes.
    // Returns what came and whether the connection was closed.
    std::pair<std::string, bool> until_closed(milliseconds limit, std::string_view enough = {}) {
        std::string got;
        bool closed = false;
        char buf[65536];
        asio::steady_timer timer(io_, limit);
        std::function<void()> read = [&] {
            socket_.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
                got.append(buf, n);
                if (ec || (!enough.empty() && got.find(enough) != std::string::npos)) {
                    closed = ec && ec != asio::error::operation_aborted;
                    timer.cancel();
                } else {
                    read();
                }
            });
        };
        read();
        timer.async_wait([&](boost::system::error_code ec) {
            if (!ec) socket_.cancel();
        });
        io_.restart();
        io_.run();
        return {got, closed};
    }
    void close() { socket_.close(); }

private:
    asio::io_context& io_;
    tcp::socket socket_;
};

int status_of(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// A client connection with a small receive buffer (its system then takes
// an answer in small steps) that has sent `request`.
tcp::socket asking(asio::io_context& io, std::uint16_t port, std::string_view request, int receive_buffer) {
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(socket, asio::buffer(request));
    return socket;
}

http::ServerConfig short_deadlines() {
    http::ServerConfig cfg;
    cfg.body_limit = 1000;
    cfg.header_timeout = milliseconds(300);
    cfg.body_timeout = milliseconds(300);
    cfg.body_min_rate = 2;
    cfg.idle_timeout = milliseconds(300);
    cfg.write_timeout = milliseconds(300);
    return cfg;
}

const std::string kEcho = "POST /api/v1.0/echo HTTP/1.1\r\nHost: x\r\n";

}  // namespace

TEST(HttpDeadlines, StalledConnectionsAreClosedAndProgressingOnesServed) {
    TestServer server(short_deadlines(), 1);
    asio::io_context io;
    // Silent, half a header, half a body: closed without an answer.
    for (std::string sent : {std::string(), std::string("GET / HTTP/1.1\r\nHost: x\r\n"),
                             kEcho + "Content-Length: 10\r\n\r\nabc"}) {
        Raw c(io, server.port());
        c.send(sent);
        auto [got, closed] = c.until_closed(milliseconds(5000));
        EXPECT_TRUE(closed) << sent;
        EXPECT_EQ(got, "") << sent;
    }
    {
        // The header deadline covers the whole header, however it trickles in.
        Raw c(io, server.port());
        c.send("GET / HTTP/1.1\r\n");
        bool closed = false;
        for (int i = 0; i < 10 && !closed; ++i) {
            try {
                c.send("X-A: b\r\n");
            } catch (const std::exception&) {
                closed = true;
            }
            if (!closed) closed = c.until_closed(milliseconds(100)).second;
        }
        EXPECT_TRUE(closed);
    }
    {
        // A body that keeps coming at the least average rate is read, however long it takes in all.
        Raw c(io, server.port());
        c.send(kEcho + "Content-Length: 8\r\n\r\n");
        std::string got;
        for (int i = 0; i < 8; ++i) {
            c.send("x");
            auto [part, cut] = c.until_closed(milliseconds(100));
            got += part;
            EXPECT_FALSE(cut);
        }
        // Then the kept-alive connection waits for its next request no longer than the idle deadline.
        auto [rest, closed] = c.until_closed(milliseconds(5000));
        got += rest;
        EXPECT_EQ(status_of(got), 200) << got;
        EXPECT_NE(got.find("\r\n\r\n8"), std::string::npos) << got;
        EXPECT_TRUE(closed);
    }
}

TEST(HttpDeadlines, AClientThatDoesNotReadItsAnswerIsCutOff) {
    TestServer server(short_deadlines(), 1);
    asio::io_context io;
    Raw c(io, server.port(), 16 * 1024);
    c.send("GET /api/v1.0/big HTTP/1.1\r\nHost: x\r\n\r\n");
    // Well past three windows of the write time-out (which an answer may
    // run ahead), twice over: the client's side may still take a last step
    // as it packs what its receive buffer holds. A loaded machine still cuts
    // it first.
    std::this_thread::sleep_for(milliseconds(4000));
    auto [got, closed] = c.until_closed(milliseconds(5000));
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), kBigAnswer);
}

TEST(HttpDeadlines, AClientThatReadsBelowTheLeastRateIsCutOffAndOneAboveItServed) {
    auto cfg = short_deadlines();
    cfg.write_min_rate = 200 * 1024;  // 60 KiB in each 300 ms window
    TestServer server(cfg, 1);
    // Reads the big answer 16 KiB at a time through a small receive buffer,
    // pausing after each read for the first three seconds, then as fast as
    // it comes, until it has all of it, the connection is closed or eight
    // seconds pass; the bytes that came and whether the connection closed.
    // (What the client's side holds of the answer before a cut still comes:
    // the reads after the pauses take it.)
    auto read_pausing = [&](milliseconds pause) {
        asio::io_context io;
        auto socket = asking(io, server.port(), "GET /api/v1.0/big HTTP/1.1\r\nHost: x\r\n\r\n", 16 * 1024);
        std::vector<char> buf(16 * 1024);
        std::size_t got = 0;
        bool closed = false;
        const auto start = std::chrono::steady_clock::now();
        for (auto now = start; !closed && got <= kBigAnswer && now < start + std::chrono::seconds(8);) {
            boost::system::error_code ec;
            got += socket.read_some(asio::buffer(buf), ec);
            closed = bool(ec);
            if (now < start + std::chrono::seconds(3)) std::this_thread::sleep_for(pause);
            now = std::chrono::steady_clock::now();
        }
        return std::pair{got, closed};
    };
    // 16 KiB every 100 ms, about 160 KiB/s: cut, long before the 32 MiB
    // came, though every read brought something.
    auto [slow, slow_closed] = read_pausing(milliseconds(100));
    EXPECT_TRUE(slow_closed);
    EXPECT_LT(slow, kBigAnswer);
    // Read as it comes: the whole answer, on a connection that stays open.
    auto [fast, fast_closed] = read_pausing(milliseconds(0));
    EXPECT_FALSE(fast_closed);
    EXPECT_GT(fast, kBigAnswer);
}

TEST(HttpDeadlines, WhatTheClientTakesCountsWhileTheSendBufferIsFull) {
    auto cfg = short_deadlines();
    constexpr std::size_t kLeast = 64 * 1024;  // in each one-second window
    cfg.write_min_rate = kLeast;
    cfg.write_timeout = milliseconds(1000);
    TestServer server(cfg, 1);
    // Reads the big answer (far more than the socket's send buffer holds) at
    // `rate` bytes a second for `paced`, through the receive buffer that the
    // system gives a connection, then as fast as it comes, until it has all
    // of it or the connection is closed; the bytes that came and whether the
    // connection closed.
    auto read_at = [&](std::size_t rate, milliseconds paced) {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
        asio::write(socket, asio::buffer(std::string_view("GET /api/v1.0/big HTTP/1.1\r\nHost: x\r\n\r\n")));
        std::vector<char> buf(64 * 1024);
        std::size_t got = 0;
        bool closed = false;
        const auto start = std::chrono::steady_clock::now();
        while (!closed && got <= kBigAnswer) {
            const auto spent = std::chrono::steady_clock::now() - start;
            std::size_t want = buf.size();
            if (spent < paced) {
                const auto due = std::size_t(double(rate) * std::chrono::duration<double>(spent).count());
                if (got >= due) {
                    std::this_thread::sleep_for(milliseconds(10));
                    continue;
                }
                want = std::min(want, due - got);
            }
            boost::system::error_code ec;
            got += socket.read_some(asio::buffer(buf.data(), want), ec);
            closed = bool(ec);
        }
        return std::pair{got, closed};
    };
    // At a fifth of the least rate: cut within a few windows, long before
    // the pacing ends.
    std::pair<std::size_t, bool> slow;
    std::thread slow_reader([&] { slow = read_at(kLeast / 5, milliseconds(8000)); });
    // At twice the least rate: kept for ten windows, and then served whole.
    auto [fast, fast_closed] = read_at(2 * kLeast, milliseconds(10'000));
    slow_reader.join();
    EXPECT_FALSE(fast_closed);
    EXPECT_GT(fast, kBigAnswer);
    EXPECT_TRUE(slow.second);
    // What its side held when it was cut, and none of the megabytes that
    // the server's send buffer held then.
    EXPECT_LT(slow.first, std::size_t(1) << 20);
}

TEST(HttpDeadlines, AReaderThatStopsIsCutThreeWindowsAfterItsLastStep) {
    auto cfg = short_deadlines();
    cfg.write_timeout = milliseconds(1000);
    cfg.write_min_rate = 1024;
    TestServer server(cfg, 1);
    // Reads the big answer at 64 KiB/s through a small receive buffer (its
    // system takes it in steps of a few KiB), then stops reading. Its last
    // step is the last time its receive queue grew; the cut is when the
    // connection is reset.
    asio::io_context io;
    auto socket = asking(io, server.port(), "GET /api/v1.0/big HTTP/1.1\r\nHost: x\r\n\r\n", 16 * 1024);
    std::vector<char> buf(64 * 1024);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t got = 0; std::chrono::steady_clock::now() < start + milliseconds(1500);) {
        const auto due = std::size_t(64 * std::chrono::duration_cast<milliseconds>(
                                              std::chrono::steady_clock::now() - start).count());
        if (got < due) got += socket.read_some(asio::buffer(buf.data(), std::min(buf.size(), due - got)));
        std::this_thread::sleep_for(milliseconds(5));
    }
    const int fd = socket.native_handle();
    int queued = -1;
    auto last_step = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> cut;
    while (!cut && std::chrono::steady_clock::now() < last_step + std::chrono::seconds(10)) {
        int now_queued = 0;
        ASSERT_EQ(::ioctl(fd, FIONREAD, &now_queued), 0);
        if (now_queued != queued) queued = now_queued, last_step = std::chrono::steady_clock::now();
        tcp_info info{};
        socklen_t len = sizeof info;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
        if (info.tcpi_state != TCP_ESTABLISHED) cut = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_TRUE(cut);
    // Three windows, less the time the step takes to be seen here (on a
    // loaded machine it was once seen 230 ms late), and never as early as
    // two; a loaded machine also cuts a little later.
    const auto after = std::chrono::duration_cast<milliseconds>(*cut - last_step);
    EXPECT_GE(after, milliseconds(2500));
    EXPECT_LE(after, milliseconds(3800));
}

TEST(HttpSpool, AnswersLeaveWithTheirLengthFromMemoryOrFromTheirFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("spool-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    http::ServerConfig cfg;
    cfg.spool_dir = dir.string();
    cfg.spool_budget = 20 << 20;
    TestServer server(cfg, 1);
    Client c(server.port());
    // 0 and 30 KB stay in memory; 400 KB go to a file: each with its length.
    for (int n : {0, 3, 40}) {
        auto res = c.send(make(bhttp::verb::get, "/api/v1.0/spool/" + std::to_string(n)));
        EXPECT_EQ(res.body(), records_text(n));
        EXPECT_EQ(header(res, bhttp::field::content_length), std::to_string(n * 10'000));
        EXPECT_EQ(count(res, bhttp::field::transfer_encoding), 0u);
        EXPECT_EQ(header(res, bhttp::field::content_type), "application/json; charset=utf-8");
        EXPECT_TRUE(res.keep_alive());
    }
    EXPECT_EQ(c.send(make(bhttp::verb::get, "/")).body(), "root");

    // HTTP/1.0 gets the length too, and keeps its connection where it asks.
    asio::io_context io;
    Raw old(io, server.port());
    old.send("GET /api/v1.0/spool/40 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto [got, closed] = old.until_closed(milliseconds(5000), records_text(40));
    EXPECT_FALSE(closed);
    EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << got.substr(0, 200);
    EXPECT_NE(got.find("Content-Length: 400000\r\n"), std::string::npos) << got.substr(0, 200);

    // Two answers of 8 MB held unread take 16 of the 20 MiB of disk: a
    // third is refused with 503 before anything of it is sent, and answered
    // once they are gone. Their files have no names.
    {
        Raw one(io, server.port(), 4096), two(io, server.port(), 4096);
        one.send("GET /api/v1.0/spool/800 HTTP/1.1\r\nHost: x\r\n\r\n");
        two.send("GET /api/v1.0/spool/800 HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(status_of(one.until_closed(milliseconds(2000), "\r\n\r\n").first), 200);
        EXPECT_EQ(status_of(two.until_closed(milliseconds(2000), "\r\n\r\n").first), 200);
        EXPECT_EQ(c.send(make(bhttp::verb::get, "/api/v1.0/spool/800")).result(), bhttp::status::service_unavailable);
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
    for (int i = 0; i < 100; ++i) {
        auto res = c.send(make(bhttp::verb::get, "/api/v1.0/spool/800"));
        if (res.result() == bhttp::status::ok) {
            EXPECT_EQ(res.body(), records_text(800));
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_LT(i, 99) << "the disk held by the answers that left was not given back";
    }
    std::filesystem::remove_all(dir);
}

// A client that stops taking an answer is cut with a reset once it is three
// windows behind: whatever its version, it cannot take the bytes it got for
// the whole answer.
TEST(HttpSpool, AnAnswerCutMidwayEndsWithAReset) {
    http::ServerConfig cfg;
    cfg.write_timeout = milliseconds(300);
    cfg.write_min_rate = 64 * 1024;
    TestServer server(cfg, 1);
    for (std::string version : {"1.0", "1.1"}) {
        asio::io_context io;
        // 64 MB, far more than the buffers between the two hold.
        auto socket = asking(io, server.port(), "GET /api/v1.0/spool/6400 HTTP/" + version + "\r\nHost: x\r\n\r\n", 4096);
        char some[1024];
        std::size_t got = socket.read_some(asio::buffer(some));
        std::this_thread::sleep_for(milliseconds(2500));
        boost::system::error_code ec;
        std::vector<char> buf(1 << 16);
        while (!ec) got += socket.read_some(asio::buffer(buf), ec);
        EXPECT_EQ(ec, asio::error::connection_reset) << version << ": " << ec.message();
        EXPECT_LT(got, 64'000'000u) << version;
    }
    // A client that leaves in the middle of a file ends its own answer only.
    {
        asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
        asio::write(socket, asio::buffer(std::string_view("GET /api/v1.0/spool/6400 HTTP/1.1\r\nHost: x\r\n\r\n")));
        char some[1024];
        socket.read_some(asio::buffer(some));
        socket.close();
    }
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(Client(server.port()).send(make(bhttp::verb::get, "/")).body(), "root");
}

TEST(HttpFraming, MalformedRequestsAreAnsweredAndTheConnectionClosed) {
    TestServer server(short_deadlines(), 1);
    asio::io_context io;
    const std::string smuggled = "GET /api/v1.0/users HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        std::string sent;
        int status;
    };
    const Case cases[] = {
        // A last transfer coding other than chunked leaves the body's end unknown.
        {kEcho + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
        {kEcho + "Transfer-Encoding: chunked, gzip\r\n\r\n" + smuggled, 400},
        {kEcho + "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello" + smuggled, 400},
        {kEcho + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + smuggled, 501},
        {kEcho + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + smuggled, 400},
        {kEcho + "Content-Length: abc\r\n\r\n", 400},
        {kEcho + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {kEcho + "Bad Header: x\r\n\r\n", 400},
        {"GARBAGE\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20'000, 'a') + "\r\n\r\n", 431},
        {"GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
    };
    // Each as the first request of a connection, and as the next one on a
    // kept-alive connection (whose header comes with the wait for a request).
    for (bool after_one : {false, true})
        for (const auto& k : cases) {
            Raw c(io, server.port());
            if (after_one) {
                c.send("GET /api/v1.0/query?q=first-one HTTP/1.1\r\nHost: x\r\n\r\n");
                auto [first, first_closed] = c.until_closed(milliseconds(5000), "first-one");
                ASSERT_EQ(status_of(first), 200) << first;
                ASSERT_FALSE(first_closed);
            }
            c.send(k.sent);
            auto [got, closed] = c.until_closed(milliseconds(5000));
            EXPECT_EQ(status_of(got), k.status) << after_one << " " << k.sent.substr(0, 120) << "\n" << got;
            EXPECT_TRUE(closed) << k.sent.substr(0, 120);
            // One answer only: nothing after the refused request is read as a request.
            EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got;
            EXPECT_NE(got.find("Connection: close"), std::string::npos) << got;
        }
    // A well-formed chunked body still works.
    Raw c(io, server.port());
    c.send(kEcho + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    auto [got, closed] = c.until_closed(milliseconds(5000));
    EXPECT_EQ(status_of(got), 200) << got;
}

TEST(HttpFraming, AnswersToHeadHaveTheHeaderOfAGetAndNoBody) {
    TestServer server(http::ServerConfig{}, 1);
    struct Case {
        std::string target;
        bhttp::status status;
    };
    const Case cases[] = {
        {"/api/v1.0/nothing/here", bhttp::status::not_found},  // shaped by the error layer
        {"/api/v1.0/users", bhttp::status::ok},
        {"/api/v1.0/spool/3", bhttp::status::ok},   // spooled, in memory
        {"/api/v1.0/spool/40", bhttp::status::ok},  // spooled, from its file
    };
    // One kept-alive connection: a body after a head would be read as the next answer.
    Client c(server.port());
    for (const auto& k : cases) {
        c.write(make(bhttp::verb::head, k.target));
        const auto head = c.read_head_answer();
        const auto get = c.send(make(bhttp::verb::get, k.target));
        EXPECT_EQ(head.result(), k.status) << k.target;
        EXPECT_EQ(get.result(), k.status) << k.target;
        EXPECT_TRUE(head.keep_alive()) << k.target;
        for (auto f : {bhttp::field::content_length, bhttp::field::transfer_encoding, bhttp::field::content_type})
            EXPECT_EQ(header(head, f), header(get, f)) << k.target << " " << bhttp::to_string(f);
    }
    EXPECT_EQ(header(c.send(make(bhttp::verb::get, "/api/v1.0/nothing/here")), bhttp::field::content_length), "35");
    EXPECT_EQ(c.send(make(bhttp::verb::get, "/api/v1.0/query?q=last")).body(), "last");
}

TEST(HttpFraming, TheHostIsNamedOnceAndATargetInAbsoluteFormIsServedAsItsPath) {
    TestServer server(http::ServerConfig{}, 1);
    const std::string bad = R"({"error":true,"reason":"Bad Request"})";
    struct Case {
        std::string target;
        std::vector<std::string> hosts;
        unsigned version;
        bhttp::status status;
        std::string body;
    };
    const Case cases[] = {
        {"/api/v1.0/query?q=a", {"127.0.0.1:8080"}, 11, bhttp::status::ok, "a"},
        {"/api/v1.0/query?q=a", {"[::1]"}, 11, bhttp::status::ok, "a"},
        {"/api/v1.0/query?q=a", {}, 11, bhttp::status::bad_request, bad},
        {"/api/v1.0/query?q=a", {"x", "x"}, 11, bhttp::status::bad_request, bad},
        {"/api/v1.0/query?q=a", {"x y"}, 11, bhttp::status::bad_request, bad},
        {"/api/v1.0/query?q=a", {"user@x"}, 11, bhttp::status::bad_request, bad},
        // HTTP/1.0 may leave the host out, but not name two.
        {"/api/v1.0/query?q=a", {}, 10, bhttp::status::ok, "a"},
        {"/api/v1.0/query?q=a", {"x", "y"}, 10, bhttp::status::bad_request, bad},
        {"http://127.0.0.1:8080/api/v1.0/query?q=a%20b", {"x"}, 11, bhttp::status::ok, "a b"},
        {"HTTP://Example.COM/API/V1.0/USERS/MiXeD", {"x"}, 11, bhttp::status::ok,
         "id=MiXeD path=/API/V1.0/USERS/MiXeD"},
        {"https://x/api/v1.0/users?page=2", {"x"}, 11, bhttp::status::ok, "list"},
        {"http://x", {"x"}, 11, bhttp::status::ok, "root"},
        {"http://x?q=1", {"x"}, 11, bhttp::status::ok, "root"},
        {"http://x/nowhere", {"x"}, 11, bhttp::status::not_found, R"({"error":true,"reason":"Not Found"})"},
        {"http://x/api/v1.0/query?q=a", {}, 11, bhttp::status::bad_request, bad},
        {"http://x/api/v1.0/users/%zz", {"x"}, 11, bhttp::status::bad_request, bad},
        {"ftp://x/api/v1.0/users", {"x"}, 11, bhttp::status::bad_request, bad},
        {"http:/api/v1.0/users", {"x"}, 11, bhttp::status::bad_request, bad},
        {"http://u:p@x/api/v1.0/users", {"x"}, 11, bhttp::status::bad_request, bad},
        {"api/v1.0/users", {"x"}, 11, bhttp::status::bad_request, bad},
    };
    for (const auto& k : cases) {
        const std::string what = k.target + " HTTP/" + std::to_string(k.version) + " hosts " + std::to_string(k.hosts.size());
        ClientRequest req{bhttp::verb::get, k.target, k.version};
        for (const auto& h : k.hosts) req.insert(bhttp::field::host, h);
        Client c(server.port());
        const auto res = c.send(req);
        EXPECT_EQ(res.result(), k.status) << what;
        EXPECT_EQ(res.body(), k.body) << what;
        // Refused through the layers, as any other answer: an HTTP/1.1 connection serves on.
        if (k.version == 11) {
            EXPECT_EQ(c.send(make(bhttp::verb::get, "/")).body(), "root") << what;
        }
    }
    // The log shows the path of a target in absolute form.
    EXPECT_TRUE(server.log().contains("GET /API/V1.0/USERS/MiXeD"));
}

TEST(HttpAccept, OutOfDescriptorsPausesAcceptingAndAClosedConnectionMakesRoom) {
    auto cfg = short_deadlines();
    cfg.idle_timeout = milliseconds(30'000);
    cfg.accept_pause = milliseconds(10'000);
    TestServer server(cfg, 1);
    asio::io_context io;
    std::vector<std::unique_ptr<Raw>> clients;
    auto answered = [&](Raw& c) {
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        return c.until_closed(milliseconds(300)).first;
    };
    // Warm up, so that nothing opens a descriptor of its own later.
    clients.push_back(std::make_unique<Raw>(io, server.port()));
    ASSERT_EQ(status_of(answered(*clients.back())), 200);

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // Room for four more connections (two descriptors each, both ends live
    // here) and one more client end, whose server end cannot be had. The
    // limit bounds the descriptors' numbers, so count the free numbers below it.
    std::vector<int> in_use;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) in_use.push_back(std::stoi(e.path().filename()));
    std::erase_if(in_use, [](int fd) { return fcntl(fd, F_GETFD) == -1; });  // the listing's own
    rlimit low = before;
    low.rlim_cur = 0;
    for (int free = 0; free < 2 * 4 + 1; ++low.rlim_cur)
        free += std::find(in_use.begin(), in_use.end(), int(low.rlim_cur)) == in_use.end();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Raw>(io, server.port()));
        EXPECT_EQ(status_of(answered(*clients.back())), 200) << i;
    }
    auto waiting = std::make_unique<Raw>(io, server.port());
    EXPECT_EQ(answered(*waiting), "");  // not accepted
    std::this_thread::sleep_for(milliseconds(1100));
    // A closed connection makes room at once, without waiting out the pause.
    clients.front()->close();
    const auto closed_at = std::chrono::steady_clock::now();
    auto got = waiting->until_closed(milliseconds(5000), "root").first;
    const auto waited = std::chrono::steady_clock::now() - closed_at;
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(status_of(got), 200) << got;
    EXPECT_LT(waited, milliseconds(800));
    // The failure was told, but not over and over.
    const auto told = server.log().count("Too many open files");
    EXPECT_GE(told, 1u);
    EXPECT_LE(told, 2u);
}

namespace {

// What Beast's own serializer writes for `res`.
std::string serialized(const http::Response& res) {
    std::ostringstream out;
    out << res;
    return out.str();
}

TEST(HttpWire, AnswersAreWrittenByteForByteAsTheSerializerWritesThem) {
    std::vector<http::Response> cases;
    cases.push_back(http::json_response(http::status::ok, R"({"id":3})"));
    cases.push_back(http::empty_response(http::status::no_content));
    auto custom = http::text_response(http::status::bad_request, "bad");
    custom.reason("Not As Usual");
    custom.version(10);
    custom.keep_alive(false);
    cases.push_back(custom);
    auto many = http::json_response(http::status::not_found, "");
    many.set("Access-Control-Allow-Origin", "*");
    many.insert(bhttp::field::vary, "Origin");
    many.insert(bhttp::field::vary, "Access-Control-Request-Method");
    many.insert("X-Own-Field", "");
    cases.push_back(many);
    cases.push_back(http::Response{static_cast<http::status>(599), 11});
    for (auto& res : cases) {
        res.prepare_payload();
        EXPECT_EQ(http::render_head(res) + res.body(), serialized(res));
    }
}

}  // namespace
