// The user-role link routes against the running service and a real database.
#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string X = "/api/v1.0/xuserroles";

// Users with a clear password and a hash, as a check that neither leaks.
std::string add_user(testing_pg::SyncConnection& db, const std::string& name) {
    // User "u" gets the password "Clear-Pw-u", so one search for the shared prefix finds the
    // password of any user made here. The hash starts with "$argon2" for the same purpose.
    return *db.scalar(R"(INSERT INTO "User" ("userName", "firstName", "password", "hashpwd")
        VALUES ($1, 'F', 'Clear-Pw-' || $1, '$argon2id$v=19$fake') RETURNING "id")",
                      {name});
}

// isDepartment is stored as false rather than left null, so the list can be checked for a real
// value.
std::string add_role(testing_pg::SyncConnection& db, const std::string& name) {
    return *db.scalar(R"(INSERT INTO "Role" ("name", "isDepartment") VALUES ($1, false) RETURNING "id")", {name});
}

// Looks for both stored values and for the name of the hash column. The key "password" is not
// searched for, because answers may carry it with a null value.
void expect_no_secrets(const std::string& body) {
    EXPECT_EQ(body.find("Clear-Pw-"), std::string::npos) << body;
    EXPECT_EQ(body.find("$argon2"), std::string::npos) << body;
    EXPECT_EQ(body.find("hashpwd"), std::string::npos) << body;
}

// Users 3 and roles 4 give {"userid":{"id":3},"roleid":{"id":4}}. The last character must stay the
// outer closing brace, since the update test cuts it off to append more fields.
std::string link_body(const std::string& user, const std::string& role) {
    return "{\"userid\":{\"id\":" + user + "},\"roleid\":{\"id\":" + role + "}}";
}

}  // namespace

// Runs one table of requests against a single small set of rows, then checks in the database that
// just the intended link went away.
TEST(XUserRoles, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    auto u = add_user(db, "u");
    // Has no links, so deleting by this user must succeed with nothing to delete.
    auto lonely = add_user(db, "lonely");
    auto r = add_role(db, "r");
    // This link must survive the whole table: the reads need it, and it is what keeps the user and
    // role from being deleted at the end.
    auto link = *db.scalar(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2) RETURNING "id")", {u, r});
    // A second link of the same pair, there to be deleted once with 200 and then again with 404.
    auto doomed = *db.scalar(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2) RETURNING "id")", {u, r});
    const std::string failed = "Something went wrong.";

    // The order matters for the repeated delete and for the last two cases, which need a link
    // still in place. A non-numeric id expects 400 on the link routes but 404 under byuser, and
    // the upper-case paths expect the same split, so they reach the same two routes. A well-formed
    // id of a missing user or role expects 500 on both add and update.
    run_cases(t, {
                     {verb::get, X, "", 200},
                     {verb::get, X + "/abc", "", 400},
                     {verb::get, X + "/99999", "", 500},
                     {verb::get, X + "/" + link, "", 200},
                     {verb::post, X + "/add/abc/" + r, "", 400},
                     {verb::post, X + "/add/" + u + "/abc", "", 400},
                     {verb::post, X + "/add/99999/" + r, "", 500, failed},
                     {verb::post, X + "/add/" + u + "/99999", "", 500, failed},
                     {verb::post, X + "/abc", link_body(u, r), 400},
                     {verb::post, X + "/99999", link_body(u, r), 404},
                     {verb::post, X + "/" + link, "{\"userid\":{\"id\":" + u + "}}", 400},
                     {verb::post, X + "/" + link, "{\"roleid\":{\"id\":" + r + "}}", 400},
                     {verb::post, X + "/" + link, "{\"userid\":" + u + ",\"roleid\":{\"id\":" + r + "}}", 400},
                     {verb::post, X + "/" + link, "{\"userid\":{},\"roleid\":{\"id\":" + r + "}}", 400},
                     {verb::post, X + "/" + link, "{\"userid\":{\"id\":" + u + "},\"roleid\":{\"id\":null}}", 400},
                     {verb::post, X + "/" + link, "{\"userid\":{\"id\":\"1\"},\"roleid\":{\"id\":" + r + "}}", 400},
                     {verb::post, X + "/" + link, link_body("99999", r), 500, failed},
                     {verb::post, X + "/" + link, link_body(u, r) + "x", 400},
                     {verb::delete_, X + "/abc", "", 400},
                     {verb::delete_, X + "/99999", "", 404},
                     {verb::delete_, X + "/" + doomed, "", 200},
                     {verb::delete_, X + "/" + doomed, "", 404},
                     {verb::delete_, X + "/byuser/abc", "", 404},
                     {verb::delete_, X + "/byuser/" + lonely, "", 200},
                     {verb::delete_, "/API/V1.0/XUSERROLES/BYUSER/abc", "", 404},
                     {verb::delete_, "/API/V1.0/XUSERROLES/abc", "", 400},
                     {verb::get, "/API/V1.0/XUSERROLES/" + link, "", 200},
                     // The users and roles that links still point at stay.
                     {verb::delete_, "/api/v1.0/users/" + u, "", 500, failed},
                     {verb::delete_, "/api/v1.0/roles/" + r, "", 500, failed},
                 });

    // One row with its first ids shows that the failed adds inserted nothing and the failed
    // updates changed nothing. No ordering is needed in string_agg, as a second row would already
    // break the match.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("id"::text || ':' || "userId" || ':' || "roleId", ',') FROM "XUserRole")"),
              link + ":" + u + ":" + r);
    // Both u and lonely remain, so neither the byuser delete nor the refused user delete removed a
    // user.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "User")"), "2");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Role")"), "1");
    // With no links to delete, byuser still answers a JSON array, whereas deleting a single link
    // below answers an empty body.
    auto empty = t.del(X + "/byuser/" + lonely);
    EXPECT_EQ(body_json(empty), json::array{});
    // The table has used up its spare link, so a fresh one is made to look at the body of a
    // successful delete.
    auto again = *db.scalar(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2) RETURNING "id")", {u, r});
    auto del = t.del(X + "/" + again);
    EXPECT_EQ(del.result_int(), 200);
    EXPECT_TRUE(del.body().empty());
}

// Follows the same links through add, list, read and byuser, as each route presents the parents
// differently: bare ids, full records under user and role, full records under userid and roleid,
// then bare ids again.
TEST(XUserRoles, AddListReadAndByuserAnswerTheirOwnShapes) {
    TestApp t;
    auto db = t.sql();
    auto u = add_user(db, "u");
    auto other = add_user(db, "other");
    auto r = add_role(db, "r");

    // The same pair twice: two links.
    auto first = t.post(X + "/add/" + u + "/" + r);
    auto second = t.post(X + "/add/" + u + "/" + r);
    // The checks stop here on failure, because everything below parses these two bodies.
    ASSERT_EQ(first.result_int(), 200) << first.body();
    ASSERT_EQ(second.result_int(), 200) << second.body();
    auto a = body_json(first).as_object();
    EXPECT_NE(a.at("id"), body_json(second).at("id"));
    // Compared as a whole object, so any field beside the id would fail the test.
    EXPECT_EQ(a.at("user"), json::parse("{\"id\":" + u + "}"));
    EXPECT_EQ(a.at("role"), json::parse("{\"id\":" + r + "}"));
    EXPECT_EQ(a.at("createuserid"), -1);
    EXPECT_EQ(a.at("updateuserid"), -1);
    EXPECT_TRUE(recent(db, a.at("createdate")));
    // Equal dates mean a new link carries one timestamp in both fields; the query below expects
    // the same of the stored rows.
    EXPECT_EQ(a.at("createdate"), a.at("updatedate"));
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "XUserRole" WHERE "userId" = $1 AND "roleId" = $2
        AND "createUserId" = -1 AND "updateUserId" = -1 AND "createDate" = "updateDate")",
                        {u, r}),
              "2");
    // A link of another user with the same role. It brings the list to three and must outlive the
    // byuser delete, which would remove it if it matched on role.
    ASSERT_EQ(t.post(X + "/add/" + other + "/" + r).result_int(), 200);

    // The list: whole user and role under user and role, without their own lists.
    auto list = t.get(X);
    expect_no_secrets(list.body());
    auto links = body_json(list).as_array();
    ASSERT_EQ(links.size(), 3u);
    // Relies on the list giving one of u's links first.
    auto& l0 = links[0].as_object();
    EXPECT_EQ(l0.at("user").at("username"), "u");
    // The key is present with null although a password is stored, while the lists of roles and
    // users are missing altogether.
    EXPECT_TRUE(l0.at("user").at("password").is_null());
    EXPECT_FALSE(l0.at("user").as_object().contains("roles"));
    EXPECT_EQ(l0.at("role").at("name"), "r");
    EXPECT_EQ(l0.at("role").at("isdepartment"), false);
    EXPECT_FALSE(l0.at("role").as_object().contains("users"));
    // The list and the single read must not mix their keys: userid is absent here, user and role
    // are absent in the read below.
    EXPECT_FALSE(l0.contains("userid"));

    // The read: the same records under userid and roleid.
    auto read = t.get(X + "/" + std::to_string(a.at("id").as_int64()));
    expect_no_secrets(read.body());
    auto o = body_json(read).as_object();
    EXPECT_FALSE(o.contains("user"));
    EXPECT_FALSE(o.contains("role"));
    EXPECT_EQ(o.at("userid").at("username"), "u");
    EXPECT_TRUE(o.at("userid").at("password").is_null());
    EXPECT_FALSE(o.at("userid").as_object().contains("roles"));
    EXPECT_EQ(o.at("roleid").at("name"), "r");
    EXPECT_FALSE(o.at("roleid").as_object().contains("users"));
    EXPECT_EQ(o.at("createuserid"), -1);

    // byuser: the deleted links, parents as ids only; the other user's link stays.
    auto gone = t.del(X + "/byuser/" + u);
    ASSERT_EQ(gone.result_int(), 200) << gone.body();
    auto deleted = body_json(gone).as_array();
    // Guards the access to the first element. Two is the number of links made for u; the third
    // belongs to the other user.
    ASSERT_EQ(deleted.size(), 2u);
    // The deleted links come back with the one made first in front.
    EXPECT_EQ(deleted[0].at("id"), a.at("id"));
    for (auto& d : deleted) {
        EXPECT_EQ(d.at("user"), json::parse("{\"id\":" + u + "}"));
        EXPECT_EQ(d.at("role"), json::parse("{\"id\":" + r + "}"));
        EXPECT_EQ(d.at("createuserid"), -1);
    }
    // A single id without a comma means exactly one link is left, the other user's.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("userId"::text, ',') FROM "XUserRole")"), other);
    // Without links the user can go.
    EXPECT_EQ(t.del("/api/v1.0/users/" + u).result_int(), 200);
}

// Updates one link twice with different fields left out, to show that each update replaces the
// audit values instead of merging them with the stored ones.
TEST(XUserRoles, UpdateRewritesParentsAndAuditAsTheBodyGivesThem) {
    TestApp t;
    auto db = t.sql();
    auto u = add_user(db, "u");
    auto u2 = add_user(db, "u2");
    auto r = add_role(db, "r");
    auto r2 = add_role(db, "r2");
    // Made through the add route, so it starts with createuserid -1 and a createdate, and the
    // clearing done by the first update is visible.
    auto made = t.post(X + "/add/" + u + "/" + r);
    const auto id = std::to_string(body_json(made).at("id").as_int64());

    // No createuserid or createdate: both are cleared. updatedate is the time
    // of the update whatever the body says; a password in the body is never echoed.
    auto up = t.post(X + "/" + id, "{\"userid\":{\"id\":" + u2 + ",\"password\":\"Clear-Pw-echo\"},\"roleid\":{\"id\":" +
                                       r2 + "},\"updateuserid\":5,\"updatedate\":\"2001-02-03T04:05:06Z\"}");
    ASSERT_EQ(up.result_int(), 200) << up.body();
    expect_no_secrets(up.body());
    auto o = body_json(up).as_object();
    EXPECT_EQ(o.at("id").as_int64(), std::stoll(id));
    EXPECT_EQ(o.at("userid").at("id").as_int64(), std::stoll(u2));
    // The stored user u2 has a name, so null shows that the answer is built from the body, which
    // gave just an id and a password.
    EXPECT_TRUE(o.at("userid").at("username").is_null());
    EXPECT_TRUE(o.at("userid").at("password").is_null());
    EXPECT_FALSE(o.at("userid").as_object().contains("roles"));
    // The body sent nothing but the role's id; the other fields are present as nulls, and the
    // exact comparison also rules out a users list.
    EXPECT_EQ(o.at("roleid"), json::parse("{\"id\":" + r2 + R"(,"name":null,"description":null,"isdepartment":null,
        "createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null})"));
    EXPECT_FALSE(o.contains("createuserid"));
    EXPECT_FALSE(o.contains("createdate"));
    EXPECT_EQ(o.at("updateuserid"), 5);
    // The body asked for a date in 2001, which could not count as recent.
    EXPECT_TRUE(recent(db, o.at("updatedate")));

    // The age check is done in SQL against the database's own clock, and its boolean comes back as
    // the text "t".
    auto row = db.query(R"(SELECT "userId", "roleId", "createUserId", "createDate", "updateUserId",
        "updateDate" > now() - interval '1 minute' FROM "XUserRole" WHERE "id" = $1)",
                        {id});
    // Both create columns are null in the row itself, not just missing from the answer. The
    // parentheses around the expected row keep the macro from splitting its commas into arguments.
    EXPECT_EQ(row.at(0), (testing_pg::Row{u2, r2, std::nullopt, std::nullopt, "5", "t"}));

    // A body that gives createuserid and createdate stores them as given.
    auto back = t.post(X + "/" + id, link_body(u, r).substr(0, link_body(u, r).size() - 1) +
                                         R"(,"createuserid":8,"createdate":"2001-02-03T04:05:06Z"})");
    ASSERT_EQ(back.result_int(), 200) << back.body();
    EXPECT_EQ(body_json(back).at("createuserid"), 8);
    EXPECT_EQ(body_json(back).at("createdate"), "2001-02-03T04:05:06Z");
    // The first update stored 5 here; this body leaves the field out, so it is cleared again.
    EXPECT_FALSE(body_json(back).as_object().contains("updateuserid"));
    // No WHERE is needed, as the test has a single link. A null createUserId would turn the whole
    // concatenation null and fail the comparison.
    EXPECT_EQ(db.scalar(R"(SELECT "userId" || ':' || "roleId" || ':' || "createUserId" FROM "XUserRole")"),
              u + ":" + r + ":8");
}
