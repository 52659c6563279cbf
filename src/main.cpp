#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "app/configure.hpp"
#include "app/log_sink.hpp"
#include "db/migrator.hpp"

namespace asio = boost::asio;

namespace {

std::optional<spdlog::level::level_enum> parse_level(const std::string& name) {
    auto level = spdlog::level::from_str(name);
    if (level == spdlog::level::off && name != "off") return std::nullopt;
    return level;
}

bool confirm(std::istream& in, std::ostream& out) {
    out << "Would you like to continue?\ny/n> " << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

// The operator command: lists what it will do, asks, then applies the pending
// migrations (or reverts the last batch).
int run_migrate_command(app::Application& app, bool revert, bool yes) {
    db::Migrator migrator(app.migrations, app.log);
    using Names = std::vector<std::string>;
    Names names = app.run_blocking<Names>([&](http::LoopContext& loop) -> asio::awaitable<Names> {
        auto lease = co_await loop.db.acquire();
        if (revert) co_return co_await migrator.last_batch(*lease);
        co_return co_await migrator.pending(*lease);
    });
    app.log->flush();  // what was logged comes before the questions
    if (names.empty()) {
        std::cout << (revert ? "No migrations to revert." : "No new migrations.") << std::endl;
        return 0;
    }
    std::cout << (revert ? "The following migration(s) will be reverted:" : "The following migration(s) will be prepared:")
              << "\n";
    for (auto& n : names) std::cout << (revert ? "- " : "+ ") << n << "\n";
    if (!yes && !confirm(std::cin, std::cout)) return 0;
    if (yes) std::cout << "Would you like to continue?\ny/n> yes" << std::endl;
    app.run_blocking<std::size_t>([&](http::LoopContext& loop) -> asio::awaitable<std::size_t> {
        auto lease = co_await loop.db.acquire();
        if (revert) co_return co_await migrator.revert_last_batch(*lease);
        co_return co_await migrator.prepare_pending(*lease);
    });
    app.log->flush();
    std::cout << "Migration successful" << std::endl;
    return 0;
}

// Starts the application and serves until a stop signal, or runs the
// migrate command; the exit status. `log_until`: the time by which a stop's
// log is to be written out.
int run(app::Settings& settings, bool migrating, bool revert, bool yes,
        std::chrono::steady_clock::time_point& log_until);

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Engineering product data service"};
    app::Settings settings;
    std::string log_level = "info";
    bool revert = false, yes = false;
    cli.require_subcommand(0, 1);
    auto add_common = [&](CLI::App* cmd) {
        cmd->add_option("-e,--env", settings.environment, "Run environment")->capture_default_str();
        cmd->add_option("--log", log_level, "Log level (trace, debug, info, warning, error, critical)")
            ->capture_default_str();
    };
    add_common(&cli);
    cli.add_option("-H,--hostname", settings.hostname, "Address to listen on")->capture_default_str();
    cli.add_option("-p,--port", settings.port, "Port to listen on")->capture_default_str();
    auto* serve = cli.add_subcommand("serve", "Serve the HTTP interface (default)");
    serve->add_option("-H,--hostname", settings.hostname, "Address to listen on")->capture_default_str();
    serve->add_option("-p,--port", settings.port, "Port to listen on")->capture_default_str();
    add_common(serve);
    auto* migrate = cli.add_subcommand("migrate", "Apply pending migrations, or revert the last batch");
    migrate->add_flag("-r,--revert", revert, "Revert the most recent batch");
    migrate->add_flag("-y,--yes", yes, "Answer yes to the confirmation");
    add_common(migrate);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e);
    }

    // Logging, from the run environment and the --log option.
    auto level = parse_level(log_level);
    if (!level) {
        std::cerr << "Unknown log level: " << log_level << std::endl;
        return 1;
    }
    // Lines go to standard output through a buffer per thread, so that no
    // event loop waits for the log; what is buffered is written out before
    // the process ends, as far as the output takes it within a bounded time.
    auto sink = std::make_shared<app::BufferedLogSink>(STDOUT_FILENO);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("", sink));
    spdlog::set_level(*level);
    spdlog::set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");

    std::chrono::steady_clock::time_point log_until{};
    const int status = run(settings, migrate->parsed(), revert, yes, log_until);
    if (log_until == std::chrono::steady_clock::time_point{})
        log_until = std::chrono::steady_clock::now() + app::Application::kLastFlush;
    // An output that takes nothing (a pipe nobody reads) keeps the writer
    // blocked in its write: the process ends without it, and without the
    // destructors that would wait for it.
    if (!sink->close(log_until)) std::_Exit(status);
    return status;
}

namespace {

int run(app::Settings& settings, bool migrating, bool revert, bool yes,
        std::chrono::steady_clock::time_point& log_until) {
    // Every client connection holds a descriptor: allow as many as the system lets us.
    http::raise_open_file_limit();
    std::unique_ptr<app::Application> application;
    try {
        app::server_settings_from_environment(settings);
        application = std::make_unique<app::Application>(settings);
        app::configure(*application, app::ConfigureOptions{.run_migrations = !migrating, .database = std::nullopt});
    } catch (const app::SettingsError& e) {
        if (application) application->shutdown();
        std::cerr << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        if (application) application->shutdown();
        spdlog::critical("Start-up failed: {}", e.what());
        return 1;
    }

    int status = 0;
    try {
        if (migrating) {
            status = run_migrate_command(*application, revert, yes);
        } else {
            application->serve_until_stop_signal();
        }
    } catch (const std::exception& e) {
        spdlog::critical("{}", e.what());
        status = 1;
    }
    application->shutdown();
    log_until = application->log_deadline();
    return status;
}

}  // namespace
