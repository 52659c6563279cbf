// The loop's connection pool: waiting for the one connection, giving up
// after the wait limit, and replacing a connection that broke.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "db/pool.hpp"
#include "support/pg_admin.hpp"

namespace {
using boost::asio::awaitable;
using namespace std::chrono_literals;
}  // namespace

TEST(Pool, AWaiterGetsTheConnectionWhenItIsFreedAndGivesUpAfterTheLimit) {
    boost::asio::io_context io;
    db::Pool pool(io, testing_pg::config_for("postgres"), testing_pg::quiet_logger(), 1, 300ms);
    auto outcome = testing_pg::block_on(io, [](boost::asio::io_context& io, db::Pool& pool) -> awaitable<std::string> {
        std::string seen;
        auto first = co_await pool.acquire();
        // Nobody frees it: the second request gives up after the limit.
        auto started = std::chrono::steady_clock::now();
        try {
            co_await pool.acquire();
            seen += "acquired;";
        } catch (const db::DbError&) {
            seen += "timed out;";
        }
        auto waited = std::chrono::steady_clock::now() - started;
        if (waited >= 250ms && waited < 2s) seen += "in time;";
        // Freed while another waits: the waiter gets that very connection.
        db::Connection* held = &*first;
        boost::asio::steady_timer later(io, 50ms);
        later.async_wait([lease = std::make_shared<db::Lease>(std::move(first))](auto) mutable { lease.reset(); });
        auto second = co_await pool.acquire();
        if (&*second == held) seen += "handed on;";
        co_return seen;
    }(io, pool));
    EXPECT_EQ(outcome, "timed out;in time;handed on;");
}

TEST(Pool, ABrokenConnectionIsReplacedOnTheNextRequest) {
    boost::asio::io_context io;
    auto admin = testing_pg::SyncConnection(testing_pg::config_for("postgres"));
    db::Pool pool(io, testing_pg::config_for("postgres"), testing_pg::quiet_logger(), 1, 1s);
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
