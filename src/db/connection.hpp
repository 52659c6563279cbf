#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/errors.hpp"

struct pg_conn;
struct pg_result;
namespace spdlog { class logger; }

namespace db {

struct ConnectionConfig {
    std::string host = "localhost";
    std::string port = "5432";
    std::string dbname = "mivoradb_v2";
    std::string user;
    std::string password;
    std::chrono::seconds connect_timeout{10};
    // A statement still unanswered after this long is cancelled and its
    // connection dropped.
    std::chrono::milliseconds statement_timeout{30000};
    // A peer that stops answering is noticed by TCP keep-alive probes, and
    // data left unacknowledged for `tcp_user_timeout` closes the connection.
    std::chrono::seconds keepalive_idle{30};
    std::chrono::seconds keepalive_interval{10};
    int keepalive_count = 3;
    std::chrono::milliseconds tcp_user_timeout{30000};
    // Statements each connection keeps prepared (the least recently used go first).
    std::size_t prepared_statements = 256;
    // After a failed connect, a loop waits this long before the next
    // attempt, doubling up to the maximum; requests meanwhile fail at once.
    std::chrono::milliseconds reconnect_backoff_min{50};
    std::chrono::milliseconds reconnect_backoff_max{2000};
    // Connections of each event loop for transactions, and for lists read
    // as one committed state (snapshots), beside the loop's own.
    std::size_t transaction_connections = 2;
    std::size_t snapshot_connections = 2;
};

// Bound parameters of one statement, sent in text form. Values flagged
// secret are masked in the SQL log.
struct Params {
    std::vector<std::optional<std::string>> values;
    std::vector<bool> secret;
    Params& add(std::optional<std::string> v, bool is_secret = false) {
        values.push_back(std::move(v));
        secret.push_back(is_secret);
        return *this;
    }
    std::size_t size() const { return values.size(); }
    // A statement that only reads: concurrent reads share one implicit
    // transaction on the wire, and one that is aborted by another's failure
    // is sent again (so is one whose connection is lost, by the pool).
    // Every other statement runs alone, answered once it is committed.
    bool read_only = false;
    Params& reading() {
        read_only = true;
        return *this;
    }
    // A statement sent as it is, not prepared: one whose text names
    // something of the session that comes and goes (a cursor), which would
    // only crowd the connection's prepared statements.
    bool unprepared = false;
    Params& once() {
        unprepared = true;
        return *this;
    }
    // A read whose rows are taken one at a time as they come, each only once
    // its caller has allowed for it (Pending::allow): what the caller has not
    // allowed for waits in the database. For a connection of its own: while
    // its caller holds it up, nothing else on the connection moves.
    bool streamed = false;
    Params& streaming() {
        streamed = true;
        return *this;
    }
};

class Result;

// Anything that runs a statement: a connection of its own, or the loop's pool.
class Executor {
public:
    virtual ~Executor() = default;
    // Parameters are taken by value: a coroutine must own what it reads after suspending.
    virtual boost::asio::awaitable<Result> exec(std::string sql, Params params) = 0;
};

// A statement's result in text form.
class Result {
public:
    Result() = default;
    explicit Result(pg_result* r);
    int rows() const;
    int columns() const;
    bool is_null(int row, int col) const;
    const char* get(int row, int col) const;           // nullptr for NULL
    int length(int row, int col) const;                // bytes of the value's text (0 for NULL)
    // About the memory the result takes: a slot per value and the texts.
    std::size_t bytes() const;
    std::string_view column_name(int col) const;
    int column_index(std::string_view name) const;    // -1 when absent
    std::size_t affected() const;                      // rows affected by INSERT/UPDATE/DELETE

private:
    std::shared_ptr<pg_result> res_;
    mutable std::size_t bytes_ = 0;  // bytes(), once counted
};

struct Op;

// A statement handed to a connection whose outcome is awaited later, so that
// a caller can send many before the first answer is in. The statement runs
// whether or not its outcome is ever awaited.
class Pending {
public:
    Pending() = default;
    explicit Pending(std::shared_ptr<Op> op) : op_(std::move(op)) {}
    // The statement's result; throws its failure (NotSent where the
    // statement never left the service).
    boost::asio::awaitable<Result> result();

    // A streamed statement (Params::streaming): lets rows of `bytes` more
    // (Result::bytes) come in, the row that passes the allowance included,
    // and gives the statement the statement time-out anew from now. Nothing
    // bounds the statement's time while it waits for its caller's allowance.
    void allow(std::size_t bytes);
    // Whether the rows come no further until more is allowed: what was
    // allowed is used up and every row that came is taken.
    bool starved() const;
    // Moves the rows that came meanwhile into `rows` (a result for each row,
    // or one for all where the driver could not take them one at a time),
    // waiting for some where none did; false once they are all in. Throws
    // the statement's failure. Not to be awaited while starved.
    boost::asio::awaitable<bool> next_rows(std::vector<Result>& rows);

private:
    friend class Connection;
    std::shared_ptr<Op> op_;
};

// One PostgreSQL connection driven by libpq's asynchronous interface on the
// socket readiness of its event loop. Not thread-safe: it belongs to one loop.
//
// Statements of concurrent callers are pipelined: they go out together as
// soon as the loop is free to send, and their results come back in order.
// Each statement is prepared once per connection and run prepared after
// that. A write (on a connection that is not exclusive) runs alone in an
// implicit transaction: its outcome is the answer to the sync after it,
// which commits it, and a commit the server refuses fails that write alone.
// A statement unanswered past the statement time-out is cancelled and the
// connection dropped; a connection that breaks fails every statement in
// hand, and stays broken: those that did not run as NotSent, a write that
// left as OutcomeUnknown, a read that left as ReadLost where the server or
// the network closed the connection. The
// socket is watched while idle too: a connection that the server closes
// (its last message, or the end of the stream) is broken at once.
//
// Every statement's outcome is awaited at most until its time limit and the
// connect time-out have passed, whatever becomes of the connection.
class Connection : public Executor {
public:
    Connection(boost::asio::io_context& io, std::shared_ptr<spdlog::logger> log);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    boost::asio::awaitable<void> connect(const ConnectionConfig& cfg);
    // Runs one statement with bound parameters and returns its result.
    boost::asio::awaitable<Result> exec(std::string sql, Params params) override;
    boost::asio::awaitable<Result> exec(std::string sql) { return exec(std::move(sql), Params{}); }
    // Hands the statement over to be sent with the others in hand, without
    // waiting for its outcome. Statements run in the order they are handed over.
    Pending send(std::string sql, Params params);
    // Hands over again a statement that failed as NotSent on another connection.
    Pending send(Pending unsent);
    // Runs one or more statements without parameters (schema work), once
    // the statements before it are answered.
    boost::asio::awaitable<void> exec_script(std::string sql);
    bool broken() const;
    // Fails every statement in hand and closes the connection for good.
    void close();
    // Open, nothing in hand and no transaction left open: fit to be handed
    // to the next caller. With `read_first`, what the server sent meanwhile
    // is read first, so that a connection it closed is found broken here;
    // without, the connection is taken as its last caller left it (for a
    // connection handed back, which is read when it is next handed out).
    bool idle(bool read_first = true);
    // Called on a later turn of the loop when the connection breaks by the
    // server's or the network's doing: not when its owner closes it, nor
    // when a statement's time limit drops it.
    void on_lost(std::function<void()> hook);
    // Reads are watched only while statements are in hand from now on, so
    // that an idle connection no longer keeps its loop running (shutdown).
    void stop_watching_idle();
    // A connection that one caller at a time has to itself (a transaction).
    // The statements handed over before the loop sends go out as one group:
    // one that fails skips the rest of the group, and a statement skipped
    // that way is not sent again (it would run after the failure, inside the
    // caller's transaction); it fails.
    void set_exclusive(bool exclusive);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace db
