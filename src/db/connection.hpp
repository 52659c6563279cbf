#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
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
    std::string_view column_name(int col) const;
    int column_index(std::string_view name) const;    // -1 when absent
    std::size_t affected() const;                      // rows affected by INSERT/UPDATE/DELETE

private:
    std::shared_ptr<pg_result> res_;
};

// One PostgreSQL connection driven by libpq's asynchronous interface on the
// socket readiness of its event loop. Not thread-safe: it belongs to one loop.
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
    // Runs one or more statements without parameters (schema work).
    boost::asio::awaitable<void> exec_script(std::string sql);
    bool broken() const;

private:
    boost::asio::awaitable<void> wait(bool write);
    boost::asio::awaitable<Result> finish();  // sends what is buffered, then collects the results
    void log_statement(std::string_view sql, const Params& params) const;

    boost::asio::io_context& io_;
    std::shared_ptr<spdlog::logger> log_;
    pg_conn* conn_ = nullptr;
    std::unique_ptr<boost::asio::posix::stream_descriptor> socket_;
    bool broken_ = false;
};

}  // namespace db
