#include "db/pool.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>

namespace asio = boost::asio;

namespace db {

struct Waiter {
    asio::steady_timer timer;
    Connection* handed = nullptr;  // a connection handed on by a lease that ended
    bool retry = false;            // a slot became free: try to open one
};

struct PoolState {
    asio::io_context& io;
    ConnectionConfig cfg;
    std::shared_ptr<spdlog::logger> log;
    std::size_t max;
    std::chrono::milliseconds wait_timeout;
    std::vector<std::unique_ptr<Connection>> all;   // every open connection
    std::vector<Connection*> idle;
    std::deque<Waiter*> waiters;

    void discard(Connection* c) {
        idle.erase(std::remove(idle.begin(), idle.end(), c), idle.end());
        all.erase(std::remove_if(all.begin(), all.end(), [c](auto& p) { return p.get() == c; }), all.end());
    }
};

namespace {

// Hands a connection back: to the first waiter, or to the idle list; a
// broken one is dropped and a waiter is told to open a new one.
void give_back(PoolState& s, Connection* c) {
    if (c->broken()) {
        s.discard(c);
        if (!s.waiters.empty()) {
            Waiter* w = s.waiters.front();
            s.waiters.pop_front();
            w->retry = true;
            w->timer.cancel();
        }
        return;
    }
    if (!s.waiters.empty()) {
        Waiter* w = s.waiters.front();
        s.waiters.pop_front();
        w->handed = c;
        w->timer.cancel();
        return;
    }
    s.idle.push_back(c);
}

}  // namespace

void Lease::release() {
    if (!conn_) return;
    if (auto pool = pool_.lock()) give_back(*pool, conn_);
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

Pool::Pool(asio::io_context& io, ConnectionConfig cfg, std::shared_ptr<spdlog::logger> log,
           std::size_t max_connections, std::chrono::milliseconds wait_timeout)
    : state_(std::make_shared<PoolState>(
          PoolState{io, std::move(cfg), std::move(log), max_connections, wait_timeout, {}, {}, {}})) {}

Pool::~Pool() = default;

asio::awaitable<Lease> Pool::acquire() {
    auto& s = *state_;
    const auto deadline = std::chrono::steady_clock::now() + s.wait_timeout;
    while (true) {
        while (!s.idle.empty()) {
            Connection* c = s.idle.back();
            s.idle.pop_back();
            if (!c->broken()) co_return Lease(state_, c);
            s.discard(c);
        }
        if (s.all.size() < s.max) {
            auto conn = std::make_unique<Connection>(s.io, s.log);
            Connection* raw = conn.get();
            s.all.push_back(std::move(conn));
            try {
                co_await raw->connect(s.cfg);
            } catch (...) {
                s.discard(raw);
                if (!s.waiters.empty()) {  // let the next one try its luck
                    Waiter* w = s.waiters.front();
                    s.waiters.pop_front();
                    w->retry = true;
                    w->timer.cancel();
                }
                throw;
            }
            co_return Lease(state_, raw);
        }
        // Every connection is in use: wait for one, but not past the deadline.
        Waiter w{asio::steady_timer(s.io), nullptr, false};
        w.timer.expires_at(deadline);
        s.waiters.push_back(&w);
        boost::system::error_code ec;
        co_await w.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (w.handed) co_return Lease(state_, w.handed);
        if (w.retry) continue;
        s.waiters.erase(std::remove(s.waiters.begin(), s.waiters.end(), &w), s.waiters.end());
        throw DbError("timed out waiting for a free database connection");
    }
}

asio::awaitable<Result> Pool::exec(std::string sql, Params params) {
    Lease lease = co_await acquire();
    co_return co_await lease->exec(std::move(sql), std::move(params));
}

}  // namespace db
