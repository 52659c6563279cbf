#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>

#include "db/connection.hpp"

namespace db {

struct PoolState;

// Exclusive use of the loop's connection until the lease is dropped. A lease
// that outlives its pool (a request cut short at shutdown) lets go quietly.
class Lease {
public:
    Lease() = default;
    Lease(std::weak_ptr<PoolState> pool, Connection* conn) : pool_(std::move(pool)), conn_(conn) {}
    Lease(Lease&& o) noexcept : pool_(std::move(o.pool_)), conn_(o.conn_) { o.conn_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_; }

private:
    void release();
    std::weak_ptr<PoolState> pool_;
    Connection* conn_ = nullptr;
};

// The database connections of one event loop: at most `max_connections`
// (one, as configured), opened when first needed. A request waits at most
// `wait_timeout` for a free connection. A connection found broken is
// dropped and a new one is opened on the next request, so the service
// recovers by itself when the database comes back.
class Pool : public Executor {
public:
    Pool(boost::asio::io_context& io, ConnectionConfig cfg, std::shared_ptr<spdlog::logger> log,
         std::size_t max_connections = 1, std::chrono::milliseconds wait_timeout = std::chrono::seconds(10));
    ~Pool();

    boost::asio::awaitable<Lease> acquire();
    // One statement on a connection of the pool.
    boost::asio::awaitable<Result> exec(std::string sql, Params params) override;
    boost::asio::awaitable<Result> exec(std::string sql) { return exec(std::move(sql), Params{}); }

private:
    std::shared_ptr<PoolState> state_;
};

}  // namespace db
