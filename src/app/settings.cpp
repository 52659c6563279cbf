#include "app/settings.hpp"

#include <algorithm>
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
    if (*end || !(secs > 0) || secs > 86'400.0)
        throw SettingsError(std::string(name) + " is not a number of seconds between 0 and 86400.");
    out = std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(secs * 1000)));
}
}  // namespace

void server_settings_from_environment(Settings& s) {
    seconds_from("HTTP_HEADER_TIMEOUT", s.header_timeout);
    seconds_from("HTTP_BODY_TIMEOUT", s.body_timeout);
    seconds_from("HTTP_IDLE_TIMEOUT", s.idle_timeout);
    seconds_from("HTTP_WRITE_TIMEOUT", s.write_timeout);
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
    return cfg;
}

}  // namespace app
