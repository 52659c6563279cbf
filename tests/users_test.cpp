// The user routes against the running service and a real database: the
// status of every route, the wire forms, paging of the import, the flat
// inserts, and the password handling (hashes only, never in an answer).
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
namespace json = boost::json;
using verb = http::verb;

const std::string U = "/api/v1.0/users";

// A User.Input with every required member.
json::object input(const std::string& username, const std::string& password) {
    // The roles array is there because it is a required member, even when empty. The names are
    // derived from the username, so a test can tell whose values a row holds: for alice the first
    // name is F-alice.
    return {{"firstname", "F-" + username}, {"lastname", "L-" + username}, {"username", username},
            {"password", password},         {"email", username + "@example.test"}, {"roles", json::array{}}};
}

std::string text(const json::value& v) { return json::serialize(v); }

// Creates the user through the route itself, so the row is stored as the service would store it,
// and returns the id from the answer. The status is checked with EXPECT because ASSERT can only be
// used in functions that return void.
std::int64_t create_user(TestApp& t, const std::string& username, const std::string& password,
                         json::object extra = {}) {
    auto in = input(username, password);
    // Members in extra replace the defaults of the same name and add those that input leaves out,
    // such as isactive or an id of the caller's choice.
    for (auto& kv : extra) in[kv.key()] = kv.value();
    auto r = t.post(U, text(in));
    EXPECT_EQ(r.result_int(), 200) << r.body();
    return body_json(r).at("id").as_int64();
}

std::string s(std::int64_t v) { return std::to_string(v); }

// No member named password carries a value, no hash member exists, and no
// text anywhere looks like a hash or is one of the clear passwords.
void expect_no_secrets(const json::value& v, const std::vector<std::string>& clear = {}) {
    // Walks the value depth first, so nested users and roles are checked like the outermost
    // object. Numbers, booleans and nulls match no branch and end the recursion.
    if (v.is_object()) {
        for (auto& kv : v.as_object()) {
            EXPECT_NE(kv.key(), "hashpwd");
            if (kv.key() == "password") {
                // The member may be present, but only as null. The whole enclosing object is
                // printed on failure, since the value alone would not show which user it belongs
                // to.
                EXPECT_TRUE(kv.value().is_null()) << text(v);
            }
            expect_no_secrets(kv.value(), clear);
        }
    } else if (v.is_array()) {
        for (auto& e : v.as_array()) expect_no_secrets(e, clear);
    } else if (v.is_string()) {
        // The view points into v, which outlives it here. The hash marker is looked for anywhere
        // in the text, while a clear password is compared with the whole text.
        std::string_view sv = v.as_string();
        EXPECT_EQ(sv.find("$argon2"), std::string_view::npos) << sv;
        for (auto& c : clear) EXPECT_NE(sv, c);
    }
}

// With a start position of 0, rfind can only match at the beginning, so this is a prefix test. SQL
// NULL arrives as an empty optional and gives false.
bool is_argon2id(const testing_pg::Value& v) { return v && v->rfind("$argon2id$", 0) == 0; }

// Whether an ISO date-time of an answer lies within a minute of now.
class MemorySink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Returns a copy taken under the base class's mutex, so a test can walk through the lines
    // while the service's threads go on logging.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    // The base class calls this with mutex_ already held. Locking it here again would deadlock, as
    // std::mutex is not recursive. The payload is the message without time or level, and it is
    // copied because it is a view that need not outlive the call.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    // Lines go straight into the vector, so nothing is ever left to flush.
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

}  // namespace

TEST(Users, AnswerEveryStatusOfTheRouteTable) {
    TestApp t;
    auto db = t.sql();
    // Each user has a part: alice is the target of reads and refused writes, linked gets a role
    // and cannot be deleted, and doomed is deleted by one of the cases.
    const auto alice = create_user(t, "alice", "Pw-alice");
    const auto linked = create_user(t, "linked", "Pw-linked");
    const auto doomed = create_user(t, "doomed", "Pw-doomed");
    auto role = db.scalar(R"(INSERT INTO "Role" ("name") VALUES ('r') RETURNING "id")");
    // This link is what makes the delete of linked fail with 500 below, while doomed, which has no
    // link, can be deleted.
    db.query(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2))", {s(linked), role});

    // Three bodies that each differ from a valid one in a single point: a required member missing,
    // a number where text belongs, and an id already in use. The first two are refused as
    // unreadable with 400, the third by the database with 500.
    auto no_roles = input("x", "y");
    no_roles.erase("roles");
    auto bad_type = input("x", "y");
    bad_type["firstname"] = 5;
    auto taken_id = input("x", "y");
    taken_id["id"] = alice;
    const std::string a = "/" + s(alice);
    // The text expected with the 500 answers. It stays general and says nothing of the database
    // error behind it.
    const std::string ok = "Something went wrong.";

    // The order of the rows matters. Deleting doomed must answer 200 the first time and 404 the
    // second, and the rows that read alice need her still there. The id 99999 stands for a user
    // that does not exist, so the tables must stay far below it.
    run_cases(t, {
                     {verb::get, U, "", 200},
                     {verb::get, U + "/abc", "", 400},
                     {verb::get, U + "/1.5", "", 400},
                     {verb::get, U + "/99999", "", 404},
                     {verb::get, U + a, "", 200},
                     {verb::get, U + "/login/alice/Pw-alice", "", 200},
                     {verb::get, U + "/login/alice/wrong", "", 500},
                     {verb::get, U + "/login/nobody/Pw-alice", "", 500},
                     {verb::post, U, "{}", 400},
                     {verb::post, U, "not json", 400},
                     {verb::post, U, text(no_roles), 400},
                     {verb::post, U, text(bad_type), 400},
                     {verb::post, U, text(taken_id), 500, ok},
                     {verb::post, U + "/abc", "{}", 400},
                     {verb::post, U + "/99999", R"({"firstname":"x"})", 404},
                     {verb::post, U + a, "[]", 400},
                     {verb::post, U + a, R"({"firstname":5})", 400},
                     {verb::post, U + "/import", "{}", 400},
                     {verb::post, U + "/import", "[{}]", 400},
                     {verb::post, U + "/import?page=abc", "[]", 400},
                     {verb::post, U + "/import?per=2.5", "[]", 400},
                     {verb::post, U + "/insert", R"({"createuserid":1,"updateuserid":1})", 400},
                     {verb::post, U + "/insert", R"({"id":"7","updateuserid":1})", 400},
                     {verb::post, U + "/insert", R"({"id":"7","createuserid":1})", 400},
                     {verb::post, U + "/insert", R"({"id":7,"createuserid":1,"updateuserid":1})", 400},
                     {verb::post, U + "/in", R"({"firstname":"x"})", 400},
                     {verb::post, U + "/in", R"({"id":"8"})", 400},
                     {verb::post, U + "/in", "{\"id\":" + s(alice) + "}", 500, ok},
                     {verb::delete_, U + "/abc", "", 400},
                     {verb::delete_, U + "/99999", "", 404},
                     {verb::delete_, U + "/" + s(linked), "", 500, ok},
                     {verb::delete_, U + "/" + s(doomed), "", 200},
                     {verb::delete_, U + "/" + s(doomed), "", 404},
                     // Route words match whatever their letter case; parameters stay as given.
                     {verb::get, "/API/V1.0/USERS", "", 200},
                     {verb::get, "/API/V1.0/USERS" + a, "", 200},
                     {verb::get, "/Api/V1.0/Users/ABC", "", 400},
                     {verb::get, "/API/V1.0/USERS/LOGIN/alice/Pw-alice", "", 200},
                     {verb::get, "/API/V1.0/USERS/LOGIN/ALICE/Pw-alice", "", 500},
                     {verb::delete_, "/API/V1.0/USERS/99999", "", 404},
                 });

    // The successful delete answers an empty body; the refused one leaves user and link.
    EXPECT_TRUE(t.del(U + "/" + s(create_user(t, "gone", "p"))).body().empty());
    // A refused delete must undo everything, so both the user and the one link row are looked for.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "User" WHERE "id" = $1)", {s(linked)}), "1");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "XUserRole")"), "1");
    // Nothing but the three users of the set-up was written.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("userName", ',' ORDER BY "id") FROM "User")"), "alice,linked");
    // The body with alice's id carried the first name F-x, and another tried to set the number 5.
    // Her old value shows that neither a create with a taken id nor a refused update touched the
    // row.
    EXPECT_EQ(db.scalar(R"(SELECT "firstName" FROM "User" WHERE "id" = $1)", {s(alice)}), "F-alice");
}

TEST(Users, CreateAnswersTheOutputFormAndStoresOnlyAHash) {
    TestApp t;
    auto db = t.sql();
    auto in = input("bob", "Clear-Pw-bob");
    // A date far in the past, so that the checks for a recent date further down prove the service
    // sets its own and ignores the one in the body.
    in["createdate"] = "2001-02-03T04:05:06Z";
    // One role with a nested users list and one null, to show what becomes of each in the answer:
    // the role loses its users member and gains its other members as null, and the null stays in
    // place.
    in["roles"] = json::array{json::object{{"name", "Reader"}, {"users", json::array{}}}, nullptr};
    auto r = t.post(U, text(in));
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    expect_no_secrets(out, {"Clear-Pw-bob"});

    // Output: the five texts always, absent optional members left out, 0 for absent user ids.
    EXPECT_EQ(out.at("username"), "bob");
    EXPECT_EQ(out.at("email"), "bob@example.test");
    EXPECT_TRUE(out.at("password").is_null());
    EXPECT_FALSE(out.contains("isactive"));
    EXPECT_EQ(out.at("createuserid"), 0);
    EXPECT_EQ(out.at("updateuserid"), 0);
    EXPECT_TRUE(recent(db, out.at("createdate"))) << out.at("createdate");
    // Equal texts mean that both dates come from one reading of the clock, not from two taken one
    // after the other.
    EXPECT_EQ(out.at("createdate"), out.at("updatedate"));
    // The body's roles come back as role records; nothing links them.
    EXPECT_EQ(out.at("roles"), json::parse(R"([{"id":null,"name":"Reader","description":null,"isdepartment":null,
        "createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null}, null])"));
    // The roles in the answer are only an echo of the body: neither a link nor a role record may
    // have been stored.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "XUserRole")"), "0");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Role")"), "0");

    auto row = db.query(R"(SELECT "password", "hashpwd", "createUserId", "updateUserId", "isActive",
        "createDate" > now() - interval '1 minute' FROM "User" WHERE "id" = $1)",
                        {s(out.at("id").as_int64())});
    // The rows below are indexed without a check, so the test has to stop here if the user is not
    // found.
    ASSERT_EQ(row.size(), 1u);
    // The columns in the order of the query: no clear password, a hash in its place, both user ids
    // stored as 0 and not NULL, and an absent active flag kept as NULL. The last column compares
    // with the database's own clock.
    EXPECT_EQ(row[0][0], std::nullopt);
    EXPECT_TRUE(is_argon2id(row[0][1])) << row[0][1].value_or("NULL");
    EXPECT_EQ(row[0][2], "0");
    EXPECT_EQ(row[0][3], "0");
    EXPECT_EQ(row[0][4], std::nullopt);
    EXPECT_EQ(row[0][5], "t");

    // roles may be empty or hold null; given ids and flags are kept.
    auto empty = input("carol", "p");
    empty["isactive"] = false;
    empty["createuserid"] = 7;
    auto r2 = t.post(U, text(empty));
    ASSERT_EQ(r2.result_int(), 200) << r2.body();
    EXPECT_EQ(body_json(r2).at("roles"), json::array{});
    EXPECT_EQ(body_json(r2).at("isactive"), false);
    EXPECT_EQ(body_json(r2).at("createuserid"), 7);
    // The two user ids are independent: giving 7 as the creator leaves the updater at 0.
    EXPECT_EQ(body_json(r2).at("updateuserid"), 0);
    auto nulls = input("dave", "p");
    nulls["roles"] = json::array{nullptr};
    auto r3 = t.post(U, text(nulls));
    ASSERT_EQ(r3.result_int(), 200) << r3.body();
    EXPECT_EQ(body_json(r3).at("roles"), json::array{nullptr});
    // Counts bob, carol and dave, so the two users with short passwords were hashed as well.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "User" WHERE "password" IS NULL AND "hashpwd" LIKE '$argon2id$%')"),
              "3");
}

TEST(Users, ReadAndListWriteRecordJsonWithRoles) {
    TestApp t;
    auto db = t.sql();
    const auto bob = create_user(t, "bob", "Clear-Pw-bob");
    // Written by SQL with nothing but a name, to get a row full of NULLs that the create route
    // would not produce.
    auto bare = db.scalar(R"(INSERT INTO "User" ("userName") VALUES ('bare') RETURNING "id")");
    auto role = db.scalar(
        R"(INSERT INTO "Role" ("name", "isDepartment", "createUserId") VALUES ('Admin', true, 3) RETURNING "id")");
    db.query(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2))", {s(bob), role});

    const std::vector<std::string> keys = {"id",          "firstname",    "lastname",   "username",
                                           "password",    "email",        "isactive",   "createdate",
                                           "createuserid", "updatedate",  "updateuserid", "roles"};
    auto read_bare = t.get(U + "/" + *bare);
    ASSERT_EQ(read_bare.result_int(), 200);
    auto b = body_json(read_bare).as_object();
    // Equal size together with each key being present means exactly these twelve members and no
    // others.
    EXPECT_EQ(b.size(), keys.size()) << text(b);
    for (auto& k : keys) EXPECT_TRUE(b.contains(k)) << k;
    // Reading writes NULL columns as null members. The answer to a create differs: there an absent
    // isactive is left out altogether.
    for (auto k : {"firstname", "lastname", "email", "password", "isactive", "createdate", "updateuserid"})
        EXPECT_TRUE(b.at(k).is_null()) << k;
    EXPECT_EQ(b.at("roles"), json::array{});

    auto read_bob = t.get(U + "/" + s(bob));
    ASSERT_EQ(read_bob.result_int(), 200);
    auto roles = body_json(read_bob).at("roles").as_array();
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(roles[0].at("name"), "Admin");
    EXPECT_EQ(roles[0].at("isdepartment"), true);
    // The nesting stops at the role: it does not list its users in turn.
    EXPECT_FALSE(roles[0].as_object().contains("users"));
    expect_no_secrets(body_json(read_bob), {"Clear-Pw-bob"});

    auto list = t.get(U);
    ASSERT_EQ(list.result_int(), 200);
    auto all = body_json(list).as_array();
    ASSERT_EQ(all.size(), 2u);
    for (auto& u : all) EXPECT_TRUE(u.at("roles").is_array());
    // The list holds bob, created first, and then bare. Each user must get their own roles, so the
    // one link may not show up on the second.
    EXPECT_EQ(all[0].at("roles").as_array().size(), 1u);
    EXPECT_EQ(all[1].at("roles"), json::array{});
    expect_no_secrets(body_json(list), {"Clear-Pw-bob"});
}

TEST(Users, LoginVerifiesTheHashRefusesInactiveUsersAndUpgradesLegacyRows) {
    TestApp t;
    // Added before the test's first request, so that the lines written while creating users are
    // searched at the end too. The debug level lets the statement lines through.
    auto sink = std::make_shared<MemorySink>();
    t.app->log->sinks().push_back(sink);
    t.app->log->set_level(spdlog::level::debug);
    auto db = t.sql();

    const auto alice = create_user(t, "alice", "Clear-Pw-alice");
    // The password is right in the login below, so the 500 can only come from the inactive flag.
    // The next user has the flag set to true and must get in.
    create_user(t, "ina", "Clear-Pw-ina", {{"isactive", false}});
    create_user(t, "act", "Clear-Pw-act", {{"isactive", true}});
    // Two accounts under one name: each logs in with its own password.
    create_user(t, "twin", "Clear-Pw-twin1");
    create_user(t, "twin", "Clear-Pw-twin2");
    // Path words are percent-decoded before the check.
    create_user(t, "esc", "Clear Pw/\xC3\xBC");
    auto role = db.scalar(R"(INSERT INTO "Role" ("name") VALUES ('Admin') RETURNING "id")");
    db.query(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2))", {s(alice), role});
    // A row from an earlier deployment: clear password, no hash.
    auto legacy = db.scalar(
        R"(INSERT INTO "User" ("userName", "password", "isActive") VALUES ('old', 'Clear-Pw-old', true) RETURNING "id")");
    // The last entry is only the beginning of esc's password. It is enough for the log check,
    // which searches for it inside each line.
    const std::vector<std::string> clear = {"Clear-Pw-alice", "Clear-Pw-ina", "Clear-Pw-act", "Clear-Pw-twin1",
                                            "Clear-Pw-twin2", "Clear-Pw-old", "Clear Pw"};

    // Puts both words into the path as they are, so a password with spaces or slashes has to be
    // percent-encoded by the caller.
    auto login = [&](const std::string& user, const std::string& pw) { return t.get(U + "/login/" + user + "/" + pw); };
    auto ok = login("alice", "Clear-Pw-alice");
    ASSERT_EQ(ok.result_int(), 200) << ok.body();
    auto out = body_json(ok).as_object();
    EXPECT_EQ(out.at("id"), alice);
    EXPECT_FALSE(out.contains("isactive"));  // NULL counts as active
    ASSERT_EQ(out.at("roles").as_array().size(), 1u);
    EXPECT_EQ(out.at("roles").at(0).at("name"), "Admin");
    expect_no_secrets(out, clear);

    // An empty password matches no route and gives 404, whereas a wrong one gives 500. The encoded
    // slash %2F belongs to the password and does not split the path. The wrong login for old has
    // to come before the first right one, which changes that row.
    run_cases(t, {
                     {verb::get, U + "/login/alice/Clear-Pw-alicE", "", 500},
                     {verb::get, U + "/login/alice/", "", 404},
                     {verb::get, U + "/login/ina/Clear-Pw-ina", "", 500},
                     {verb::get, U + "/login/act/Clear-Pw-act", "", 200},
                     {verb::get, U + "/login/twin/Clear-Pw-twin1", "", 200},
                     {verb::get, U + "/login/twin/Clear-Pw-twin2", "", 200},
                     {verb::get, U + "/login/twin/Clear-Pw-twin3", "", 500},
                     {verb::get, U + "/login/old/wrong", "", 500},
                     {verb::get, U + "/login/esc/Clear%20Pw%2F%C3%BC", "", 200},
                     {verb::get, U + "/login/esc/Clear%20Pw", "", 500},
                 });
    // The failed match left the legacy row as it was.
    EXPECT_EQ(db.scalar(R"(SELECT "password" FROM "User" WHERE "id" = $1)", {*legacy}), "Clear-Pw-old");

    // The first right login checks against the clear column and replaces it: afterwards the
    // password is NULL and the hash is set, which the query below reads back.
    auto first = login("old", "Clear-Pw-old");
    ASSERT_EQ(first.result_int(), 200) << first.body();
    EXPECT_EQ(body_json(first).at("id").as_int64(), std::stoll(*legacy));
    expect_no_secrets(body_json(first), clear);
    auto row = db.query(R"(SELECT "password", "hashpwd" FROM "User" WHERE "id" = $1)", {*legacy});
    EXPECT_EQ(row.at(0).at(0), std::nullopt);
    EXPECT_TRUE(is_argon2id(row.at(0).at(1)));
    // With the clear column now empty, this login can only succeed through the new hash, and a
    // wrong password must still fail.
    EXPECT_EQ(login("old", "Clear-Pw-old").result_int(), 200);
    EXPECT_EQ(login("old", "wrong").result_int(), 500);
    // Looks at the whole table, so it also covers the users made through the route.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "User" WHERE "password" IS NOT NULL)"), "0");

    // Neither the request log nor the statement log shows a password or a hash.
    auto lines = sink->lines();
    auto logged = [&](std::string_view text) {
        return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.find(text) != std::string::npos; });
    };
    // These two lines prove that both the request log and the statement log reached the sink.
    // Without them the loop below would pass on an empty list. The user name stays readable while
    // the password is masked.
    EXPECT_TRUE(logged("/login/old/********"));
    EXPECT_TRUE(logged("UPDATE \"User\" SET \"hashpwd\""));
    for (auto& l : lines) {
        for (auto& c : clear) EXPECT_EQ(l.find(c), std::string::npos) << l;
        // The password of esc appears percent-encoded in the request path, a form that the search
        // for the decoded text would miss.
        EXPECT_EQ(l.find("Clear%20Pw"), std::string::npos) << l;
        EXPECT_EQ(l.find("$argon2"), std::string::npos) << l;
    }
}

TEST(Users, UpdateCopiesFourFieldsAndClearsTheOthers) {
    TestApp t;
    auto db = t.sql();
    // Both values differ from those in the body sent below, true against false and 4 against 9, so
    // the test can tell a kept value from a copied one.
    const auto id = create_user(t, "erin", "Clear-Pw-erin", {{"isactive", true}, {"createuserid", 4}});
    auto role = db.scalar(R"(INSERT INTO "Role" ("name") VALUES ('Admin') RETURNING "id")");
    db.query(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2))", {s(id), role});

    // Only firstname: lastname, email and the password go; the rest stays.
    auto r = t.post(U + "/" + s(id), R"({"firstname":"Erin","id":777,"username":"other","isactive":false,
        "createuserid":9,"updateuserid":9})");
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    EXPECT_EQ(out.at("id"), id);
    EXPECT_EQ(out.at("firstname"), "Erin");
    EXPECT_TRUE(out.at("lastname").is_null());
    EXPECT_TRUE(out.at("email").is_null());
    EXPECT_TRUE(out.at("password").is_null());
    EXPECT_EQ(out.at("username"), "erin");
    EXPECT_EQ(out.at("isactive"), true);
    EXPECT_EQ(out.at("createuserid"), 4);
    // The updater is not taken from the body either: it stays 0 although 9 was sent.
    EXPECT_EQ(out.at("updateuserid"), 0);
    EXPECT_EQ(out.at("roles").as_array().size(), 1u);
    EXPECT_TRUE(recent(db, out.at("updatedate")));
    auto row = db.query(R"(SELECT "firstName", "lastName", "email", "password", "hashpwd", "userName", "isActive",
        "createUserId", "updateDate" >= "createDate" FROM "User" WHERE "id" = $1)",
                        {s(id)});
    // The columns stand in the order of the query. Both the clear password and the hash are NULL,
    // because an update without a password removes the old one.
    EXPECT_EQ(row.at(0), (testing_pg::Row{"Erin", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "erin", "t",
                                          "4", "t"}));
    // The id 777 in the body must neither rename the user nor create a second one; the id in the
    // path decides.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "User")"), "1");
    // With neither hash nor clear password stored, even the old password no longer logs in.
    EXPECT_EQ(t.get(U + "/login/erin/Clear-Pw-erin").result_int(), 500);

    // A new password is stored as a hash and logs in.
    auto r2 = t.post(U + "/" + s(id), R"({"firstname":"Erin","email":"e@x.test","password":"Clear-Pw-new"})");
    ASSERT_EQ(r2.result_int(), 200) << r2.body();
    expect_no_secrets(body_json(r2), {"Clear-Pw-new"});
    EXPECT_EQ(body_json(r2).at("email"), "e@x.test");
    auto row2 = db.query(R"(SELECT "password", "hashpwd" FROM "User" WHERE "id" = $1)", {s(id)});
    EXPECT_EQ(row2.at(0).at(0), std::nullopt);
    EXPECT_TRUE(is_argon2id(row2.at(0).at(1)));
    EXPECT_EQ(t.get(U + "/login/erin/Clear-Pw-new").result_int(), 200);
}

TEST(Users, ImportAnswersAPageOfOutputs) {
    TestApp t;
    auto db = t.sql();
    // Posts a list and returns the answer's page. The page covers the whole table and not just the
    // list sent, so an empty list stores nothing and serves to look at any page.
    auto page = [&](const std::string& query, const json::array& body) {
        auto r = t.post(U + "/import" + query, text(body));
        EXPECT_EQ(r.result_int(), 200) << query << " " << r.body();
        return body_json(r).as_object();
    };
    // The route word wins over :id, whatever its case.
    auto empty = page("", {});
    EXPECT_EQ(empty.at("items"), json::array{});
    EXPECT_EQ(empty.at("metadata"), json::parse(R"({"page":1,"per":10,"total":0})"));
    EXPECT_EQ(t.post("/API/V1.0/USERS/IMPORT", "[]").result_int(), 200);

    json::array three{input("u1", "Clear-Pw-1"), input("u2", "Clear-Pw-2"), input("u3", "Clear-Pw-3")};
    // Only u2 gets a creator, so its page further down can be told from the others, which answer
    // 0.
    three[1].as_object()["createuserid"] = 5;
    // Zero is raised to 1 for both numbers. All three users are stored, but the page of one shows
    // only u1, while the total counts them all.
    auto first = page("?page=0&per=0", three);
    EXPECT_EQ(first.at("metadata"), json::parse(R"({"page":1,"per":1,"total":3})"));
    ASSERT_EQ(first.at("items").as_array().size(), 1u);
    auto item = first.at("items").at(0).as_object();
    EXPECT_EQ(item.at("username"), "u1");
    EXPECT_EQ(item.at("createuserid"), 0);
    EXPECT_EQ(item.at("roles"), json::array{});
    EXPECT_FALSE(item.contains("isactive"));
    expect_no_secrets(first, {"Clear-Pw-1", "Clear-Pw-2", "Clear-Pw-3"});
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "User" WHERE "password" IS NULL AND "hashpwd" LIKE '$argon2id$%')"),
              "3");

    auto u2 = db.scalar(R"(SELECT "id" FROM "User" WHERE "userName" = 'u2')");
    auto role = db.scalar(R"(INSERT INTO "Role" ("name") VALUES ('Admin') RETURNING "id")");
    db.query(R"(INSERT INTO "XUserRole" ("userId", "roleId") VALUES ($1, $2))", {u2, role});
    // Page 2 with one per page skips (2 - 1) * 1 = 1 user and shows u2, now with the role linked
    // above.
    auto second = page("?page=2&per=1", {});
    ASSERT_EQ(second.at("items").as_array().size(), 1u);
    EXPECT_EQ(second.at("items").at(0).at("username"), "u2");
    EXPECT_EQ(second.at("items").at(0).at("createuserid"), 5);
    EXPECT_EQ(second.at("items").at(0).at("roles").at(0).at("name"), "Admin");

    EXPECT_EQ(page("?page=-4&per=-1", {}).at("metadata"), json::parse(R"({"page":1,"per":1,"total":3})"));
    // Skips (2 - 1) * 2 = 2 of the three users and leaves one. Page 3 skips 4 and is empty, but
    // still answers 200.
    EXPECT_EQ(page("?page=2&per=2", {}).at("items").as_array().size(), 1u);
    EXPECT_EQ(page("?page=3&per=2", {}).at("items"), json::array{});
    EXPECT_EQ(page("?per=1000000000000", {}).at("items").as_array().size(), 3u);
    // A page beyond any 64-bit offset is empty.
    auto far = page("?page=9223372036854775807&per=9223372036854775807", {});
    // The offset would be the largest 64-bit number less one, times that same number, which
    // overflows. The answer must still be an empty page that repeats both numbers unchanged.
    EXPECT_EQ(far.at("items"), json::array{});
    EXPECT_EQ(far.at("metadata").at("page"), INT64_MAX);
    EXPECT_EQ(far.at("metadata").at("per"), INT64_MAX);

    // A user stored without a user name is an item with username null.
    ASSERT_EQ(t.post(U + "/insert", R"({"id":"","createuserid":1,"updateuserid":1})").result_int(), 200);
    // The three imported users come first, so the one just inserted is alone on page 4.
    auto last = page("?page=4&per=1", {});
    ASSERT_EQ(last.at("items").as_array().size(), 1u);
    EXPECT_TRUE(last.at("items").at(0).at("username").is_null());
    EXPECT_EQ(last.at("metadata").at("total"), 4);
}

TEST(Users, ImportStoresEveryUserOrNone) {
    TestApp t;
    auto db = t.sql();
    const auto kept = create_user(t, "kept", "p");

    // Returns a json::value so that the results can stand directly in an array's initializer list.
    // The id replaces the one the database would generate.
    auto with_id = [](const std::string& name, std::int64_t id) {
        auto in = input(name, "Clear-Pw-" + name);
        in["id"] = id;
        return json::value(in);
    };
    // The third element collides with the first: nothing is stored.
    auto dup = t.post(U + "/import", text(json::array{with_id("a", 100), with_id("b", 101), with_id("c", 100)}));
    // The first two elements are valid on their own, so the failure comes only after they could
    // have been written. That makes it a test of the rollback.
    EXPECT_EQ(dup.result_int(), 500);
    EXPECT_EQ(body_json(dup).at("reason"), "Something went wrong.");
    // The third collides with a stored user: nothing is stored either.
    auto taken = t.post(U + "/import", text(json::array{with_id("a", 100), with_id("b", 101), with_id("c", kept)}));
    EXPECT_EQ(taken.result_int(), 500);
    // An element that cannot be read: 400 before anything is written.
    json::array unreadable{with_id("a", 100), with_id("b", 101), json::object{{"username", "c"}}};
    EXPECT_EQ(t.post(U + "/import", text(unreadable)).result_int(), 400);
    // Checked once after all three refused lists: had any of them left a row behind, its name
    // would appear here.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("userName", ',') FROM "User")"), "kept");

    // The same list without the collision is stored whole, in list order.
    auto ok = t.post(U + "/import", text(json::array{with_id("a", 100), with_id("b", 101), input("c", "p")}));
    ASSERT_EQ(ok.result_int(), 200) << ok.body();
    EXPECT_EQ(body_json(ok).at("metadata").at("total"), 4);
    // Sorted by id, not by list position. The user c had no id and gets the next generated one. If
    // kept is 1, the text is kept:1,c:2,a:100,b:101. The refused lists drew no generated ids,
    // which a rollback would not give back.
    EXPECT_EQ(db.scalar(R"(SELECT string_agg("userName" || ':' || "id", ',' ORDER BY "id") FROM "User")"),
              "kept:" + s(kept) + ",c:" + s(kept + 1) + ",a:100,b:101");
    // Generated ids keep clear of the explicit ones, which leave the identity alone.
    EXPECT_EQ(create_user(t, "d", "p"), kept + 2);
}

TEST(Users, InsertRoutesTakeTheClientsIdAndLaterIdsDoNotCollide) {
    TestApp t;
    auto db = t.sql();

    // An id text that is no integer leaves the key to the database; the user
    // name and the active flag of the body are not used.
    auto r = t.post(U + "/insert", R"({"id":"abc","createuserid":1,"updateuserid":2,"username":"ignored",
        "isactive":false,"firstname":"F","password":"Clear-Pw-i"})");
    ASSERT_EQ(r.result_int(), 200) << r.body();
    auto out = body_json(r).as_object();
    // Every generated id further down is counted from this one, so a create or insert added in
    // between would shift the expected numbers.
    const auto generated = out.at("id").as_int64();
    EXPECT_TRUE(out.at("username").is_null());
    // The body said false, yet the user is active, in the answer and in the stored row.
    EXPECT_EQ(out.at("isactive"), true);
    EXPECT_EQ(out.at("createuserid"), 1);
    EXPECT_EQ(out.at("updateuserid"), 2);
    EXPECT_TRUE(out.at("lastname").is_null());
    EXPECT_TRUE(recent(db, out.at("createdate")));
    EXPECT_FALSE(out.contains("roles"));
    expect_no_secrets(out, {"Clear-Pw-i"});
    auto row = db.query(R"(SELECT "userName", "isActive", "password", "hashpwd" FROM "User" WHERE "id" = $1)",
                        {s(generated)});
    EXPECT_EQ(row.at(0).at(0), std::nullopt);
    EXPECT_EQ(row.at(0).at(1), "t");
    EXPECT_EQ(row.at(0).at(2), std::nullopt);
    EXPECT_TRUE(is_argon2id(row.at(0).at(3)));

    // This route takes the id as text: "42" is read as a number and becomes the key. Using it a
    // second time collides and gives 500, without drawing a generated id.
    auto r42 = t.post(U + "/insert", R"({"id":"42","createuserid":1,"updateuserid":1})");
    ASSERT_EQ(r42.result_int(), 200) << r42.body();
    EXPECT_EQ(body_json(r42).at("id"), 42);
    EXPECT_EQ(t.post(U + "/insert", R"({"id":"42","createuserid":1,"updateuserid":1})").result_int(), 500);
    // The identity goes on from where it was.
    EXPECT_EQ(create_user(t, "after42", "p"), generated + 1);
    auto empty = t.post(U + "/insert", R"({"id":"","createuserid":1,"updateuserid":1})");
    // An empty id text is treated like "abc" above: the database picks the key, the next after
    // after42.
    EXPECT_EQ(body_json(empty).at("id"), generated + 2);

    // users/in: a record body with a numeric id.
    auto in = t.post(U + "/in", R"({"id":50,"username":"x","isactive":false,"password":"Clear-Pw-in",
        "email":"in@x.test","roles":[{"id":1}]})");
    ASSERT_EQ(in.result_int(), 200) << in.body();
    auto in_out = body_json(in).as_object();
    EXPECT_EQ(in_out.at("id"), 50);
    EXPECT_TRUE(in_out.at("username").is_null());
    EXPECT_EQ(in_out.at("isactive"), true);
    // The creator was not sent and is null here. The insert route, by contrast, refuses a body
    // without it.
    EXPECT_TRUE(in_out.at("createuserid").is_null());
    EXPECT_EQ(in_out.at("email"), "in@x.test");
    EXPECT_FALSE(in_out.contains("roles"));
    expect_no_secrets(in_out, {"Clear-Pw-in"});
    // The body named role 1, but the route neither links it nor fails because of it.
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "XUserRole")"), "0");
    EXPECT_TRUE(is_argon2id(db.scalar(R"(SELECT "hashpwd" FROM "User" WHERE "id" = 50 AND "password" IS NULL)")));
    // The explicit ids 42 and 50 do not move the identity. If the first generated id was 1,
    // after42 got 2, the empty text 3, and this user gets 4.
    EXPECT_EQ(create_user(t, "after50", "p"), generated + 3);
    EXPECT_EQ(t.post("/API/V1.0/USERS/IN", R"({"id":60})").result_int(), 200);
    EXPECT_EQ(t.post("/API/V1.0/USERS/INSERT", R"({"id":"61","createuserid":1,"updateuserid":1})").result_int(), 200);

    // Every answer about these users is free of passwords and hashes.
    auto list = t.get(U);
    expect_no_secrets(body_json(list), {"Clear-Pw-i", "Clear-Pw-in"});
    // Four users with generated ids and four with the given ids 42, 50, 60 and 61. The refused
    // second 42 adds none.
    EXPECT_EQ(body_json(list).as_array().size(), 8u);
}
