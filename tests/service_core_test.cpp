// The service as a whole: greeting, routing, CORS and error answers through
// the configured chain, against a real database.
#include <gtest/gtest.h>

#include <thread>

#include "support/tcp_proxy.hpp"
#include "support/test_app.hpp"

using namespace testing_app;

TEST(ServiceCore, GreetsAtTheRootAndAnswers404Elsewhere) {
    TestApp t;
    auto r = t.get("/");
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r.body(), "Beast Mivora CRUD");
    EXPECT_EQ(r[boost::beast::http::field::content_type], "text/plain; charset=utf-8");

    auto post = t.post("/", "");
    EXPECT_EQ(post.result_int(), 404);
    EXPECT_EQ(body_json(post), boost::json::parse(R"({"error":true,"reason":"Not Found"})"));

    EXPECT_EQ(t.get("/api/v1.0/nothinghere").result_int(), 404);
    EXPECT_EQ(t.get("/API/V1.0/USERS").result_int(), 200);
}

TEST(ServiceCore, CorsLayersShapeAnswersOfHandlersErrorsAndPreflights) {
    TestApp t;
    const Headers origin{{"Origin", "http://client.example"}};
    const std::string outer_headers =
        "Accept, Authorization, Content-Type, Origin, X-Requested-With, User-Agent, Access-Control-Allow-Origin";
    const std::string methods = "GET, POST, PUT, OPTIONS, DELETE, PATCH";

    // A handler's answer: the outer layer's values win, the inner layer's Vary stays.
    auto ok = t.get("/api/v1.0/users", origin);
    EXPECT_EQ(ok.result_int(), 200);
    EXPECT_EQ(ok["Access-Control-Allow-Origin"], "*");
    EXPECT_EQ(ok["Access-Control-Allow-Headers"], outer_headers);
    EXPECT_EQ(ok["Access-Control-Allow-Methods"], methods);
    EXPECT_EQ(ok["Access-Control-Max-Age"], "600");
    EXPECT_EQ(ok["Vary"], "origin");

    // The error layer's answer carries only the outer layer's headers.
    auto missing = t.get("/api/v1.0/nowhere", origin);
    EXPECT_EQ(missing.result_int(), 404);
    EXPECT_EQ(missing["Access-Control-Allow-Origin"], "*");
    EXPECT_EQ(missing.count("Vary"), 0u);

    // A preflight never reaches the router.
    Headers preflight = origin;
    preflight["Access-Control-Request-Method"] = "POST";
    auto pre = t.request(bhttp::verb::options, "/no/such/path", {}, preflight);
    EXPECT_EQ(pre.result_int(), 200);
    EXPECT_TRUE(pre.body().empty());
    EXPECT_EQ(pre["Access-Control-Allow-Headers"], outer_headers);
    EXPECT_EQ(pre["Access-Control-Allow-Methods"], methods);

    // No Origin, no CORS.
    auto plain = t.get("/api/v1.0/users");
    EXPECT_EQ(plain.count("Access-Control-Allow-Origin"), 0u);
    EXPECT_EQ(plain.count("Vary"), 0u);
}

TEST(ServiceCore, RequestsFailWhileTheDatabaseIsDownAndSucceedOnceItIsBack) {
    testing_net::TcpProxy proxy(std::stoi(testing_pg::config_for("postgres").port));
    TestApp t(2, proxy.port());
    auto ok = [&] { return t.get("/api/v1.0/roles").result_int(); };
    // Every loop opens its connection.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(ok(), 200);

    proxy.down();
    for (int i = 0; i < 6; ++i) {
        auto r = t.get("/api/v1.0/roles");
        EXPECT_EQ(r.result_int(), 500);
        EXPECT_EQ(body_json(r), boost::json::parse(R"({"error":true,"reason":"Something went wrong."})"));
    }
    EXPECT_EQ(t.get("/").result_int(), 200);  // the process keeps serving

    proxy.up();
    // A loop that failed to connect waits a little before it tries again.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ok() != 200 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ok(), 200);
    EXPECT_EQ(t.post("/api/v1.0/roles", R"({"name":"after"})").result_int(), 200);
}

namespace {

// The answers to HEAD and then GET `target`, one after the other on one
// connection: a body after the head would be read as the GET's answer.
std::pair<Response, Response> head_then_get(std::uint16_t port, const std::string& target) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    boost::beast::flat_buffer buffer;
    auto answer = [&](bhttp::verb method) {
        bhttp::request<bhttp::empty_body> req{method, target, 11};
        req.set(bhttp::field::host, "127.0.0.1");
        bhttp::write(socket, req);
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(boost::none);
        parser.skip(method == bhttp::verb::head);
        bhttp::read(socket, buffer, parser);
        return parser.release();
    };
    auto head = answer(bhttp::verb::head);
    auto get = answer(bhttp::verb::get);
    EXPECT_EQ(buffer.size(), 0u) << target;
    return {std::move(head), std::move(get)};
}

}  // namespace

TEST(ServiceCore, HeadIsAnsweredWhereverGetIsWithItsStatusAndHeaderFieldsAndNoBody) {
    TestApp t;
    auto db = t.sql();
    // Enough statuses for their list to leave in chunks.
    db.exec(R"(INSERT INTO "Status" ("id", "name") SELECT g, 'Status ' || g FROM generate_series(1, 3000) g)");
    const std::pair<std::string, int> cases[] = {
        {"/", 200},
        {"/api/v1.0/statuses", 200},        // a list in chunks
        {"/api/v1.0/roles", 200},           // a list in one piece
        {"/api/v1.0/statuses/7", 200},      // a record
        {"/api/v1.0/statuses/99999", 500},  // a missing status (its read answers 500)
        {"/api/v1.0/nothinghere", 404},     // no route
    };
    for (const auto& [target, status] : cases) {
        auto [head, get] = head_then_get(t.port(), target);
        EXPECT_EQ(head.result_int(), status) << target;
        EXPECT_EQ(get.result_int(), status) << target;
        EXPECT_TRUE(head.body().empty()) << target;
        for (auto f : {bhttp::field::content_length, bhttp::field::transfer_encoding, bhttp::field::content_type,
                       bhttp::field::connection})
            EXPECT_EQ(head[f], get[f]) << target << " " << f;
    }
    // A list is written whole before it is sent: it leaves with its length.
    auto list = head_then_get(t.port(), "/api/v1.0/statuses").second;
    EXPECT_EQ(list[bhttp::field::content_length], std::to_string(list.body().size()));
}
