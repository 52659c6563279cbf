#pragma once
#include "app/application.hpp"

namespace app {

struct ConfigureOptions {
    bool run_migrations = true;  // the `migrate` command runs them itself
    // Database settings to use instead of the environment's (tests).
    std::optional<db::ConnectionConfig> database;
};

// The one-time configuration step: CORS layers, database, migrations, log
// level, the blocking migration run and the routes. Throws with the first
// step that fails.
void configure(Application& app, ConfigureOptions options = {});

// Registers the root route and every route collection.
void routes(Application& app);

}  // namespace app
