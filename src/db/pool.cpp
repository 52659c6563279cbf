#include "db/pool.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <list>
#include <vector>

namespace asio = boost::asio;

namespace db {

using Clock = std::chrono::steady_clock;

namespace {

using Waiters = std::list<asio::steady_timer*>;

void wake_all(Waiters& waiters) {
    for (auto* t : waiters) t->cancel();
}

// Waits until woken or until the deadline.
asio::awaitable<void> wait_in(Waiters& waiters, asio::io_context& io, Clock::time_point deadline) {
    asio::steady_timer timer(io, deadline);
    auto it = waiters.insert(waiters.end(), &timer);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    waiters.erase(it);
}

}  // namespace

struct PoolState : std::enable_shared_from_this<PoolState> {
    asio::io_context& io;
    ConnectionConfig cfg;
    std::shared_ptr<spdlog::logger> log;
    std::chrono::milliseconds wait_timeout;
    std::chrono::milliseconds backoff{0};  // the wait after the last failed connect
    Clock::time_point next_attempt{};

    // The loop's own connection, and the requests waiting for it to open.
    std::shared_ptr<Connection> conn;
    bool connecting = false;
    Waiters waiters;

    // Connections that one caller at a time holds, for one use: those free
    // for the next caller (the most recently used last), how many are open
    // or opening in all, the callers waiting for one, and those held by a
    // lease, and how long a caller waits for one. Transactions and snapshots
    // each have their own, so that slow writes never keep a list from being
    // read, nor lists a write.
    struct Held {
        std::size_t most;
        std::chrono::milliseconds wait;
        std::vector<std::unique_ptr<Connection>> free;
        std::size_t open = 0;
        Waiters waiters;
        std::list<Connection*> leased;
    };
    Held transactions, snapshots;
    Held& held(Use use) { return use == Use::Snapshot ? snapshots : transactions; }
    bool closed = false;

    // Winding down: idle connections no longer keep the loop running, and
    // none is opened unasked.
    bool winding_down = false;

    // The connections being opened, and how many times those were ended
    // (by a stop, which does not wait out a connect).
    std::list<Connection*> opening;
    std::size_t connects_ended = 0;

    PoolState(asio::io_context& i, ConnectionConfig c, std::shared_ptr<spdlog::logger> l, std::chrono::milliseconds w)
        : io(i), cfg(std::move(c)), log(std::move(l)), wait_timeout(w) {
        transactions.most = std::max<std::size_t>(cfg.transaction_connections, 1);
        transactions.wait = wait_timeout;
        // A snapshot ends at the database's pace: a turn for a connection is
        // waited for as long as a statement may take.
        snapshots.most = std::max<std::size_t>(cfg.snapshot_connections, 1);
        snapshots.wait = cfg.statement_timeout;
    }

    // A new open connection; a failure makes the next attempts wait.
    asio::awaitable<std::unique_ptr<Connection>> connect_new() {
        const auto now = Clock::now();
        if (now < next_attempt)
            throw DbError("database unreachable; next connection attempt in " +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt - now).count()) +
                          " ms");
        auto fresh = std::make_unique<Connection>(io, log);
        const auto at = opening.insert(opening.end(), fresh.get());
        const auto ended_before = connects_ended;
        try {
            co_await fresh->connect(cfg);
            opening.erase(at);
        } catch (const std::exception& e) {
            opening.erase(at);
            if (connects_ended != ended_before) throw DbError("the database connections are closed");
            backoff = backoff.count() ? std::min(backoff * 2, cfg.reconnect_backoff_max) : cfg.reconnect_backoff_min;
            next_attempt = Clock::now() + backoff;
            if (log) log->warn("Could not connect to the database (next attempt in {} ms): {}", backoff.count(), e.what());
            throw;
        }
        backoff = std::chrono::milliseconds(0);
        co_return fresh;
    }

    void throw_if_closed() const {
        if (closed) throw DbError("the database connections are closed");
    }

    // The loop's connection, open and usable.
    asio::awaitable<Connection*> ready() {
        auto self = shared_from_this();
        const auto deadline = Clock::now() + wait_timeout;
        while (connecting) {
            throw_if_closed();
            if (Clock::now() >= deadline) throw DbError("timed out waiting for a free database connection");
            co_await wait_in(waiters, io, deadline);
        }
        throw_if_closed();
        if (conn && conn->broken()) conn.reset();
        if (!conn) {
            connecting = true;
            try {
                conn = co_await connect_new();
            } catch (...) {
                connecting = false;
                wake_all(waiters);
                throw;
            }
            conn->on_lost([weak = weak_from_this()] {
                if (auto pool = weak.lock()) pool->reconnect();
            });
            if (winding_down) conn->stop_watching_idle();
            connecting = false;
            wake_all(waiters);
        }
        throw_if_closed();
        co_return conn.get();
    }

    // The loop's connection was closed by the server or the network: a new
    // one is opened now, before a request needs it, unless the back-off
    // after a failed attempt still runs (then the next request tries).
    void reconnect() {
        if (winding_down || closed || connecting || (conn && !conn->broken()) || Clock::now() < next_attempt) return;
        asio::co_spawn(
            io,
            [](std::shared_ptr<PoolState> self) -> asio::awaitable<void> {
                try {
                    co_await self->ready();
                } catch (const std::exception&) {
                    // Logged by connect_new; requests meet the back-off.
                }
            }(shared_from_this()),
            asio::detached);
    }

    // A free connection of `h`, a new one while it has fewer than its bound,
    // or else the first one handed back within its wait limit.
    asio::awaitable<std::unique_ptr<Connection>> held_connection(Held& h) {
        auto self = shared_from_this();
        const auto deadline = Clock::now() + h.wait;
        while (true) {
            throw_if_closed();
            while (!h.free.empty()) {
                auto c = std::move(h.free.back());
                h.free.pop_back();
                if (c->idle()) co_return c;
                --h.open;  // broken while it waited
            }
            if (h.open < h.most) {
                ++h.open;
                try {
                    auto c = co_await connect_new();
                    throw_if_closed();
                    c->set_exclusive(true);
                    if (winding_down) c->stop_watching_idle();
                    co_return c;
                } catch (...) {
                    --h.open;
                    wake_all(h.waiters);
                    throw;
                }
            }
            if (Clock::now() >= deadline) throw Busy("timed out waiting for a free database connection");
            co_await wait_in(h.waiters, io, deadline);
        }
    }

    // A connection that comes back with anything in hand, or inside a
    // transaction, is closed instead of being handed on.
    void give_back(Use use, std::unique_ptr<Connection> c) {
        auto& h = held(use);
        h.leased.remove(c.get());
        if (winding_down) c->stop_watching_idle();
        // Not read now (it was just used): it is read when next handed out.
        if (c->idle(false) && !closed) {
            h.free.push_back(std::move(c));
        } else {
            c.reset();
            --h.open;
        }
        wake_all(h.waiters);
    }

    // Ends every connect in progress: its caller fails at once.
    void end_connects() {
        if (opening.empty()) return;
        ++connects_ended;
        for (auto* c : opening) c->close();
    }

    void close() {
        closed = true;
        end_connects();
        if (conn) conn->close();
        wake_all(waiters);
        for (auto* h : {&transactions, &snapshots}) {
            for (auto* c : h->leased) c->close();
            h->free.clear();
            wake_all(h->waiters);
        }
    }
};

Lease::Lease(std::weak_ptr<PoolState> pool, std::unique_ptr<Connection> conn, Use use)
    : pool_(std::move(pool)), conn_(std::move(conn)), use_(use) {}

void Lease::release() {
    if (!conn_) return;
    if (auto pool = pool_.lock()) pool->give_back(use_, std::move(conn_));
    conn_.reset();
    pool_.reset();
}

Lease& Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        release();
        pool_ = std::move(o.pool_);
        conn_ = std::move(o.conn_);
        use_ = o.use_;
    }
    return *this;
}

Lease::~Lease() { release(); }

Pool::Pool(asio::io_context& io, ConnectionConfig cfg, std::shared_ptr<spdlog::logger> log,
           std::chrono::milliseconds wait_timeout)
    : state_(std::make_shared<PoolState>(io, std::move(cfg), std::move(log), wait_timeout)) {}

Pool::~Pool() = default;

asio::awaitable<void> Pool::open() { co_await state_->ready(); }

void Pool::wind_down() {
    auto& s = *state_;
    s.winding_down = true;
    s.end_connects();
    if (s.conn) s.conn->stop_watching_idle();
    for (auto* h : {&s.transactions, &s.snapshots})
        for (auto& c : h->free) c->stop_watching_idle();
}

void Pool::close() { state_->close(); }

std::chrono::milliseconds Pool::statement_timeout() const { return state_->cfg.statement_timeout; }

asio::awaitable<void> Pool::until_next_attempt() {
    if (Clock::now() >= state_->next_attempt || state_->closed) co_return;
    asio::steady_timer timer(state_->io, state_->next_attempt);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<Lease> Pool::acquire(Use use) {
    auto& h = state_->held(use);
    auto c = co_await state_->held_connection(h);
    h.leased.push_back(c.get());
    co_return Lease(state_, std::move(c), use);
}

asio::awaitable<Result> Pool::exec(std::string sql, Params params) {
    Connection* c = co_await state_->ready();
    // The statement is handed over before anything can drop the connection.
    auto pending = c->send(std::move(sql), std::move(params));
    try {
        co_return co_await pending.result();
    } catch (const NotSent&) {
        // The connection broke before the statement left: the database never
        // saw it, so it goes once more on a new connection.
    } catch (const ReadLost&) {
        // A read changes nothing: lost with its connection, it goes once more.
    }
    c = co_await state_->ready();
    co_return co_await c->send(std::move(pending)).result();
}

asio::awaitable<bool> Pool::committed(std::string txid) {
    auto& s = *state_;
    const auto deadline = Clock::now() + s.cfg.statement_timeout;
    auto pause = std::chrono::milliseconds(10);
    while (true) {
        std::string status;
        try {
            auto r = co_await exec("SELECT txid_status($1::bigint)", Params{}.reading().add(txid));
            if (r.rows() != 1 || r.is_null(0, 0))
                throw OutcomeUnknown("the database no longer knows transaction " + txid);
            status = r.get(0, 0);
        } catch (const OutcomeUnknown&) {
            throw;
        } catch (const DbError& e) {
            throw OutcomeUnknown("the outcome of transaction " + txid + " could not be asked: " + e.what());
        }
        if (status == "committed") co_return true;
        if (status == "aborted") co_return false;
        // Still in progress: its session has not yet ended.
        if (Clock::now() + pause >= deadline)
            throw OutcomeUnknown("transaction " + txid + " was still in progress after " +
                                 std::to_string(s.cfg.statement_timeout.count()) + " ms");
        asio::steady_timer timer(s.io, pause);
        co_await timer.async_wait(asio::use_awaitable);
        pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
}

}  // namespace db
