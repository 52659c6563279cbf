// The loop's connections: transactions waiting for one of their own and
// giving up after the wait limit while the loop's statements go on, a
// connection left inside a transaction never handed on, and a connection
// that broke replaced.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>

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
