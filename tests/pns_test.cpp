// The number ledger against the running service and a real database.
#include <gtest/gtest.h>

#include <set>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string P = "/api/v1.0/pns";

std::string add(testing_pg::SyncConnection& db, std::optional<std::string> number) {
    return *db.scalar(R"(INSERT INTO "PN" ("number") VALUES ($1::bigint) RETURNING "id")", {number});
}

}  // namespace

TEST(Pns, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    auto row = add(db, "5");
    auto spare = add(db, "6");
    const std::string failed = "Something went wrong.";

    run_cases(t, {
                     {verb::get, P, "", 200},
                     {verb::get, P + "/abc", "", 400},
                     {verb::get, P + "/999999", "", 500},
                     {verb::get, P + "/" + row, "", 200},
                     {verb::post, P, R"({"number":"12"})", 400},
                     {verb::post, P, "[]", 400},
                     {verb::post, P, "{\"id\":" + row + ",\"number\":1}", 500, failed},
                     // The id is tested before the body is read.
                     {verb::post, P + "/abc", "not json", 400},
                     {verb::post, P + "/" + row, "not json", 400},
                     {verb::post, P + "/999999", "{}", 404},
                     {verb::delete_, P + "/abc", "", 400},
                     {verb::delete_, P + "/999999", "", 404},
                     {verb::delete_, P + "/" + spare, "", 200},
                     {verb::delete_, P + "/" + spare, "", 404},
                     // Constant words win over :id, in any letter case.
                     {verb::get, P + "/max", "", 200},
                     {verb::get, "/API/V1.0/PNS/MAX", "", 200},
                     {verb::post, P + "/ainsert", R"({"number":"12"})", 400},
                     {verb::post, P + "/ainsert", R"({"id":3})", 400},
                     {verb::post, P + "/ainsert", "{}", 400},
                 });
    auto del = t.del(P + "/" + row);
    EXPECT_EQ(del.result_int(), 200);
    EXPECT_TRUE(del.body().empty());
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PN")"), "0");
}

TEST(Pns, ProposalAndRecording) {
    TestApp t;
    auto db = t.sql();
    // Nothing to propose from an empty ledger, nor from rows without a number.
    EXPECT_EQ(t.get(P + "/max").result_int(), 500);
    add(db, std::nullopt);
    EXPECT_EQ(t.get(P + "/max").result_int(), 500);

    for (auto n : {"5", "9", "7"}) add(db, n);
    const json::value ten = json::parse(R"({"id":null,"number":10})");
    EXPECT_EQ(body_json(t.get(P + "/max")), ten);
    EXPECT_EQ(body_json(t.get(P + "/max")), ten);  // proposing writes nothing
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PN")"), "4");

    // Recording takes only the number; the database picks the key.
    auto rec = t.post(P + "/ainsert", R"({"id":3,"number":12})");
    ASSERT_EQ(rec.result_int(), 200) << rec.body();
    auto stored = body_json(rec).as_object();
    ASSERT_TRUE(stored.at("id").is_int64());
    EXPECT_NE(stored.at("id"), 3);
    EXPECT_EQ(stored.at("number"), 12);
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(db.scalar(R"(SELECT "number" FROM "PN" WHERE "id" = $1)", {json::serialize(stored.at("id"))}), "12");
    EXPECT_EQ(body_json(t.get(P + "/max")).at("number"), 13);

    // The same number twice is two rows; proposals go on from the highest.
    EXPECT_EQ(t.post(P + "/ainsert", R"({"number":12})").result_int(), 200);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PN" WHERE "number" = 12)"), "2");

    // No successor for the largest number: refused, not wrapped round.
    add(db, "9223372036854775807");
    EXPECT_EQ(t.get(P + "/max").result_int(), 500);
}

TEST(Pns, CreateReadUpdateAndList) {
    TestApp t;
    auto db = t.sql();
    // The create keeps the body's id; the next generated id does not collide with it.
    auto c = t.post(P, R"({"id":3,"number":12})");
    ASSERT_EQ(c.result_int(), 200) << c.body();
    EXPECT_EQ(body_json(c), json::parse(R"({"id":3,"number":12})"));
    EXPECT_EQ(t.post(P, R"({"id":3,"number":13})").result_int(), 500);
    // Keys the database chooses later pass it by.
    std::set<std::int64_t> keys{3};
    for (int i = 0; i < 3; ++i) {
        auto r = t.post(P, R"({"number":14})");
        ASSERT_EQ(r.result_int(), 200) << r.body();
        EXPECT_TRUE(keys.insert(body_json(r).at("id").as_int64()).second) << r.body();
    }

    // A row without a number is answered without the member.
    auto bare = body_json(t.post(P, "{}")).as_object();
    ASSERT_EQ(bare.size(), 1u) << json::serialize(bare);
    auto bare_id = std::to_string(bare.at("id").as_int64());
    EXPECT_EQ(body_json(t.get(P + "/" + bare_id)), json::parse("{\"id\":" + bare_id + "}"));

    // The update writes the number only; the row keeps its id.
    auto u = t.post(P + "/3", R"({"id":99,"number":40})");
    ASSERT_EQ(u.result_int(), 200) << u.body();
    EXPECT_EQ(body_json(u), json::parse(R"({"id":3,"number":40})"));
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "PN" WHERE "id" = 99)"), "0");
    EXPECT_EQ(body_json(t.post(P + "/3", "{}")), json::parse(R"({"id":3})"));
    EXPECT_EQ(db.scalar(R"(SELECT "number" FROM "PN" WHERE "id" = 3)"), std::nullopt);

    // The list holds every row (in the order the database keeps them).
    auto all = body_json(t.get(P)).as_array();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_NE(std::find(all.begin(), all.end(), json::parse(R"({"id":3})")), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), json::parse("{\"id\":" + bare_id + "}")), all.end());
}
