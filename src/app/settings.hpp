#pragma once
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "db/connection.hpp"

namespace app {

// A setting that is missing or unreadable; its message is one line naming it.
struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Settings {
    std::string environment = "development";
    std::string hostname = "127.0.0.1";
    std::uint16_t port = 8080;
    // Deadlines of client connections: a request's header, the window of the
    // least rate of a body, the wait of a kept-alive connection for its next
    // request, the window of the least rate of an answer.
    std::chrono::milliseconds header_timeout{10'000};
    std::chrono::milliseconds body_timeout{30'000};
    std::chrono::milliseconds idle_timeout{60'000};
    std::chrono::milliseconds write_timeout{30'000};
    // The least rates of a request body and of an answer, in bytes per
    // second: each window of the body (write) time-out must move at least
    // rate × window bytes.
    std::size_t body_min_rate = 1024;
    std::size_t write_min_rate = 1024;
    // The largest request body; a larger one is refused with 413.
    std::size_t body_limit = 64 * 1024 * 1024;
    // The memory that requests may hold together: bodies as they arrive,
    // what decoding them builds (their JSON and the records made of them),
    // and answers being written (their rows and their text).
    std::size_t memory_budget = std::size_t(1) << 30;
    // Where list answers too long for memory wait for their clients: a
    // folder (the system's temporary folder where empty), and the disk their
    // files may take together.
    std::string spool_dir = {};
    std::size_t spool_budget = std::size_t(8) << 30;
    // Threads of the worker pool (password hashing); 0: one per core.
    std::size_t worker_threads = 0;
};

// The server settings that the environment gives, over those in `s`:
// HTTP_HEADER_TIMEOUT, HTTP_BODY_TIMEOUT, HTTP_IDLE_TIMEOUT and
// HTTP_WRITE_TIMEOUT in seconds (fractions allowed), HTTP_BODY_MIN_RATE and
// HTTP_WRITE_MIN_RATE in bytes per second, MEMORY_BUDGET_MB in MiB (or, where
// it is not set, its former name DECODE_MEMORY_BUDGET_MB), SPOOL_DIR,
// SPOOL_BUDGET_MB in MiB, WORKER_THREADS.
void server_settings_from_environment(Settings& s);

// The database settings from the environment: DATABASE_USERNAME and
// DATABASE_PASSWORD have no built-in values; DATABASE_HOST ("localhost"),
// DATABASE_PORT (5432), DATABASE_NAME ("mivoradb_v2") and
// DATABASE_STATEMENT_TIMEOUT_MS (30000: the time limit of one statement) and
// DATABASE_TRANSACTION_CONNECTIONS (2: the connections of each event loop
// for transactions) and DATABASE_LIST_CONNECTIONS (2: those for lists read
// as one committed state) do.
db::ConnectionConfig database_settings_from_environment();

}  // namespace app
