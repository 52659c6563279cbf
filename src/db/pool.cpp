#include "db/pool.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <list>

namespace asio = boost::asio;

namespace db {

using Clock = std::chrono::steady_clock;

struct PoolState : std::enable_shared_from_this<PoolState> {
    asio::io_context& io;
    ConnectionConfig cfg;
    std::shared_ptr<spdlog::logger> log;
    std::chrono::milliseconds wait_timeout;
    std::unique_ptr<Connection> conn;
    bool leased = false;
    bool connecting = false;
    std::chrono::milliseconds backoff{0};  // the wait after the last failed connect
    Clock::time_point next_attempt{};
    std::list<asio::steady_timer*> waiters;  // requests waiting for the lease to end or a connect to finish

    PoolState(asio::io_context& i, ConnectionConfig c, std::shared_ptr<spdlog::logger> l, std::chrono::milliseconds w)
        : io(i), cfg(std::move(c)), log(std::move(l)), wait_timeout(w) {}

    void wake_all() {
        for (auto* t : waiters) t->cancel();
    }

    // The loop's connection, open and usable; with `exclusive`, leased to the caller.
    asio::awaitable<Connection*> ready(bool exclusive) {
        auto self = shared_from_this();
        const auto deadline = Clock::now() + wait_timeout;
        while (true) {
            if (!leased && !connecting) {
                if (conn && conn->broken()) conn.reset();
                if (!conn) co_await reconnect();
                leased = exclusive;
                if (exclusive) conn->set_exclusive(true);
                co_return conn.get();
            }
            if (Clock::now() >= deadline) throw DbError("timed out waiting for a free database connection");
            asio::steady_timer timer(io, deadline);
            auto it = waiters.insert(waiters.end(), &timer);
            boost::system::error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            waiters.erase(it);
        }
    }

    asio::awaitable<void> reconnect() {
        const auto now = Clock::now();
        if (now < next_attempt)
            throw DbError("database unreachable; next connection attempt in " +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt - now).count()) +
                          " ms");
        connecting = true;
        auto fresh = std::make_unique<Connection>(io, log);
        try {
            co_await fresh->connect(cfg);
        } catch (const std::exception& e) {
            connecting = false;
            backoff = backoff.count() ? std::min(backoff * 2, cfg.reconnect_backoff_max) : cfg.reconnect_backoff_min;
            next_attempt = Clock::now() + backoff;
            if (log) log->warn("Could not connect to the database (next attempt in {} ms): {}", backoff.count(), e.what());
            wake_all();
            throw;
        }
        connecting = false;
        backoff = std::chrono::milliseconds(0);
        conn = std::move(fresh);
        wake_all();
    }
};

void Lease::release() {
    if (!conn_) return;
    if (auto pool = pool_.lock()) {
        pool->leased = false;
        if (pool->conn.get() == conn_) conn_->set_exclusive(false);
        pool->wake_all();
    }
    conn_ = nullptr;
    pool_.reset();
}

Lease& Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        release();
        pool_ = std::move(o.pool_);
        conn_ = o.conn_;
        o.conn_ = nullptr;
    }
    return *this;
}

Lease::~Lease() { release(); }

Pool::Pool(asio::io_context& io, ConnectionConfig cfg, std::shared_ptr<spdlog::logger> log, std::size_t,
           std::chrono::milliseconds wait_timeout)
    : state_(std::make_shared<PoolState>(io, std::move(cfg), std::move(log), wait_timeout)) {}

Pool::~Pool() = default;

asio::awaitable<void> Pool::open() { co_await state_->ready(false); }

asio::awaitable<Lease> Pool::acquire() {
    Connection* c = co_await state_->ready(true);
    co_return Lease(state_, c);
}

asio::awaitable<Result> Pool::exec(std::string sql, Params params) {
    Connection* c = co_await state_->ready(false);
    // The statement is handed over before anything can drop the connection.
    co_return co_await c->exec(std::move(sql), std::move(params));
}

}  // namespace db
