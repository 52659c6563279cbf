// Inputs that once got through: explicit ids, out-of-range dates, NUL
// characters, secrets in the request log, large bodies and bulk hashing, all
// against the running service.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string R = "/api/v1.0/roles";
const std::string U = "/api/v1.0/users";

std::string s(std::int64_t v) { return std::to_string(v); }

std::int64_t create_role(TestApp& t, const std::string& body) {
    auto r = t.post(R, body);
    EXPECT_EQ(r.result_int(), 200) << body << "\n" << r.body();
    return r.result_int() == 200 ? body_json(r).at("id").as_int64() : -1;
}

std::string role_with_id(std::int64_t id) { return "{\"id\":" + s(id) + ",\"name\":\"r" + s(id) + "\"}"; }

}  // namespace

TEST(ExplicitIds, LeaveTheIdentityAloneAndGeneratedIdsSkipThem) {
    TestApp t;
    // An explicit id at the top of the range stops nothing.
    EXPECT_EQ(create_role(t, role_with_id(INT64_MAX)), INT64_MAX);
    EXPECT_EQ(create_role(t, R"({"name":"a"})"), 1);
    EXPECT_EQ(create_role(t, R"({"name":"b"})"), 2);
    // Explicit ids right ahead of the identity are skipped, run by run.
    for (std::int64_t id : {3, 4, 5, 7, 8}) EXPECT_EQ(create_role(t, role_with_id(id)), id);
    EXPECT_EQ(create_role(t, R"({"name":"c"})"), 6);
    EXPECT_EQ(create_role(t, R"({"name":"d"})"), 9);
    // An explicit id below the identity does not move it back.
    EXPECT_EQ(create_role(t, role_with_id(-5)), -5);
    EXPECT_EQ(create_role(t, R"({"name":"e"})"), 10);
    // A taken explicit id is still refused.
    EXPECT_EQ(t.post(R, role_with_id(7)).result_int(), 500);
    EXPECT_EQ(t.sql().scalar(R"(SELECT count(*) FROM "Role")"), "12");
}

TEST(ExplicitIds, AGeneratedIdThatCollidesInsideAnImportDoesNotAbortIt) {
    TestApp t;
    auto user = [](const std::string& name, std::optional<std::int64_t> id) {
        json::object o{{"firstname", "F"}, {"lastname", "L"},          {"username", name},
                       {"password", "pw-" + name}, {"email", name + "@x.test"}, {"roles", json::array{}}};
        if (id) o["id"] = *id;
        return o;
    };
    // The second element's generated id is the first element's explicit one.
    auto r = t.post(U + "/import", json::serialize(json::array{user("a", 1), user("b", std::nullopt),
                                                               user("c", 3), user("d", std::nullopt)}));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    EXPECT_EQ(t.sql().scalar(R"(SELECT string_agg("userName" || ':' || "id", ',' ORDER BY "id") FROM "User")"),
              "a:1,b:2,c:3,d:4");
}

TEST(ExplicitIds, ConcurrentCreatesOfBothKindsNeverFailBecauseOfEachOther) {
    TestApp t(4);
    auto db = t.sql();
    // A long run of explicit ids lies right ahead of the identity.
    db.exec(R"(INSERT INTO "Role" ("id", "name") SELECT g, 'pre' FROM generate_series(1, 200) g)");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 6; ++k) {
        threads.emplace_back([&, k] {
            for (int i = 0; i < 10; ++i) {
                // Half the clients let the database choose, half bring ids of their own.
                std::string body = k % 2 ? R"({"name":"gen"})" : role_with_id(1000 + k * 10 + i);
                if (k == 4 && i == 9) body = role_with_id(INT64_MAX - 1);
                if (t.post(R, body).result_int() != 200) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Role" WHERE "name" = 'gen')"), "30");
    EXPECT_EQ(db.scalar(R"(SELECT min("id") FROM "Role" WHERE "name" = 'gen')"), "201");
    EXPECT_EQ(create_role(t, R"({"name":"after"})"), 231);
}
