#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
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

// The database connection of one event loop. Requests share it: their
// statements are pipelined on it. A lease (a transaction, the migrations)
// has it to itself, and statements of other requests wait meanwhile, at most
// `wait_timeout`. A connection found broken is dropped and a new one is
// opened for the next request; while the database cannot be reached, the
// loop waits longer and longer between attempts (see ConnectionConfig) and
// requests in between fail at once. The loop has one connection whatever
// `max_connections` says: pipelining serves its concurrent requests.
class Pool : public Executor {
public:
    Pool(boost::asio::io_context& io, ConnectionConfig cfg, std::shared_ptr<spdlog::logger> log,
         std::size_t max_connections = 1, std::chrono::milliseconds wait_timeout = std::chrono::seconds(10));
    ~Pool();

    // Opens the connection now rather than for the first request.
    boost::asio::awaitable<void> open();
    boost::asio::awaitable<Lease> acquire();
    // One statement on the loop's connection, alongside other requests'.
    boost::asio::awaitable<Result> exec(std::string sql, Params params) override;
    boost::asio::awaitable<Result> exec(std::string sql) { return exec(std::move(sql), Params{}); }

private:
    std::shared_ptr<PoolState> state_;
};

}  // namespace db
