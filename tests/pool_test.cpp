// The loop's connections: transactions waiting for one of their own and
// giving up after the wait limit while the loop's statements go on, a
// connection left inside a transaction never handed on, and a connection
// that broke replaced.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "db/pool.hpp"
#include "support/pg_admin.hpp"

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

TEST(Pool, ABrokenConnectionIsReplacedOnTheNextRequest) {
    boost::asio::io_context io;
    auto admin = testing_pg::SyncConnection(testing_pg::config_for("postgres"));
    db::Pool pool(io, testing_pg::config_for("postgres"), testing_pg::quiet_logger(), 1s);
    auto pid = testing_pg::block_on(io, [](db::Pool& pool) -> awaitable<std::string> {
        auto r = co_await pool.exec("SELECT pg_backend_pid()::text");
        co_return std::string(r.get(0, 0));
    }(pool));
    admin.query("SELECT pg_terminate_backend($1::int)", {pid});
    auto outcome = testing_pg::block_on(io, [](db::Pool& pool) -> awaitable<std::string> {
        std::string seen;
        try {
            co_await pool.exec("SELECT 1");
            seen += "ok;";
        } catch (const db::DbError&) {
            seen += "failed;";
        }
        auto r = co_await pool.exec("SELECT 2");
        seen += r.get(0, 0);
        co_return seen;
    }(pool));
    EXPECT_EQ(outcome, "failed;2");
}
