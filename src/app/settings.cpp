#include "app/settings.hpp"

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
}  // namespace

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
    bool digits = !timeout.empty() && timeout.size() <= 9;
    for (char c : timeout) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stol(timeout) == 0)
        throw SettingsError("DATABASE_STATEMENT_TIMEOUT_MS is not a positive number of milliseconds.");
    cfg.statement_timeout = std::chrono::milliseconds(std::stol(timeout));
    return cfg;
}

}  // namespace app
