#include "app/configure.hpp"

#include <spdlog/spdlog.h>

#include "migrations/migrations.hpp"

namespace app {

namespace {

http::CorsOptions outer_cors() {
    http::CorsOptions o;
    o.allowed_origin = http::CorsOptions::Origin::Any;
    o.allowed_methods = {"GET", "POST", "PUT", "OPTIONS", "DELETE", "PATCH"};
    o.allowed_headers = {"Accept", "Authorization", "Content-Type", "Origin", "X-Requested-With", "User-Agent",
                         "Access-Control-Allow-Origin"};
    o.allow_credentials = false;
    o.max_age = 600;
    return o;
}

http::CorsOptions inner_cors() {
    http::CorsOptions o;
    o.allowed_origin = http::CorsOptions::Origin::RequestOrigin;
    o.allowed_methods = {"GET", "POST", "PUT", "OPTIONS", "DELETE", "PATCH"};
    o.allowed_headers = {"Accept", "Authorization", "Content-Type", "Origin", "X-Requested-With"};
    o.allow_credentials = false;
    o.max_age = 600;
    return o;
}

}  // namespace

void configure(Application& app, ConfigureOptions options) {
    // 1-2. The inner CORS layer goes at the end of the chain, the outer one
    // at its beginning.
    app.chain.append(std::make_shared<http::CorsMiddleware>(inner_cors()));
    app.chain.prepend(std::make_shared<http::CorsMiddleware>(outer_cors()));

    // 3. The database: one connection per event loop, opened once the
    // migrations are done, so that no request waits for a connect, and a
    // few per loop for transactions, opened when they are needed.
    app.use_database(options.database ? *options.database : database_settings_from_environment());

    // 4. The service sends no outgoing HTTP requests, so there is no client
    // to give time-outs to.

    // 5. The migrations, in their fixed order.
    app.migrations = migrations::app_migrations();

    // 6. Log level.
    app.log->set_level(spdlog::level::debug);

    // 7. Bring the schema up to date before anything is served.
    if (options.run_migrations) {
        auto ran = app.migrate_blocking();
        if (ran) app.log->info("Applied {} migration(s)", ran);
        app.open_database_blocking();
    }

    // 8. Routes.
    routes(app);
}

}  // namespace app
