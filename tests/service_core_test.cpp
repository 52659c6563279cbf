// The service as a whole: greeting, routing, CORS and error answers through
// the configured chain, against a real database.
#include <gtest/gtest.h>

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
