// The loop's shared database connection: statements of concurrent requests
// share it, and what one request does wrong never reaches another.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/test_app.hpp"

namespace {

using namespace testing_app;
using verb = http::verb;

const std::string API = "/api/v1.0";

// Users, roles and links with fixed keys and dates, so that answers are
// the same on every run.
void seed_fixed_rows(testing_pg::SyncConnection& db) {
    db.exec(R"(
        INSERT INTO "User" ("id", "firstName", "lastName", "userName", "password", "hashpwd", "email", "isActive",
                            "createDate", "createUserId", "updateDate", "updateUserId")
        OVERRIDING SYSTEM VALUE VALUES
          (1, 'Ada', 'Lovelace', 'ada', NULL, '$argon2id$fake', 'ada@example.com', true,
           '2024-01-02 03:04:05+00', 7, '2024-02-03 04:05:06+00', 8),
          (2, 'Bob', NULL, 'bob', 'legacy', NULL, NULL, NULL, NULL, NULL, NULL, NULL),
          (3, 'Cy', 'Zed', 'cy', NULL, NULL, 'cy@example.com', false,
           '1999-12-31 23:59:59+00', -1, '2000-01-01 00:00:00+00', -1);
        INSERT INTO "Role" ("id", "name", "description", "isDepartment", "createDate", "createUserId", "updateDate",
                            "updateUserId")
        OVERRIDING SYSTEM VALUE VALUES
          (1, 'admin', 'All rights', false, '2023-05-06 07:08:09+00', 1, '2023-05-06 07:08:09+00', 1),
          (2, 'sales', NULL, true, NULL, NULL, NULL, NULL),
          (3, 'idle', 'No one', NULL, NULL, NULL, NULL, NULL);
        INSERT INTO "XUserRole" ("id", "userId", "roleId", "createDate", "createUserId", "updateDate", "updateUserId")
        OVERRIDING SYSTEM VALUE VALUES
          (1, 1, 1, '2024-03-04 05:06:07+00', -1, '2024-03-04 05:06:07+00', -1),
          (2, 1, 2, NULL, NULL, NULL, NULL),
          (3, 2, 2, '2024-03-05 00:00:00+00', 3, NULL, NULL);
    )");
}

}  // namespace

TEST(SharedConnection, ReadsAnswerExactlyAsBefore) {
    TestApp t;
    auto db = t.sql();
    seed_fixed_rows(db);
    struct Expected {
        std::string path;
        int status;
        std::string body;
    };
    const std::vector<Expected> expected = {
        {"/", 200, R"(Beast Mivora CRUD)"},
        {"/api/v1.0/users", 200, R"([{"id":1,"firstname":"Ada","lastname":"Lovelace","username":"ada","password":null,"email":"ada@example.com","isactive":true,"createdate":"2024-01-02T03:04:05Z","createuserid":7,"updatedate":"2024-02-03T04:05:06Z","updateuserid":8,"roles":[{"id":1,"name":"admin","description":"All rights","isdepartment":false,"createdate":"2023-05-06T07:08:09Z","createuserid":1,"updatedate":"2023-05-06T07:08:09Z","updateuserid":1},{"id":2,"name":"sales","description":null,"isdepartment":true,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null}]},{"id":2,"firstname":"Bob","lastname":null,"username":"bob","password":null,"email":null,"isactive":null,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null,"roles":[{"id":2,"name":"sales","description":null,"isdepartment":true,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null}]},{"id":3,"firstname":"Cy","lastname":"Zed","username":"cy","password":null,"email":"cy@example.com","isactive":false,"createdate":"1999-12-31T23:59:59Z","createuserid":-1,"updatedate":"2000-01-01T00:00:00Z","updateuserid":-1,"roles":[]}])"},
        {"/api/v1.0/users/1", 200, R"({"id":1,"firstname":"Ada","lastname":"Lovelace","username":"ada","password":null,"email":"ada@example.com","isactive":true,"createdate":"2024-01-02T03:04:05Z","createuserid":7,"updatedate":"2024-02-03T04:05:06Z","updateuserid":8,"roles":[{"id":1,"name":"admin","description":"All rights","isdepartment":false,"createdate":"2023-05-06T07:08:09Z","createuserid":1,"updatedate":"2023-05-06T07:08:09Z","updateuserid":1},{"id":2,"name":"sales","description":null,"isdepartment":true,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null}]})"},
        {"/api/v1.0/users/3", 200, R"({"id":3,"firstname":"Cy","lastname":"Zed","username":"cy","password":null,"email":"cy@example.com","isactive":false,"createdate":"1999-12-31T23:59:59Z","createuserid":-1,"updatedate":"2000-01-01T00:00:00Z","updateuserid":-1,"roles":[]})"},
        {"/api/v1.0/roles", 200, R"([{"id":1,"name":"admin","description":"All rights","isdepartment":false,"createdate":"2023-05-06T07:08:09Z","createuserid":1,"updatedate":"2023-05-06T07:08:09Z","updateuserid":1},{"id":2,"name":"sales","description":null,"isdepartment":true,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null},{"id":3,"name":"idle","description":"No one","isdepartment":null,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null}])"},
        {"/api/v1.0/roles/1", 200, R"({"id":1,"name":"admin","description":"All rights","createdate":"2023-05-06T07:08:09Z","createuserid":1,"updatedate":"2023-05-06T07:08:09Z","updateuserid":1,"users":[{"id":1,"firstname":"Ada","lastname":"Lovelace","username":"ada","password":null,"email":"ada@example.com","isactive":true,"createdate":"2024-01-02T03:04:05Z","createuserid":7,"updatedate":"2024-02-03T04:05:06Z","updateuserid":8}]})"},
        {"/api/v1.0/roles/3", 200, R"({"id":3,"name":"idle","description":"No one","users":[]})"},
        {"/api/v1.0/xuserroles", 200, R"([{"id":1,"user":{"id":1,"firstname":"Ada","lastname":"Lovelace","username":"ada","password":null,"email":"ada@example.com","isactive":true,"createdate":"2024-01-02T03:04:05Z","createuserid":7,"updatedate":"2024-02-03T04:05:06Z","updateuserid":8},"role":{"id":1,"name":"admin","description":"All rights","isdepartment":false,"createdate":"2023-05-06T07:08:09Z","createuserid":1,"updatedate":"2023-05-06T07:08:09Z","updateuserid":1},"createuserid":-1,"createdate":"2024-03-04T05:06:07Z","updateuserid":-1,"updatedate":"2024-03-04T05:06:07Z"},{"id":2,"user":{"id":1,"firstname":"Ada","lastname":"Lovelace","username":"ada","password":null,"email":"ada@example.com","isactive":true,"createdate":"2024-01-02T03:04:05Z","createuserid":7,"updatedate":"2024-02-03T04:05:06Z","updateuserid":8},"role":{"id":2,"name":"sales","description":null,"isdepartment":true,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null},"createuserid":null,"createdate":null,"updateuserid":null,"updatedate":null},{"id":3,"user":{"id":2,"firstname":"Bob","lastname":null,"username":"bob","password":null,"email":null,"isactive":null,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null},"role":{"id":2,"name":"sales","description":null,"isdepartment":true,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null},"createuserid":3,"createdate":"2024-03-05T00:00:00Z","updateuserid":null,"updatedate":null}])"},
        {"/api/v1.0/xuserroles/1", 200, R"({"id":1,"userid":{"id":1,"firstname":"Ada","lastname":"Lovelace","username":"ada","password":null,"email":"ada@example.com","isactive":true,"createdate":"2024-01-02T03:04:05Z","createuserid":7,"updatedate":"2024-02-03T04:05:06Z","updateuserid":8},"roleid":{"id":1,"name":"admin","description":"All rights","isdepartment":false,"createdate":"2023-05-06T07:08:09Z","createuserid":1,"updatedate":"2023-05-06T07:08:09Z","updateuserid":1},"createdate":"2024-03-04T05:06:07Z","createuserid":-1,"updatedate":"2024-03-04T05:06:07Z","updateuserid":-1})"},
        {"/api/v1.0/xuserroles/3", 200, R"({"id":3,"userid":{"id":2,"firstname":"Bob","lastname":null,"username":"bob","password":null,"email":null,"isactive":null,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null},"roleid":{"id":2,"name":"sales","description":null,"isdepartment":true,"createdate":null,"createuserid":null,"updatedate":null,"updateuserid":null},"createdate":"2024-03-05T00:00:00Z","createuserid":3})"},
        {"/api/v1.0/xuserroles/99", 500, R"({"error":true,"reason":"Internal Server Error"})"},
        {"/api/v1.0/users/99", 404, R"({"error":true,"reason":"Not Found"})"},
        {"/api/v1.0/nothing", 404, R"({"error":true,"reason":"Not Found"})"},
    };
    // Asked one after another, then all at once: the same bytes each time.
    for (auto& e : expected) {
        auto r = t.get(e.path);
        EXPECT_EQ(r.result_int(), e.status) << e.path;
        EXPECT_EQ(r.body(), e.body) << e.path;
    }
    std::vector<std::future<Response>> answers;
    for (int round = 0; round < 4; ++round)
        for (auto& e : expected) answers.push_back(std::async(std::launch::async, [&t, p = e.path] { return t.get(p); }));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        auto& e = expected[i % expected.size()];
        auto r = answers[i].get();
        EXPECT_EQ(r.result_int(), e.status) << e.path;
        EXPECT_EQ(r.body(), e.body) << e.path;
    }
}
