#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>

#include "db/connection.hpp"

namespace db {

struct PoolState;

// What a held connection is for: a transaction, or a read-only snapshot
// (a list read as one committed state).
enum class Use { Transaction, Snapshot };

// A connection (for a transaction or a snapshot) held by one caller until
// the lease is dropped.
// Dropped in the middle of a transaction (a request cut short), the
// connection is closed rather than handed on; a lease that outlives its pool
// (at shutdown) closes it too.
class Lease {
public:
    Lease() = default;
    Lease(std::weak_ptr<PoolState> pool, std::unique_ptr<Connection> conn, Use use = Use::Transaction);
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

private:
    void release();
    std::weak_ptr<PoolState> pool_;
    std::unique_ptr<Connection> conn_;
    Use use_ = Use::Transaction;
};

// The database connections of one event loop.
//
// The loop's own connection serves every statement that runs alone: the
// requests on the loop share it, their statements pipelined on it. A
// transaction (and the migrations) runs on a connection of its own instead,
// one of at most `cfg.transaction_connections`, opened when a transaction
// first needs it and kept for the next; when all of them are taken, a
// transaction waits for one, at most `wait_timeout`, and nothing else waits
// with it.
//
// A connection found broken is dropped and a new one opened for the next
// request; the loop's connection, closed by the server or the network, is
// replaced at once, before a request needs it. A statement that never left
// a connection that broke is sent once more on a new one, and so is a read
// whose connection the server or the network closed before its answer. While the
// database cannot be reached, the loop waits longer and longer between
// attempts (see ConnectionConfig) and requests in between fail at once.
// A transaction connection found broken while free is replaced, never
// handed to a transaction; nothing inside a transaction is sent again.
class Pool : public Executor {
public:
    Pool(boost::asio::io_context& io, ConnectionConfig cfg, std::shared_ptr<spdlog::logger> log,
         std::chrono::milliseconds wait_timeout = std::chrono::seconds(10));
    ~Pool();

    // Opens the loop's connection now rather than for the first request.
    boost::asio::awaitable<void> open();
    // From now on idle connections no longer keep the loop running, and no
    // connection is opened before a request asks for it (shutdown). A
    // connect in progress ends at once, failing whoever waits for it. On
    // the loop's thread.
    void wind_down();
    // A connection for `use` to hold until the lease is dropped, waited for
    // at most the pool's wait limit (a transaction) or the statement time-out
    // (a snapshot, which holds its connection only at the database's pace).
    boost::asio::awaitable<Lease> acquire(Use use = Use::Transaction);
    // Waits, where a connect failed a moment ago, until a new one may be
    // tried (the back-off after a failed connect, 2 s at most).
    boost::asio::awaitable<void> until_next_attempt();
    // How long a statement may take: the bound of every wait on the database.
    std::chrono::milliseconds statement_timeout() const;
    // One statement on the loop's connection, alongside other requests'.
    boost::asio::awaitable<Result> exec(std::string sql, Params params) override;
    boost::asio::awaitable<Result> exec(std::string sql) { return exec(std::move(sql), Params{}); }
    // Whether the transaction `txid` (its txid_current()) was committed, asked
    // on the loop's connection once the transaction's own connection was lost
    // while COMMIT was in hand. One still in progress is asked again, for at
    // most the statement time-out; OutcomeUnknown when no outcome comes.
    boost::asio::awaitable<bool> committed(std::string txid);
    // Closes every connection, the leased ones and those being opened too:
    // the statements in hand fail, and so does every later request. For the
    // end of the service.
    void close();

private:
    std::shared_ptr<PoolState> state_;
};

}  // namespace db
