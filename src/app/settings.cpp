/*
 * Turns environment variables into typed server and database settings. Small helpers read one
 * variable each, treat an empty value like an unset one, and throw SettingsError on text they
 * cannot accept. The server settings overwrite a struct that already holds defaults, so an unset
 * variable leaves its field as it was, and a throw leaves the fields read before it changed. The
 * database settings start from a fresh config.
 */
#include "app/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <cstdlib>

namespace app {

namespace {
std::string required(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) throw SettingsError(std::string(name) + " is not set.");
    return v;
}
std::string optional(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : fallback;
}
// A positive number of seconds, kept to the millisecond.
void seconds_from(const char* name, std::chrono::milliseconds& out) {
    const char* v = std::getenv(name);
    if (!v || !*v) return;
    char* end = nullptr;
    const double secs = std::strtod(v, &end);
    // `*end` catches text after the number as well as text with no number at all. Written as
    // !(secs > 0), the test refuses NaN too, and the upper bound refuses infinity.
    if (*end || !(secs > 0) || secs > 86'400.0)
        throw SettingsError(std::string(name) + " is not a number of seconds between 0 and 86400.");
    // The cast drops fractions of a millisecond: 1.5 gives 1500 ms, while 0.0004 would give 0 and
    // is raised to 1.
    out = std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(secs * 1000)));
}
// A whole number between `least` and `most`; nullopt when the variable is not set.
std::optional<std::size_t> count_from(const char* name, std::size_t least, std::size_t most) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    std::size_t n = 0;
    // from_chars takes no sign or leading space for an unsigned number, so "-1" fails here; a
    // number too large for size_t sets `ec`, and "12x" stops at the x.
    auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
    if (ec != std::errc() || *end || n < least || n > most)
        throw SettingsError(std::string(name) + " is not a whole number between " + std::to_string(least) + " and " +
                            std::to_string(most) + ".");
    return n;
}
}  // namespace

void server_settings_from_environment(Settings& s) {
    seconds_from("HTTP_HEADER_TIMEOUT", s.header_timeout);
    seconds_from("HTTP_BODY_TIMEOUT", s.body_timeout);
    seconds_from("HTTP_IDLE_TIMEOUT", s.idle_timeout);
    seconds_from("HTTP_WRITE_TIMEOUT", s.write_timeout);
    if (auto rate = count_from("HTTP_BODY_MIN_RATE", 1, std::size_t(1) << 30)) s.body_min_rate = *rate;
    if (auto rate = count_from("HTTP_WRITE_MIN_RATE", 1, std::size_t(1) << 30)) s.write_min_rate = *rate;
    // Read before MEMORY_BUDGET_MB so that the latter wins when both are set. The shift turns MiB
    // into bytes: 512 becomes 536870912.
    if (auto mib = count_from("DECODE_MEMORY_BUDGET_MB", 1, 1 << 20)) s.memory_budget = *mib << 20;
    if (auto mib = count_from("MEMORY_BUDGET_MB", 1, 1 << 20)) s.memory_budget = *mib << 20;
    s.spool_dir = optional("SPOOL_DIR", s.spool_dir.c_str());
    if (auto mib = count_from("SPOOL_BUDGET_MB", 1, std::size_t(1) << 30)) s.spool_budget = *mib << 20;
    if (auto n = count_from("WORKER_THREADS", 1, 1024)) s.worker_threads = *n;
}

db::ConnectionConfig database_settings_from_environment() {
    db::ConnectionConfig cfg;
    cfg.user = required("DATABASE_USERNAME");
    cfg.password = required("DATABASE_PASSWORD");
    cfg.host = optional("DATABASE_HOST", "localhost");
    cfg.port = optional("DATABASE_PORT", "5432");
    cfg.dbname = optional("DATABASE_NAME", "mivoradb_v2");
    for (char c : cfg.port)
        if (c < '0' || c > '9') throw SettingsError("DATABASE_PORT is not a port number.");
    auto timeout = optional("DATABASE_STATEMENT_TIMEOUT_MS", "30000");
    // Nine digits at most keep the value within even a 32-bit long, so the std::stol calls below
    // cannot overflow.
    bool digits = !timeout.empty() && timeout.size() <= 9;
    for (char c : timeout) digits = digits && c >= '0' && c <= '9';
    // std::stol runs only once the text is known to be all digits; zero is refused.
    if (!digits || std::stol(timeout) == 0)
        throw SettingsError("DATABASE_STATEMENT_TIMEOUT_MS is not a positive number of milliseconds.");
    cfg.statement_timeout = std::chrono::milliseconds(std::stol(timeout));
    if (auto n = count_from("DATABASE_TRANSACTION_CONNECTIONS", 1, 1000)) cfg.transaction_connections = *n;
    if (auto n = count_from("DATABASE_LIST_CONNECTIONS", 1, 1000)) cfg.snapshot_connections = *n;
    return cfg;
}

}  // namespace app
