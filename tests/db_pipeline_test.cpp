// The loop's shared database connection: statements of concurrent requests
// share it, and what one request does wrong never reaches another. Then the
// database's faults: a statement that never ends, a database that goes
// silent, one that refuses connections, one that ends the service's
// connections (busy or idle), and a connection cut right after a commit.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "support/design_fixture.hpp"
#include "support/part_rows.hpp"
#include "support/tcp_proxy.hpp"
#include "support/test_app.hpp"

namespace {

using namespace testing_app;
using verb = http::verb;
namespace json = boost::json;
using boost::asio::awaitable;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

namespace {

// What became of one statement: its first value, "unknown" for a write whose
// outcome is unknown, or "failed <SQLSTATE>".
using Outcome = std::shared_ptr<std::string>;

awaitable<void> run_one(db::Executor& db, std::string sql, db::Params params, Outcome out) {
    try {
        auto r = co_await db.exec(std::move(sql), std::move(params));
        *out = r.rows() ? (r.get(0, 0) ? r.get(0, 0) : "NULL") : "no rows";
    } catch (const db::OutcomeUnknown&) {
        *out = "unknown";
    } catch (const db::DbError& e) {
        *out = "failed " + e.sqlstate;
    }
}

// Starts the statement now, on the loop of `io`, alongside everything else started in this turn.
Outcome start(boost::asio::io_context& io, db::Executor& db, std::string sql, db::Params params = {}) {
    auto out = std::make_shared<std::string>("pending");
    boost::asio::co_spawn(io, run_one(db, std::move(sql), std::move(params), out), boost::asio::detached);
    return out;
}

void run_until(boost::asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto until = Clock::now() + limit;
    io.restart();
    while (!done() && Clock::now() < until) {
        io.run_for(10ms);
        io.restart();
    }
}

}  // namespace

TEST(SharedConnection, AFailingStatementFailsOnlyItsOwnRequest) {
    testing_pg::TempDatabase database;
    database.connect().exec("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1)");
    boost::asio::io_context io;
    db::Pool pool(io, database.config(), testing_pg::quiet_logger());
    testing_pg::block_on(io, pool.open());

    // Reads, failing reads and writes, one of them a duplicate key, all sent
    // in the same batch on the one connection.
    std::vector<std::pair<Outcome, std::string>> expected;
    for (int i = 0; i < 40; ++i) {
        auto n = std::to_string(i);
        if (i % 10 == 3) {
            expected.emplace_back(start(io, pool, "SELECT $1::int", db::Params{}.reading().add("x" + n)), "failed 22P02");
        } else if (i % 10 == 5) {
            auto key = i == 15 ? std::string("1") : std::to_string(100 + i);
            expected.emplace_back(start(io, pool, "INSERT INTO t VALUES ($1::int) RETURNING id", db::Params{}.add(key)),
                                  i == 15 ? "failed 23505" : key);
        } else {
            expected.emplace_back(start(io, pool, "SELECT $1::int + 1", db::Params{}.reading().add(n)),
                                  std::to_string(i + 1));
        }
    }
    run_until(io, [&] {
        for (auto& [out, want] : expected)
            if (*out == "pending") return false;
        return true;
    });
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(*expected[i].first, expected[i].second) << i;
    EXPECT_EQ(database.connect().scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM t"), "1,105,125,135");
}

TEST(SharedConnection, ADuplicateKeyAnswers500WhileConcurrentRequestsAnswerAsAlone) {
    TestApp t(1);
    auto db = t.sql();
    seed_fixed_rows(db);
    db.exec(R"(SELECT setval(pg_get_serial_sequence('"Role"', 'id'), 10))");
    const auto role1 = t.get(API + "/roles/1").body();
    std::vector<std::future<Response>> reads, dups, creates;
    for (int i = 0; i < 30; ++i) {
        reads.push_back(std::async(std::launch::async, [&t] { return t.get(API + "/roles/1"); }));
        if (i % 6 == 0)
            dups.push_back(std::async(std::launch::async, [&t] { return t.post(API + "/roles", R"({"id":2,"name":"again"})"); }));
        if (i % 6 == 3)
            creates.push_back(std::async(std::launch::async, [&t, i] {
                return t.post(API + "/roles", R"({"name":"new )" + std::to_string(i) + R"("})");
            }));
    }
    for (auto& r : reads) {
        auto a = r.get();
        EXPECT_EQ(a.result_int(), 200);
        EXPECT_EQ(a.body(), role1);
    }
    for (auto& r : dups) EXPECT_EQ(r.get().result_int(), 500);
    for (auto& r : creates) EXPECT_EQ(r.get().result_int(), 200);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Role" WHERE "name" LIKE 'new %')"), "5");
    EXPECT_EQ(db.scalar(R"(SELECT "name" FROM "Role" WHERE "id" = 2)"), "sales");
}

TEST(SharedConnection, AFailedTransactionIsUndoneWhileReadsOnTheSameLoopGoOn) {
    TestApp t(1);
    auto db = t.sql();
    seed_fixed_rows(db);
    const auto users = t.get(API + "/users").body();
    auto user = [](int id, const std::string& name) {
        return R"({"id":)" + std::to_string(id) + R"(,"firstname":"f","lastname":"l","username":")" + name +
               R"(","password":"pw","email":"e","roles":[]})";
    };
    // The second element repeats the first one's key: the import fails half-way.
    auto import = std::async(std::launch::async, [&] {
        return t.post(API + "/users/import", "[" + user(500, "a") + "," + user(501, "b") + "," + user(500, "c") + "]");
    });
    std::vector<std::future<Response>> reads;
    for (int i = 0; i < 20; ++i) reads.push_back(std::async(std::launch::async, [&t] { return t.get(API + "/users"); }));
    EXPECT_EQ(import.get().result_int(), 500);
    for (auto& r : reads) {
        auto a = r.get();
        EXPECT_EQ(a.result_int(), 200);
        EXPECT_EQ(a.body(), users);
    }
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "User" WHERE "id" >= 500)"), "0");
    EXPECT_EQ(t.get(API + "/users").body(), users);
}

TEST(SharedConnection, ACutConnectionSendsItsReadsAgainAndLeavesItsWritesUnknown) {
    testing_pg::TempDatabase database;
    boost::asio::io_context io;
    db::Pool pool(io, database.config(), testing_pg::quiet_logger());
    auto pid = testing_pg::block_on(io, [](db::Pool& pool) -> awaitable<std::string> {
        auto r = co_await pool.exec("SELECT pg_backend_pid()::text");
        co_return std::string(r.get(0, 0));
    }(pool));
    std::vector<Outcome> queued{start(io, pool, "SELECT pg_sleep(2)::text")};
    for (int i = 0; i < 5; ++i) queued.push_back(start(io, pool, "SELECT $1::int", db::Params{}.reading().add("7")));
    queued.push_back(start(io, pool, "SELECT 1"));
    run_until(io, [] { return false; }, 100ms);  // all of them sent
    database.connect().query("SELECT pg_terminate_backend($1::int)", {pid});
    run_until(io, [&] {
        for (auto& q : queued)
            if (*q == "pending") return false;
        return true;
    });
    // The reads answer from a new connection; what may have written is
    // neither sent again nor said to have failed.
    EXPECT_EQ(*queued.front(), "unknown");
    for (std::size_t i = 1; i + 1 < queued.size(); ++i) EXPECT_EQ(*queued[i], "7");
    EXPECT_EQ(*queued.back(), "unknown");
    auto next = start(io, pool, "SELECT pg_backend_pid()::text");
    run_until(io, [&] { return *next != "pending"; });
    EXPECT_NE(*next, pid);
    EXPECT_EQ(next->find("failed"), std::string::npos) << *next;
}

TEST(SharedConnection, APreparedStatementStillAnswersAfterItsTableChanged) {
    TestApp t(1);
    auto db = t.sql();
    seed_fixed_rows(db);
    const auto role = t.get(API + "/roles/1").body();
    const auto roles = t.get(API + "/roles").body();
    // A migration changes the type of a column that the prepared reads return.
    db.exec(R"(ALTER TABLE "Role" ALTER COLUMN "description" TYPE varchar(300))");
    db.exec(R"(ALTER TABLE "User" ADD COLUMN "nickname" TEXT)");
    for (int i = 0; i < 2; ++i) {
        auto a = t.get(API + "/roles/1");
        EXPECT_EQ(a.result_int(), 200);
        EXPECT_EQ(a.body(), role);
        EXPECT_EQ(t.get(API + "/roles").body(), roles);
    }
}

TEST(SharedConnection, AFullStatementCacheFreesTheLeastRecentlyUsed) {
    testing_pg::TempDatabase database;
    auto cfg = database.config();
    cfg.prepared_statements = 3;
    boost::asio::io_context io;
    db::Pool pool(io, cfg, testing_pg::quiet_logger());
    std::vector<std::pair<Outcome, std::string>> expected;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 30; ++i) {
            auto k = std::to_string(i % 7);
            expected.emplace_back(start(io, pool, "SELECT $1::int + " + k, db::Params{}.reading().add("100")),
                                  std::to_string(100 + i % 7));
        }
        run_until(io, [&] {
            for (auto& [out, want] : expected)
                if (*out == "pending") return false;
            return true;
        });
    }
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(*expected[i].first, expected[i].second) << i;
    // Asked twice: the first time the count itself pushes one out, but only after it ran.
    Outcome held;
    for (int i = 0; i < 2; ++i) {
        held = start(io, pool, "SELECT count(*)::text FROM pg_prepared_statements");
        run_until(io, [&] { return *held != "pending"; });
    }
    EXPECT_EQ(*held, "3");
}

TEST(SharedConnection, AStatementSkippedByAnotherFailureNeverRunsInsideATransaction) {
    testing_pg::TempDatabase database;
    database.connect().exec("CREATE TABLE t (id int PRIMARY KEY)");
    boost::asio::io_context io;
    db::Pool pool(io, database.config(), testing_pg::quiet_logger());
    // Both reads are prepared already, so that they share one group below.
    auto warm = start(io, pool, "SELECT $1::int", db::Params{}.reading().add("1"));
    run_until(io, [&] { return *warm != "pending"; });
    ASSERT_EQ(*warm, "1");

    // The first read fails and the second is skipped; meanwhile a transaction
    // takes the connection. Were the skipped read sent again, it would run
    // (and fail) inside the transaction.
    auto first = start(io, pool, "SELECT $1::int", db::Params{}.reading().add("x"));
    auto second = start(io, pool, "SELECT $1::int", db::Params{}.reading().add("y"));
    auto committed = std::make_shared<std::string>("pending");
    boost::asio::co_spawn(
        io,
        [](db::Pool& pool, std::shared_ptr<std::string> out) -> awaitable<void> {
            try {
                co_await db::transaction(pool, [](db::Connection& conn) -> awaitable<void> {
                    co_await conn.exec("INSERT INTO t VALUES (1)");
                    co_await conn.exec("INSERT INTO t VALUES (2)");
                });
                *out = "committed";
            } catch (const db::DbError& e) {
                *out = std::string("failed: ") + e.what();
            }
        }(pool, committed),
        boost::asio::detached);
    run_until(io, [&] { return *first != "pending" && *second != "pending" && *committed != "pending"; });
    EXPECT_EQ(*first, "failed 22P02");
    EXPECT_EQ(second->substr(0, 6), "failed");
    EXPECT_EQ(*committed, "committed");
    EXPECT_EQ(database.connect().scalar("SELECT count(*) FROM t"), "2");
}

// --- database faults -----------------------------------------------------

TEST(DatabaseFaults, AStatementPastItsTimeLimitIsCancelledAndTheConnectionReplaced) {
    testing_pg::TempDatabase database;
    auto cfg = database.config();
    cfg.statement_timeout = 300ms;
    boost::asio::io_context io;
    db::Pool pool(io, cfg, testing_pg::quiet_logger());
    auto started = Clock::now();
    // Reads, yet not sent again: their connection was dropped for the time
    // limit, not lost.
    auto slow = start(io, pool, "SELECT pg_sleep(20)::text || 'marker-sleep'", db::Params{}.reading());
    auto behind = start(io, pool, "SELECT 1", db::Params{}.reading());
    run_until(io, [&] { return *slow != "pending" && *behind != "pending"; });
    EXPECT_LT(Clock::now() - started, 3s);
    EXPECT_EQ(slow->substr(0, 6), "failed");
    EXPECT_EQ(behind->substr(0, 6), "failed");
    // The server stops the statement too.
    // Only this database's sessions: the same test may run alongside.
    auto admin = database.connect();
    const std::string sleeping = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                 "query LIKE '%marker' || '-sleep%'";
    auto until = Clock::now() + 5s;
    while (admin.scalar(sleeping) != "0" && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(admin.scalar(sleeping), "0");
    auto next = start(io, pool, "SELECT 2");
    run_until(io, [&] { return *next != "pending"; });
    EXPECT_EQ(*next, "2");
}

TEST(DatabaseFaults, ASilentDatabaseAnswers500WithinTheTimeLimitAndANewConnectionServesAfterwards) {
    testing_net::TcpProxy proxy(std::stoi(testing_pg::config_for("postgres").port));
    TestApp t(1, proxy.port(), [](db::ConnectionConfig& c) { c.statement_timeout = 300ms; });
    ASSERT_EQ(t.get(API + "/roles").result_int(), 200);
    proxy.drop();
    auto started = Clock::now();
    auto r = t.get(API + "/roles");
    EXPECT_EQ(r.result_int(), 500);
    EXPECT_LT(Clock::now() - started, 3s);
    proxy.up();
    EXPECT_EQ(t.get(API + "/roles").result_int(), 200);
}

TEST(DatabaseFaults, ARefusingDatabaseIsRetriedWithBackOffAndRequestsFailAtOnce) {
    testing_net::TcpProxy proxy(std::stoi(testing_pg::config_for("postgres").port));
    TestApp t(1, proxy.port(), [](db::ConnectionConfig& c) { c.reconnect_backoff_max = 400ms; });
    ASSERT_EQ(t.get(API + "/roles").result_int(), 200);
    proxy.refuse();
    const auto attempts_before = proxy.accepted();
    int requests = 0;
    auto until = Clock::now() + 1500ms;
    while (Clock::now() < until) {
        auto started = Clock::now();
        EXPECT_EQ(t.get(API + "/roles").result_int(), 500);
        EXPECT_LT(Clock::now() - started, 1s);
        ++requests;
    }
    // 50, 100, 200, 400, 400, ... ms apart: a handful of attempts, however many requests.
    const auto attempts = proxy.accepted() - attempts_before;
    EXPECT_GT(requests, 30);
    EXPECT_GE(attempts, 3u);
    EXPECT_LE(attempts, 9u);
    proxy.up();
    auto back = Clock::now();
    while (t.get(API + "/roles").result_int() != 200 && Clock::now() - back < 3s) std::this_thread::sleep_for(5ms);
    EXPECT_LT(Clock::now() - back, 1200ms);  // within one back-off step (400 ms) and a connect
}

TEST(DatabaseFaults, EveryLoopConnectsAtStartWithKeepAlivesAndAUserTimeout) {
    TestApp t(3);
    auto db = t.sql();
    // Open before any request, one per loop. The migrations' connection is
    // closed by then, but its server process may still be on its way out.
    const std::string service = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                                "application_name = 'mivora'";
    const auto until = Clock::now() + 5s;
    while (db.scalar(service) != "3" && Clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(db.scalar(service), "3");
    // This process's sockets to the database that carry the service's settings.
    const auto port = std::stoi(t.database.config().port);
    int configured = 0;
    for (int fd : testing_net::sockets_on_port(port, testing_net::Side::peer)) {
        int keepalive = 0, idle = 0, user_timeout = 0;
        socklen_t n = sizeof(int);
        getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &n);
        getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n);
        getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &n);
        if (keepalive == 1 && idle == 30 && user_timeout == 30000) ++configured;
    }
    EXPECT_EQ(configured, 3);
}

namespace {

// Stops the client threads and joins them when a test ends, however it ends.
struct JoinClients {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~JoinClients() {
        stop = true;
        for (auto& t : threads) t.join();
    }
};

// Part numbers 1..n, each replacing the one before it: a list read loads
// their replaces and replacedby parents with arrays of thousands of ids, so
// large that libpq writes to the socket while a statement is handed to it.
void seed_replacement_chain(testing_pg::SyncConnection& db, int n) {
    db.exec(R"(INSERT INTO "Status" ("id", "name") VALUES (1, 'Active');
        INSERT INTO "PartType" ("id", "name") VALUES (1, 'T');
        INSERT INTO "PartCode" ("id", "name", "partTypeId") VALUES (1, 'C', 1);)");
    const auto count = std::to_string(n);
    db.query(R"(INSERT INTO "PartNumber" ("id", "partNumber1", "partCodeId", "statusId", "replacesId")
        SELECT i, (100000 + i)::text, 1, 1, NULLIF(i - 1, 0) FROM generate_series(1, $1::int) i)", {count});
    db.query(R"(UPDATE "PartNumber" SET "replacedById" = "id" + 1 WHERE "id" < $1::int)", {count});
}

const std::string kServiceSessions =
    "FROM pg_stat_activity WHERE datname = current_database() AND application_name = 'mivora'";

// Ends every session that the service holds on the test's database; returns their ids.
std::vector<std::string> end_service_sessions(testing_pg::SyncConnection& db) {
    std::vector<std::string> pids;
    for (auto& row : db.query("SELECT pid::text, pg_terminate_backend(pid) " + kServiceSessions)) pids.push_back(*row[0]);
    return pids;
}

}  // namespace

TEST(DatabaseFaults, EveryRequestIsAnsweredWhileTheDatabaseEndsTheServiceSessionsOverAndOver) {
    TestApp t(2, 0, [](db::ConnectionConfig& c) {
        c.statement_timeout = 2s;
        c.connect_timeout = 2s;
    });
    auto admin = t.sql();
    seed_replacement_chain(admin, 3000);
    ASSERT_EQ(t.get(API + "/partnumbers/all").result_int(), 200);

    // Clients read in a loop while the database ends the service's sessions
    // every 100 ms, for 3 s. Each answer is owed within the time limits (a
    // statement's, a connect's, and one more of each for a statement sent
    // again): one that has not come after 10 s never comes.
    std::atomic<bool> stop{false};
    std::atomic<int> ok{0}, failed{0}, hung{0}, cut{0};
    std::vector<std::string> wrong;
    std::mutex wrong_mutex;
    std::vector<std::thread> clients;
    JoinClients join{stop, clients};
    for (int i = 0; i < 6; ++i)
        clients.emplace_back([&] {
            while (!stop) {
                std::string outcome;
                try {
                    auto r = send_within(10s, t.port(), verb::get, API + "/partnumbers/all");
                    if (!r) ++hung;
                    else if (r->result_int() == 200) ++ok;
                    else if (r->result_int() == 500 && r->body() == R"({"error":true,"reason":"Something went wrong."})") ++failed;
                    else outcome = std::to_string(r->result_int()) + " " + r->body().substr(0, 100);
                } catch (const std::exception& e) {
                    // A list is read whole before anything of it is sent: a
                    // cut would be a fault.
                    if (std::string_view(e.what()).find("partial message") != std::string_view::npos) ++cut;
                    else outcome = e.what();
                }
                if (!outcome.empty()) {
                    std::lock_guard lock(wrong_mutex);
                    wrong.push_back(outcome);
                }
            }
        });
    int ended = 0;
    for (auto until = Clock::now() + 3s; Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        ended += static_cast<int>(end_service_sessions(admin).size());
    }
    stop = true;
    for (auto& c : clients) c.join();
    clients.clear();
    EXPECT_EQ(hung, 0) << ok << " answered 200, " << failed << " answered 500, " << cut << " cut";
    EXPECT_EQ(cut, 0) << ok << " answered 200, " << failed << " answered 500, " << cut << " cut";
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    EXPECT_GT(ended, 5);
    EXPECT_EQ(t.get(API + "/partnumbers/all").result_int(), 200);
}

TEST(DatabaseFaults, AfterTheDatabaseEndedIdleSessionsTheNextRequestsFindNewOnes) {
    const std::size_t loops = 4;
    TestApp t(loops);
    auto admin = t.sql();
    auto pn = insert_part_number(admin, "P-1");
    const std::string D = API + "/documents";
    auto import = [&](int id) {
        return t.post(D + "/import", json::serialize(json::array{json::object{{"id", id}, {"partnumberid", std::stoll(pn)}}}));
    };
    // Connections go to the loops in turn: every loop holds its own database
    // connection, a free transaction connection, and the free connection
    // that the import's answer was read on.
    for (int i = 0; i < int(loops); ++i) ASSERT_EQ(import(1 + i).result_int(), 200);

    auto ended = end_service_sessions(admin);
    EXPECT_EQ(ended.size(), 3 * loops);
    // Each loop opens a new connection of its own before any request needs it.
    const std::string fresh = "SELECT count(*) " + kServiceSessions + " AND NOT (pid::text = ANY($1::text[]))";
    std::string ended_ids = "{";
    for (auto& p : ended) ended_ids += (ended_ids.size() > 1 ? "," : "") + p;
    ended_ids += "}";
    const auto until = Clock::now() + 5s;
    while (admin.scalar(fresh, {ended_ids}) != std::to_string(loops) && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(admin.scalar(fresh, {ended_ids}), std::to_string(loops));
    std::this_thread::sleep_for(1s);

    std::vector<std::future<Response>> answers;
    for (int i = 0; i < 16; ++i) answers.push_back(std::async(std::launch::async, [&] { return t.get(D); }));
    for (auto& a : answers) EXPECT_EQ(a.get().result_int(), 200);
    // The free transaction and list connections were ended too: found
    // broken, they are replaced rather than handed on.
    for (int i = 0; i < int(loops); ++i) EXPECT_EQ(import(100 + i).result_int(), 200);
}

TEST(DatabaseFaults, StatementsWhoseConnectionBreaksWhileTheyAreSentFailAtOnce) {
    testing_pg::TempDatabase database;
    testing_pg::Session s(database.config());
    // A parameter so large that libpq writes to the socket while the
    // statement is handed to it, as the id arrays of list loads do.
    const std::string big(64 * 1024, 'x');
    const std::string first = "SELECT length($1)::text";
    auto port = s.run([](db::Connection& c, std::string sql, std::string big) -> awaitable<std::string> {
        co_await c.exec(sql, db::Params{}.reading().add(big));  // prepared from now on
        auto r = co_await c.exec("SELECT client_port::text FROM pg_stat_activity WHERE pid = pg_backend_pid()");
        co_return std::string(r.get(0, 0));
    }(s.conn, first, big));
    const int fd = testing_net::socket_on_local_port(std::stoi(port));
    ASSERT_GE(fd, 0);

    // Both handed over in one turn of the loop, then the socket shut before
    // they are sent: the first goes out into the void, and the sync that
    // ends its group before the second (not yet prepared) finds the
    // connection gone. Neither waits past that.
    auto a = std::make_shared<std::string>("pending"), b = std::make_shared<std::string>("pending");
    auto outcome = [](db::Pending p, std::shared_ptr<std::string> out) -> awaitable<void> {
        try {
            co_await p.result();
            *out = "done";
        } catch (const db::DbError&) {
            *out = "failed";
        }
    };
    boost::asio::post(s.io, [&] {
        boost::asio::co_spawn(s.io, outcome(s.conn.send(first, db::Params{}.reading().add(big)), a),
                              boost::asio::detached);
        boost::asio::co_spawn(s.io, outcome(s.conn.send("SELECT 2", db::Params{}.reading()), b), boost::asio::detached);
        ::shutdown(fd, SHUT_RDWR);
    });
    run_until(s.io, [&] { return *a != "pending" && *b != "pending"; }, 5s);
    EXPECT_EQ(*a, "failed");
    EXPECT_EQ(*b, "failed");
}

TEST(DatabaseFaults, AStatementThatNeverLeftABrokenConnectionFailsAsNotSent) {
    testing_pg::TempDatabase database;
    testing_pg::Session s(database.config());
    auto pid = s.run([](db::Connection& c) -> awaitable<std::string> {
        auto r = co_await c.exec("SELECT pg_backend_pid()::text");
        co_return std::string(r.get(0, 0));
    }(s.conn));
    // A script holds back the statement handed over after it.
    auto outcome = [](db::Connection& c, bool script, std::shared_ptr<std::string> out) -> awaitable<void> {
        try {
            if (script) co_await c.exec_script("SELECT pg_sleep(5)");
            else co_await c.exec("SELECT 1");
            *out = "done";
        } catch (const db::NotSent&) {
            *out = "not sent";
        } catch (const db::DbError&) {
            *out = "failed";
        }
    };
    auto script = std::make_shared<std::string>("pending"), behind = std::make_shared<std::string>("pending");
    boost::asio::co_spawn(s.io, outcome(s.conn, true, script), boost::asio::detached);
    boost::asio::co_spawn(s.io, outcome(s.conn, false, behind), boost::asio::detached);
    run_until(s.io, [] { return false; }, 200ms);
    ASSERT_EQ(*behind, "pending");
    database.connect().query("SELECT pg_terminate_backend($1::int)", {pid});
    run_until(s.io, [&] { return *script != "pending" && *behind != "pending"; });
    EXPECT_EQ(*script, "failed");
    EXPECT_EQ(*behind, "not sent");
}

TEST(DatabaseFaults, AnImportCutRightAfterItsCommitIsAnsweredWithItsRows) {
    testing_net::TcpProxy proxy(std::stoi(testing_pg::config_for("postgres").port));
    TestApp t(1, proxy.port());
    auto db = t.sql();
    auto pn = std::stoll(insert_part_number(db, "P-1"));
    const int n = 3000;
    json::array body;
    for (int i = 0; i < n; ++i) body.push_back(json::object{{"id", 1 + i}, {"partnumberid", pn}});
    // The server's answer to COMMIT reaches the service; the statement that
    // reads the answer does not reach the server: every connection is cut.
    proxy.cut_after(std::string("C\0\0\0\x0b" "COMMIT\0", 12));
    auto r = t.post(API + "/documents/import", json::serialize(body));
    EXPECT_EQ(proxy.cuts(), 1u);
    ASSERT_EQ(r.result_int(), 200) << r.body().substr(0, 200);
    EXPECT_EQ(body_json(r).as_array().size(), std::size_t(n));
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Document")"), std::to_string(n));
}

TEST(DatabaseFaults, AWriteRefusedAtItsCommitFailsAloneAndReadsBesideItAnswer) {
    TestApp t(1);
    auto db = t.sql();
    // A status named "refused" passes its insert and fails at commit.
    const std::string kept = API + "/statuses/" + *db.scalar(R"(INSERT INTO "Status" ("name") VALUES ('kept') RETURNING "id")");
    db.exec(R"(CREATE FUNCTION refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS $$
        BEGIN IF NEW."name" = 'refused' THEN RAISE EXCEPTION 'refused at commit'; END IF; RETURN NULL; END $$;
        CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT ON "Status" DEFERRABLE INITIALLY DEFERRED
        FOR EACH ROW EXECUTE FUNCTION refuse_at_commit();)");
    ASSERT_EQ(t.get(kept).result_int(), 200);
    const auto session = db.scalar("SELECT pid::text " + kServiceSessions);

    // Writes and reads of concurrent requests, on the one loop's connection.
    std::vector<std::future<Response>> refused, accepted, reads;
    for (int i = 0; i < 3; ++i) {
        refused.push_back(std::async(std::launch::async, [&t] { return t.post(API + "/statuses", R"({"name":"refused"})"); }));
        accepted.push_back(std::async(std::launch::async, [&t] { return t.post(API + "/statuses", R"({"name":"fine"})"); }));
        for (int j = 0; j < 6; ++j) reads.push_back(std::async(std::launch::async, [&t, &kept] { return t.get(kept); }));
    }
    for (auto& r : refused) EXPECT_EQ(r.get().result_int(), 500);
    for (auto& r : accepted) EXPECT_EQ(r.get().result_int(), 200);
    for (auto& r : reads) EXPECT_EQ(r.get().result_int(), 200);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Status" WHERE "name" = 'refused')"), "0");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Status" WHERE "name" = 'fine')"), "3");
    // The refusal was an answer like any other: the connection was kept.
    EXPECT_EQ(db.scalar("SELECT pid::text " + kServiceSessions), session);
}

TEST(DatabaseFaults, AWriteWhoseAnswerIsLostAnswers500AndIsLoggedAsUnknown) {
    std::ostringstream logged;  // outlives the service, which logs until it ends
    testing_net::TcpProxy proxy(std::stoi(testing_pg::config_for("postgres").port));
    TestApp t(1, proxy.port());
    auto db = t.sql();
    ASSERT_EQ(t.get(API + "/statuses").result_int(), 200);
    t.app->log->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(logged));
    // The insert reaches the server and is committed; its answer is lost.
    proxy.cut_answer_to(R"(INSERT INTO "Status")");
    auto r = t.post(API + "/statuses", R"({"name":"maybe"})");
    EXPECT_EQ(proxy.cuts(), 1u);
    EXPECT_EQ(r.result_int(), 500);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Status" WHERE "name" = 'maybe')"), "1");
    t.app->log->flush();
    EXPECT_NE(logged.str().find("[error] POST /api/v1.0/statuses: the outcome of its write is unknown"), std::string::npos)
        << logged.str();
    // Not sent again: one row, and the next request finds a new connection.
    EXPECT_EQ(t.get(API + "/statuses").result_int(), 200);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Status" WHERE "name" = 'maybe')"), "1");
}

TEST(DatabaseFaults, TransactionsWhoseAnswerToCommitIsLostAnswerWithWhatTheyStored) {
    testing_net::TcpProxy proxy(std::stoi(testing_pg::config_for("postgres").port));
    TestApp t(1, proxy.port());
    auto db = t.sql();
    auto p = testing_design::seed_parts(db);
    const auto spec = testing_design::add_spec(db, p.part, "3");
    for (int i = 0; i < 3; ++i) testing_design::add_line(db, spec, p.part);
    const auto target = testing_design::add_spec(db, p.other, "1");
    // COMMIT reaches the server, its answer does not come back: the
    // connection is cut. (A cut connection is replaced, so that each
    // transaction prepares COMMIT anew, its text on the wire.)
    const std::string commit("COMMIT\0", 7);

    json::array docs;
    for (int i = 0; i < 500; ++i) docs.push_back(json::object{{"id", 1 + i}, {"partnumberid", std::stoll(p.part)}});
    proxy.cut_answer_to(commit);
    auto imported = t.post(API + "/documents/import", json::serialize(docs));
    EXPECT_EQ(proxy.cuts(), 1u);
    ASSERT_EQ(imported.result_int(), 200) << imported.body().substr(0, 200);
    EXPECT_EQ(body_json(imported).as_array().size(), 500u);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Document")"), "500");

    proxy.cut_answer_to(commit);
    auto raised = t.request(verb::put, API + "/designspecs/revup/" + spec + "/7");
    EXPECT_EQ(proxy.cuts(), 2u);
    ASSERT_EQ(raised.result_int(), 200) << raised.body();
    const auto next = std::to_string(body_json(raised).at("id").as_int64());
    EXPECT_EQ(body_json(raised).at("revisionlevel"), "4");
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Bom" WHERE "designSpecId" = $1)", {next}), "3");
    EXPECT_EQ(db.scalar(R"(SELECT "statusId"::text FROM "DesignSpec" WHERE "id" = $1)", {spec}), "2");

    proxy.cut_answer_to(commit);
    auto copied = t.request(verb::put, API + "/boms/copy/" + target + "/" + spec);
    EXPECT_EQ(proxy.cuts(), 3u);
    ASSERT_EQ(copied.result_int(), 200) << copied.body();
    EXPECT_EQ(body_json(copied).as_array().size(), 3u);
    EXPECT_EQ(db.scalar(R"(SELECT count(*) FROM "Bom" WHERE "designSpecId" = $1)", {target}), "3");
}

TEST(DatabaseFaults, ListReadsLostWithTheirConnectionAreSentAgainAndAnswered) {
    TestApp t(2);
    auto admin = t.sql();
    auto p = testing_design::seed_parts(admin);
    // Lists long enough that a read is often in flight when its session ends.
    admin.query(R"(INSERT INTO "Document" ("partNumberId", "description")
        SELECT $1, repeat('d', 100) FROM generate_series(1, 1000))", {p.part});
    admin.query(R"(INSERT INTO "DesignSpec" ("partNumberId", "statusId", "revisionLevel")
        SELECT $1, 1, i::text FROM generate_series(1, 300) i)", {p.part});
    const std::vector<std::string> lists = {"/documents", "/designspecs", "/xcustomerparts", "/parttypes"};
    for (auto& l : lists) ASSERT_EQ(t.get(API + l).result_int(), 200) << l;

    // Four clients read for 3 s while the database ends the service's
    // sessions every 500 ms. A read is lost only where its second attempt
    // is ended too, and then answered 500: a list is read whole before
    // anything of it is sent, so none is cut.
    std::atomic<bool> stop{false};
    std::atomic<int> ok{0}, failed{0}, cut{0};
    std::vector<std::thread> clients;
    JoinClients join{stop, clients};
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&, i] {
            for (std::size_t n = i; !stop; ++n) {
                try {
                    auto r = send_within(10s, t.port(), verb::get, API + lists[n % lists.size()]);
                    ++(r && r->result_int() == 200 ? ok : failed);
                } catch (const std::exception&) {
                    ++cut;
                }
            }
        });
    int ended = 0;
    for (auto until = Clock::now() + 3s; Clock::now() < until;) {
        std::this_thread::sleep_for(500ms);
        ended += static_cast<int>(end_service_sessions(admin).size());
    }
    stop = true;
    for (auto& c : clients) c.join();
    clients.clear();
    EXPECT_GE(ended, 5);
    EXPECT_GE(ok, 20);
    const int all = ok + failed + cut;
    EXPECT_LE(failed * 20, all) << ok << " answered 200, " << failed << " did not, " << cut << " cut";
    EXPECT_EQ(cut, 0) << ok << " answered 200, " << failed << " did not, " << cut << " cut";
}
