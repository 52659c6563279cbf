// The role routes against the running service and a real database.
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string R = "/api/v1.0/roles";

// Ids read from JSON are integers, while path segments and SQL parameters are text.
std::string s(std::int64_t v) { return std::to_string(v); }

}  // namespace

// The rows are written by SQL and the routes are then driven through a table of requests whose
// order matters: spare must be updated before it is deleted, and linked must outlive its refused
// delete because a later case reads it again.
TEST(Roles, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    // Has to come before the inserts: with no role stored the list answers 200 and an empty array,
    // not an error.
    auto empty = t.get(R);
    EXPECT_EQ(empty.result_int(), 200);
    EXPECT_EQ(body_json(empty), json::array{});

    auto linked = db.scalar(R"(INSERT INTO "Role" ("name") VALUES ('linked') RETURNING "id")");
    auto spare = db.scalar(R"(INSERT INTO "Role" ("name") VALUES ('spare') RETURNING "id")");
    auto user = db.scalar(R"(INSERT INTO "User" ("userName") VALUES ('u') RETURNING "id")");
    // The link is what sets the two roles apart: linked is refused deletion with 500, while spare,
    // which no user holds, goes with 204 and answers 404 the second time.
    db.query(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2))", {user, linked});
    // Expected only where a write is turned down: the create that reuses the id of linked and the
    // delete of linked.
    const std::string failed = "Something went wrong.";

    run_cases(t, {
                     {verb::get, R + "/abc", "", 400},
                     {verb::get, R + "/99999", "", 500},
                     {verb::get, R + "/" + *linked, "", 200},
                     {verb::post, R, R"({"name":5})", 400},
                     {verb::post, R, R"({"isdepartment":"yes"})", 400},
                     {verb::post, R, "[]", 400},
                     {verb::post, R, "not json", 400},
                     {verb::post, R, "{\"id\":" + *linked + "}", 500, failed},
                     {verb::post, R + "/" + *spare, R"({"name":"no id"})", 400},
                     {verb::post, R + "/" + *spare, R"({"id":"1"})", 400},
                     {verb::post, R + "/" + *spare, R"({"id":99999})", 404},
                     // The path is not read: a word that is no integer still updates.
                     {verb::post, R + "/abc", "{\"id\":" + *spare + ",\"name\":\"spare\"}", 200},
                     {verb::delete_, R + "/abc", "", 404},
                     {verb::delete_, R + "/99999", "", 404},
                     {verb::delete_, R + "/" + *linked, "", 500, failed},
                     {verb::delete_, R + "/" + *spare, "", 204},
                     {verb::delete_, R + "/" + *spare, "", 404},
                     {verb::get, "/API/V1.0/ROLES", "", 200},
                     {verb::get, "/API/V1.0/ROLES/" + *linked, "", 200},
                     {verb::get, "/Api/V1.0/Roles/abc", "", 400},
                     {verb::delete_, "/API/V1.0/ROLES/abc", "", 404},
                 });

    auto gone = db.scalar(R"(INSERT INTO "Role" ("name") VALUES ('gone') RETURNING "id")");
    auto del = t.del(R + "/" + *gone);
    EXPECT_EQ(del.result_int(), 204);
    EXPECT_TRUE(del.body().empty());
    // The refused delete left the role and its link.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("name", ',' ORDER BY "id") FROM "Role")"), "linked");
    // A delete that cascaded to the links would leave 0 here.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "XUserRole")"), "1");
}

TEST(Roles, RecordJsonAndTheReadForm) {
    TestApp t;
    auto db = t.sql();
    // A create: dates are the insert time, a users member links nothing.
    auto c = t.post(R, R"({"name":"Admin","isdepartment":true,"createdate":"2001-02-03T04:05:06Z","createuserid":7,
        "updatedate":"2001-02-03T04:05:06Z","users":[{"id":1}]})");
    ASSERT_EQ(c.result_int(), 200) << c.body();
    auto created = body_json(c).as_object();
    const auto id = created.at("id").as_int64();
    // id, name, description, isdepartment, two dates and two user ids make eight; unset ones are
    // present as null.
    EXPECT_EQ(created.size(), 8u) << json::serialize(created);
    EXPECT_EQ(created.at("name"), "Admin");
    EXPECT_TRUE(created.at("description").is_null());
    EXPECT_EQ(created.at("isdepartment"), true);
    EXPECT_EQ(created.at("createuserid"), 7);
    EXPECT_TRUE(created.at("updateuserid").is_null());
    EXPECT_TRUE(recent(db, created.at("createdate"))) << created.at("createdate");
    EXPECT_EQ(created.at("createdate"), created.at("updatedate"));
    EXPECT_FALSE(created.contains("users"));
    // The row is measured by the database's own clock, so the stored date, too, is shown not to be
    // the 2001 one from the body.
    EXPECT_EQ(db.scalar(R"(SELECT "createDate" > now() - interval '1 minute' FROM "Role" WHERE "id" = $1)", {s(id)}),
              "t");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "XUserRole")"), "0");

    // The list: record JSON without users.
    auto list = body_json(t.get(R)).as_array();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("isdepartment"), true);
    EXPECT_FALSE(list[0].as_object().contains("users"));

    // The read: no isdepartment, absent optional members left out, users loaded.
    auto read = body_json(t.get(R + "/" + s(id))).as_object();
    // The role was stored with isdepartment true and the list shows it, so its absence belongs to
    // the read form alone. An unset updateuserid is dropped too, yet an unset description stays as
    // null.
    EXPECT_FALSE(read.contains("isdepartment"));
    EXPECT_FALSE(read.contains("updateuserid"));
    EXPECT_TRUE(read.at("description").is_null());
    EXPECT_EQ(read.at("createuserid"), 7);
    EXPECT_EQ(read.at("users"), json::array{});

    // A role without name or description still reads, with both null.
    auto bare = db.scalar(R"(INSERT INTO "Role" DEFAULT VALUES RETURNING "id")");
    auto bare_read = body_json(t.get(R + "/" + *bare)).as_object();
    // The whole object is compared, so a date, a user id or isdepartment in the answer would fail
    // the test.
    EXPECT_EQ(bare_read, json::parse("{\"id\":" + *bare + R"(,"name":null,"description":null,"users":[]})"));

    // Users reached through links: whole records without their roles, no password.
    auto u1 = db.scalar(
        R"(INSERT INTO "User" ("userName", "password", "hashpwd") VALUES ('u1', 'Clear-Pw-u1', '$argon2id$x') RETURNING "id")");
    auto u2 = db.scalar(R"(INSERT INTO "User" ("userName") VALUES ('u2') RETURNING "id")");
    // u2 is linked first although u1 was inserted first, so the order expected below is that of
    // the links and not of the users.
    db.query(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2), ($3, $2))", {u2, s(id), u1});
    auto with_users = t.get(R + "/" + s(id));
    auto users = body_json(with_users).at("users").as_array();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].at("username"), "u2");
    EXPECT_EQ(users[1].at("username"), "u1");
    for (auto& u : users) {
        EXPECT_FALSE(u.as_object().contains("roles"));
        EXPECT_FALSE(u.as_object().contains("hashpwd"));
        EXPECT_TRUE(u.at("password").is_null());
        EXPECT_TRUE(u.at("email").is_null());
    }
    // The raw text is searched so that a secret under any member name would be found, not just
    // under the two checked above.
    EXPECT_EQ(with_users.body().find("Clear-Pw-u1"), std::string::npos);
    EXPECT_EQ(with_users.body().find("$argon2"), std::string::npos);
}

TEST(Roles, UpdateTakesTheRoleFromTheBodyAndClearsWhatItLeavesOut) {
    TestApp t;
    auto db = t.sql();
    for (auto body : {R"({"id":5,"name":"Five","description":"d5"})",
                      R"({"id":7,"name":"Seven","description":"d7","isdepartment":true,"createuserid":3,
                          "updateuserid":3})"})
        ASSERT_EQ(t.post(R, body).result_int(), 200);
    // Row 5 is kept whole to show later that the id in the path picked nothing.
    auto before = db.query(R"(SELECT * FROM "Role" WHERE "id" = 5)");

    // Path and body name different roles, 5 and 7, and role 7 is the one that changes. description
    // and isdepartment are left out and become null, createuserid stays 3 despite the 99, and
    // updateuserid becomes -1 despite the 42.
    auto r = t.post(R + "/5", R"({"id":7,"name":"Seventh","createuserid":99,"updateuserid":42,
        "createdate":"2001-02-03T04:05:06Z","users":[{"id":1}]})");
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_EQ(out.at("id"), 7);
    EXPECT_EQ(out.at("name"), "Seventh");
    EXPECT_TRUE(out.at("description").is_null());
    EXPECT_TRUE(out.at("isdepartment").is_null());
    EXPECT_EQ(out.at("createuserid"), 3);
    EXPECT_EQ(out.at("updateuserid"), -1);
    EXPECT_TRUE(recent(db, out.at("updatedate")));
    EXPECT_NE(out.at("createdate"), json::value("2001-02-03T04:05:06Z"));
    EXPECT_FALSE(out.contains("users"));

    // Reads the stored row so that the answer's values are shown to be saved and not just echoed;
    // a createDate within the last minute means that the 2001 date was not taken.
    auto row = db.query(R"(SELECT "name", "description", "isDepartment", "createUserId", "updateUserId",
        "updateDate" >= "createDate", "createDate" > now() - interval '1 minute' FROM "Role" WHERE "id" = 7)");
    EXPECT_EQ(row.at(0), (testing_pg::Row{"Seventh", std::nullopt, std::nullopt, "3", "-1", "t", "t"}));
    EXPECT_EQ(db.query(R"(SELECT * FROM "Role" WHERE "id" = 5)"), before);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "XUserRole")"), "0");
    // Roles created with explicit ids leave the identity alone.
    auto next = t.post(R, R"({"name":"next"})");
    ASSERT_EQ(next.result_int(), 200) << next.body();
    // Ids 5 and 7 came from the bodies and never drew on the sequence, so the first generated id
    // is still 1.
    EXPECT_EQ(body_json(next).at("id"), 1);
}
