#pragma once
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "db/migration.hpp"
#include "db/pool.hpp"
#include "http/loop_context.hpp"
#include "http/middleware.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace app {

using http::LoopContext;

// The application object: event loops, middleware chain, router, database
// registration and migration list. Everything lives until shutdown().
class Application {
public:
    explicit Application(Settings settings, std::size_t loop_count = std::thread::hardware_concurrency());
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    Settings settings;
    std::shared_ptr<spdlog::logger> log;
    http::Router router;
    http::Chain chain;
    http::ServerConfig server_config;
    std::vector<db::Migration> migrations;

    // Registers the database: the connections of every event loop (see
    // db::Pool). Opens nothing.
    void use_database(db::ConnectionConfig cfg);
    bool has_database() const { return database_.has_value(); }

    // Runs the pending migrations on a connection of their own and blocks
    // the calling thread until they are done. Returns how many ran.
    std::size_t migrate_blocking();

    // Opens every loop's own database connection and waits until they are open.
    void open_database_blocking();

    // Runs a coroutine on the first event loop and waits for its result.
    template <class T>
    T run_blocking(std::function<boost::asio::awaitable<T>(LoopContext&)> task) {
        auto& loop = *contexts_.front();
        return boost::asio::co_spawn(loop.io, task(loop), boost::asio::use_future).get();
    }

    // Starts the HTTP server (throws when it cannot listen).
    void start_server();
    std::uint16_t port() const;
    // Starts the HTTP server and serves until SIGINT or SIGTERM. The signals
    // are caught before the server listens, so a stop sent as soon as the
    // port answers still ends the process in order, and they stay caught
    // through the stop: a second one cuts the grace of the requests in hand
    // short, and the stop goes on in order.
    void serve_until_stop_signal();
    // Stops the server, closes the database connections and joins the loops:
    // within the grace (kGrace) for the requests in hand and then a second
    // at most, whatever they do.
    void shutdown();
    // The time by which the log of a stop is to be written out: the end of
    // the grace (or the second signal) and kLastFlush.
    std::chrono::steady_clock::time_point log_deadline() const { return log_deadline_; }

    static constexpr std::chrono::seconds kGrace{5};
    static constexpr std::chrono::seconds kLastFlush{2};

    std::vector<LoopContext*> loops() const;

private:
    struct Loop;
    void watch_stop_signals();
    // Runs the stop's own handlers until every loop has ended or `until`;
    // with `heed_signals`, a second stop signal ends the wait too.
    void wait_for_loops(std::chrono::steady_clock::time_point until, bool heed_signals);

    // The thread that starts and stops the application waits here: the
    // stop signals and the news of a loop that ended come to it.
    boost::asio::io_context control_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> control_work_{control_.get_executor()};
    std::optional<boost::asio::signal_set> signals_;
    int stop_signals_ = 0;
    std::vector<std::unique_ptr<Loop>> loops_;
    std::vector<std::unique_ptr<LoopContext>> contexts_;
    std::vector<std::unique_ptr<db::Pool>> pools_;
    boost::asio::thread_pool workers_;
    std::optional<db::ConnectionConfig> database_;
    std::unique_ptr<http::Server> server_;
    bool shut_down_ = false;
    std::chrono::steady_clock::time_point log_deadline_{};
};

}  // namespace app
