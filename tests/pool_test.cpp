// The loop's connections: transactions waiting for one of their own and
// giving up after the wait limit while the loop's statements go on, a
// connection left inside a transaction never handed on, and a connection
// that broke replaced: the loop's own at once, a free transaction
// connection before it would be handed on.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <thread>

#include <sys/socket.h>

#include "db/pool.hpp"
#include "support/pg_admin.hpp"
#include "support/tcp_proxy.hpp"

namespace {
using boost::asio::awaitable;
using namespace std::chrono_literals;

db::ConnectionConfig with_transaction_connections(std::size_t n) {
    auto cfg = testing_pg::config_for("postgres");
    cfg.transaction_connections = n;
    return cfg;
}
}  // namespace

TEST(Pool, ATransactionWaitsForAFreeConnectionOfItsOwnWhileStatementsGoOn) {
    boost::asio::io_context io;
    db::Pool pool(io, with_transaction_connections(1), testing_pg::quiet_logger(), 300ms);
    auto outcome = testing_pg::block_on(io, [](boost::asio::io_context& io, db::Pool& pool) -> awaitable<std::string> {
        std::string seen;
        auto first = co_await pool.acquire();
        co_await first->exec("BEGIN");
        // The loop's statements do not wait for the transaction.
        auto r = co_await pool.exec("SELECT 'statement;'");
        seen += r.get(0, 0);
        // The only transaction connection is taken: the second transaction
        // gives up after the limit.
        auto started = std::chrono::steady_clock::now();
        try {
            co_await pool.acquire();
            seen += "acquired;";
        } catch (const db::DbError& e) {
            seen += std::string(e.what()) + ";";
        }
        auto waited = std::chrono::steady_clock::now() - started;
        if (waited >= 250ms && waited < 2s) seen += "in time;";
        co_await first->exec("COMMIT");
        // Handed back while another waits: the waiter gets that very connection.
        auto pid = [](db::Lease& l) -> awaitable<std::string> {
            auto r = co_await l->exec("SELECT pg_backend_pid()::text");
            co_return std::string(r.get(0, 0));
        };
        auto held = co_await pid(first);
        boost::asio::steady_timer later(io, 50ms);
        later.async_wait([lease = std::make_shared<db::Lease>(std::move(first))](auto) mutable { lease.reset(); });
        auto second = co_await pool.acquire();
        if (co_await pid(second) == held) seen += "handed on;";
        // Dropped inside a transaction, it is closed instead: the next one is new.
        co_await second->exec("BEGIN");
        second = db::Lease();
        auto third = co_await pool.acquire();
        if (co_await pid(third) != held) seen += "closed;";
        co_return seen;
    }(io, pool));
    EXPECT_EQ(outcome, "statement;timed out waiting for a free database connection;in time;handed on;closed;");
}

namespace {

awaitable<std::string> backend_pid(db::Executor& db) {
    auto r = co_await db.exec("SELECT pg_backend_pid()::text", {});
    co_return std::string(r.get(0, 0));
}

// Ends the session and waits until the server has let go of it.
void end_session(testing_pg::SyncConnection& admin, const std::string& pid) {
    admin.query("SELECT pg_terminate_backend($1::int)", {pid});
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (admin.scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::int", {pid}) != "0" &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
}

}  // namespace

TEST(Pool, TheLoopConnectionClosedByTheServerIsReplacedBeforeTheNextStatement) {
    testing_pg::TempDatabase database;
    boost::asio::io_context io;
    auto admin = database.connect();
    db::Pool pool(io, database.config(), testing_pg::quiet_logger(), 1s);
    auto pid = testing_pg::block_on(io, backend_pid(pool));
    end_session(admin, pid);
    // The loop notices while idle and opens the next connection on its own.
    const std::string others = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                               "application_name = 'mivora' AND pid <> $1::int";
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (admin.scalar(others, {pid}) != "1" && std::chrono::steady_clock::now() < until) {
        io.restart();
        io.run_for(20ms);
    }
    ASSERT_EQ(admin.scalar(others, {pid}), "1");
    auto next = testing_pg::block_on(io, backend_pid(pool));
    EXPECT_NE(next, pid);
    EXPECT_EQ(admin.scalar("SELECT pid::text FROM pg_stat_activity WHERE datname = current_database() AND "
                           "application_name = 'mivora'"),
              next);
}

TEST(Pool, AFreeTransactionConnectionClosedByTheServerIsReplacedNotHandedOn) {
    testing_pg::TempDatabase database;
    boost::asio::io_context io;
    auto admin = database.connect();
    db::Pool pool(io, database.config(), testing_pg::quiet_logger(), 1s);
    auto held = testing_pg::block_on(io, [](db::Pool& pool) -> awaitable<std::string> {
        auto lease = co_await pool.acquire();
        co_return co_await backend_pid(*lease);
    }(pool));
    // Ended while free, with the loop not running in between: the pool finds
    // out when it would hand the connection on.
    end_session(admin, held);
    auto outcome = testing_pg::block_on(io, [](db::Pool& pool) -> awaitable<std::string> {
        auto lease = co_await pool.acquire();
        co_await lease->exec("BEGIN");
        auto pid = co_await backend_pid(*lease);
        co_await lease->exec("COMMIT");
        co_return pid;
    }(pool));
    EXPECT_NE(outcome, held);
}

TEST(Pool, AStatementThatNeverLeftABrokenConnectionIsSentAgainOnANewOne) {
    testing_pg::TempDatabase database;
    boost::asio::io_context io;
    db::Pool pool(io, database.config(), testing_pg::quiet_logger(), 1s);
    // A parameter so large that libpq writes to the socket while the
    // statement is handed to it.
    const std::string big(64 * 1024, 'x');
    const std::string first = "SELECT length($1)::text";
    auto port = testing_pg::block_on(io, [](db::Pool& pool, std::string sql, std::string big) -> awaitable<std::string> {
        co_await pool.exec(sql, db::Params{}.reading().add(big));  // prepared from now on
        auto r = co_await pool.exec("SELECT client_port::text FROM pg_stat_activity WHERE pid = pg_backend_pid()");
        co_return std::string(r.get(0, 0));
    }(pool, first, big));
    const int fd = testing_net::socket_on_local_port(std::stoi(port));
    ASSERT_GE(fd, 0);

    // Three statements in one turn of the loop, and the socket shut before
    // they are sent: sending the first two finds the connection gone (or
    // the loop notices first), and the third never leaves. That one runs on
    // a new connection.
    std::vector<std::shared_ptr<std::string>> out;
    auto run = [](db::Pool& pool, std::string sql, db::Params params, std::shared_ptr<std::string> out) -> awaitable<void> {
        try {
            auto r = co_await pool.exec(std::move(sql), std::move(params));
            *out = r.get(0, 0);
        } catch (const db::DbError&) {
            *out = "failed";
        }
    };
    for (int i = 0; i < 3; ++i) out.push_back(std::make_shared<std::string>("pending"));
    boost::asio::post(io, [&] {
        boost::asio::co_spawn(io, run(pool, first, db::Params{}.reading().add(big), out[0]), boost::asio::detached);
        boost::asio::co_spawn(io, run(pool, "SELECT 2::text", db::Params{}.reading(), out[1]), boost::asio::detached);
        boost::asio::co_spawn(io, run(pool, "SELECT 3::text", db::Params{}.reading(), out[2]), boost::asio::detached);
        ::shutdown(fd, SHUT_RDWR);
    });
    const auto until = std::chrono::steady_clock::now() + 5s;
    io.restart();
    auto done = [&] { return *out[0] != "pending" && *out[1] != "pending" && *out[2] != "pending"; };
    while (!done() && std::chrono::steady_clock::now() < until) io.run_one_for(50ms);
    EXPECT_EQ(*out[2], "3");
    EXPECT_TRUE(done()) << *out[0] << " " << *out[1];
}

TEST(Pool, ClosingFailsWhatWaitsOnItsConnectionsAndEveryLaterRequest) {
    boost::asio::io_context io;
    db::Pool pool(io, with_transaction_connections(1), testing_pg::quiet_logger(), 10s);
    auto outcome = testing_pg::block_on(io, [](boost::asio::io_context& io, db::Pool& pool) -> awaitable<std::string> {
        auto lease = std::make_shared<db::Lease>(co_await pool.acquire());
        co_await pool.open();
        // A statement on the loop's connection, one on the leased connection
        // and a transaction waiting for a connection, all in hand at once.
        auto seen = std::make_shared<std::map<std::string, std::string>>();
        auto track = [](auto seen, std::string name, awaitable<void> task) -> awaitable<void> {
            try {
                co_await std::move(task);
                (*seen)[name] = "ended";
            } catch (const db::DbError& e) {
                (*seen)[name] = e.what();
            }
        };
        auto exec = [](db::Executor& on) -> awaitable<void> { co_await on.exec("SELECT pg_sleep(5)", {}); };
        auto acquire = [](db::Pool& pool) -> awaitable<void> { co_await pool.acquire(); };
        boost::asio::co_spawn(io, track(seen, "statement", exec(pool)), boost::asio::detached);
        boost::asio::co_spawn(io, track(seen, "leased", exec(**lease)), boost::asio::detached);
        boost::asio::co_spawn(io, track(seen, "waiting", acquire(pool)), boost::asio::detached);
        boost::asio::steady_timer pause(io, 200ms);
        co_await pause.async_wait(boost::asio::use_awaitable);
        pool.close();
        co_await track(seen, "later statement", exec(pool));
        co_await track(seen, "later transaction", acquire(pool));
        pause.expires_after(100ms);
        co_await pause.async_wait(boost::asio::use_awaitable);
        std::string text;
        for (auto& [name, what] : *seen) text += name + ": " + what + "; ";
        co_return text;
    }(io, pool));
    EXPECT_EQ(outcome,
              "later statement: the database connections are closed; "
              "later transaction: the database connections are closed; "
              "leased: database connection closed; statement: database connection closed; "
              "waiting: the database connections are closed; ");
}

TEST(Pool, AStopEndsTheConnectsInProgressAtOnce) {
    // A database that takes connections and never answers: a connect waits
    // out its whole time-out unless the stop ends it.
    testing_net::TcpProxy silent(std::stoi(testing_pg::config_for("postgres").port));
    silent.drop();
    auto cfg = testing_pg::config_for("postgres");
    cfg.host = "127.0.0.1";
    cfg.port = std::to_string(silent.port());
    for (const char* stop : {"wind down", "close"}) {
        boost::asio::io_context io;
        db::Pool pool(io, cfg, testing_pg::quiet_logger(), 10s);
        std::vector<std::string> seen;
        auto note = [&seen](std::exception_ptr e, auto&&...) {
            try {
                if (e) std::rethrow_exception(e);
                seen.push_back("connected");
            } catch (const std::exception& x) {
                seen.push_back(x.what());
            }
        };
        // The loop's connection and a transaction connection, both opening.
        boost::asio::co_spawn(io, pool.exec("SELECT 1"), note);
        boost::asio::co_spawn(io, pool.acquire(), note);
        boost::asio::steady_timer later(io, 200ms);
        later.async_wait([&](auto) { std::string(stop) == "close" ? pool.close() : pool.wind_down(); });
        const auto start = std::chrono::steady_clock::now();
        io.run();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << stop;
        EXPECT_EQ(seen, std::vector<std::string>(2, "the database connections are closed")) << stop;
    }
}
