#pragma once
// Synchronous PostgreSQL helpers for tests: throw-away databases and plain
// queries for assertions. Connection settings come from DATABASE_USERNAME,
// DATABASE_PASSWORD, DATABASE_HOST (default localhost) and DATABASE_PORT
// (default 5432); the role needs CREATEDB.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"

struct pg_conn;
namespace spdlog { class logger; }

namespace testing_pg {

using Value = std::optional<std::string>;
using Row = std::vector<Value>;
using Rows = std::vector<Row>;

// The server settings from the environment, for the given database.
db::ConnectionConfig config_for(std::string dbname);

// One blocking libpq connection. Errors throw std::runtime_error.
class SyncConnection {
public:
    explicit SyncConnection(const db::ConnectionConfig& cfg);
    ~SyncConnection();
    SyncConnection(const SyncConnection&) = delete;
    SyncConnection& operator=(const SyncConnection&) = delete;
    SyncConnection(SyncConnection&& o) noexcept : conn_(o.conn_) { o.conn_ = nullptr; }

    // Runs one statement with bound text parameters; NULL values are nullopt.
    Rows query(const std::string& sql, const std::vector<Value>& params = {});
    // The single value of a one-row, one-column result.
    Value scalar(const std::string& sql, const std::vector<Value>& params = {});
    // Runs parameterless statements.
    void exec(const std::string& sql);

private:
    pg_conn* conn_ = nullptr;
};

// A new, empty database with a unique name "mivora_test_...", dropped (with
// any connections still open to it) when the object goes away.
class TempDatabase {
public:
    TempDatabase();
    ~TempDatabase();
    TempDatabase(const TempDatabase&) = delete;
    TempDatabase& operator=(const TempDatabase&) = delete;

    const std::string& name() const { return name_; }
    db::ConnectionConfig config() const { return config_for(name_); }
    SyncConnection connect() const { return SyncConnection(config()); }

private:
    std::string name_;
};

// The tables of the public schema as text, one block per table sorted by
// name: "table <name>", then one line per column in physical order with its
// type (BIGINT, TEXT, BOOL, TIMESTAMPTZ, DATE, DOUBLE PRECISION, else as the
// server names it) and NOT NULL, DEFAULT <expr>, PRIMARY KEY, IDENTITY and
// REFERENCES <table> (a single-column foreign key to "id" with no actions).
// Every other constraint or index shows as its own line. Tables named in
// `exclude` are left out.
std::string schema_dump(SyncConnection& conn, const std::vector<std::string>& exclude = {});

// Brings a dump written by hand to the form of schema_dump: comment lines
// ("#") and blank lines dropped, blocks sorted by table name.
std::string normalize_dump(std::string_view text);

// A line diff of two texts ("-" expected, "+" actual), with a little context;
// empty when they are equal.
std::string line_diff(std::string_view expected, std::string_view actual);

// A logger that writes nothing.
std::shared_ptr<spdlog::logger> quiet_logger();

// A text file of tests/fixtures.
std::string read_fixture(const char* name);

// Runs a coroutine to completion on `io` from the calling thread.
template <class T>
T block_on(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    auto fut = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.restart();
    // Not until the loop runs out of work: an open connection watches its socket.
    while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    return fut.get();
}

// One asynchronous connection driven from the test thread, logging nothing.
struct Session {
    boost::asio::io_context io;
    db::Connection conn;
    explicit Session(const db::ConnectionConfig& cfg);
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return block_on(io, std::move(task));
    }
};

}  // namespace testing_pg
