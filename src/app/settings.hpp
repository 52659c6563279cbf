#pragma once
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
};

// The database settings from the environment: DATABASE_USERNAME and
// DATABASE_PASSWORD have no built-in values; DATABASE_HOST ("localhost"),
// DATABASE_PORT (5432), DATABASE_NAME ("mivoradb_v2") and
// DATABASE_STATEMENT_TIMEOUT_MS (30000: the time limit of one statement) do.
db::ConnectionConfig database_settings_from_environment();

}  // namespace app
