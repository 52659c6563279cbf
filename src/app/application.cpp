#include "app/application.hpp"
#include "http/spool.hpp"

#include <system_error>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <algorithm>
#include <csignal>
#include <future>
#include <malloc.h>

#include "db/migrator.hpp"

namespace asio = boost::asio;

namespace app {

// An event loop's context whose pending work (coroutines suspended on it
// among them) can be destroyed ahead of the context itself.
struct LoopIo : asio::io_context {
    using asio::io_context::io_context;
    // Destroys every handler still queued or waiting on this loop; the
    // objects they own go with them.
    void destroy_pending() { shutdown(); }
};

struct Application::Loop {
    LoopIo io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    bool ended = false;  // read and set on the control context only
    std::thread thread;
};

namespace {
std::size_t worker_count(const Settings& s) {
    if (s.worker_threads) return s.worker_threads;
    return std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

Application::Application(Settings s, std::size_t loop_count)
    : settings(std::move(s)), workers_(worker_count(settings)) {
    // Large blocks (request bodies, answers) are mapped on their own and go
    // back to the system when freed, instead of staying on the heap of the
    // thread that freed them.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    log = spdlog::default_logger()->clone("mivora");
    server_config.host = settings.hostname;
    server_config.port = settings.port;
    server_config.header_timeout = settings.header_timeout;
    server_config.body_timeout = settings.body_timeout;
    server_config.body_min_rate = settings.body_min_rate;
    server_config.body_limit = settings.body_limit;
    server_config.idle_timeout = settings.idle_timeout;
    server_config.write_timeout = settings.write_timeout;
    server_config.write_min_rate = settings.write_min_rate;
    server_config.memory_budget = settings.memory_budget;
    server_config.spool_dir = settings.spool_dir;
    server_config.spool_budget = settings.spool_budget;
    // The chain starts with request logging and the error layer; the
    // configuration step adds the CORS layers around them.
    chain.append(std::make_shared<http::RequestLogMiddleware>(router, log));
    chain.append(std::make_shared<http::ErrorMiddleware>(log, &router));
    if (loop_count == 0) loop_count = 1;
    for (std::size_t i = 0; i < loop_count; ++i) {
        auto loop = std::make_unique<Loop>();
        auto* raw = loop.get();
        loop->thread = std::thread([this, raw] {
            raw->io.run();
            asio::post(control_, [raw] { raw->ended = true; });
        });
        loops_.push_back(std::move(loop));
    }
}

Application::~Application() { shutdown(); }

void Application::use_database(db::ConnectionConfig cfg) {
    database_ = cfg;
    contexts_.clear();
    pools_.clear();
    for (auto& loop : loops_) {
        pools_.push_back(std::make_unique<db::Pool>(loop->io, cfg, log, std::chrono::seconds(10)));
        contexts_.push_back(
            std::make_unique<LoopContext>(LoopContext{loop->io, *pools_.back(), workers_, log, worker_count(settings)}));
    }
}

std::vector<LoopContext*> Application::loops() const {
    std::vector<LoopContext*> out;
    for (auto& c : contexts_) out.push_back(c.get());
    return out;
}

std::size_t Application::migrate_blocking() {
    db::Migrator migrator(migrations, log);
    // On a connection of their own, closed when they are done: the loops'
    // connections are opened afterwards, on the schema the migrations leave.
    return run_blocking<std::size_t>([this, &migrator](LoopContext& loop) -> asio::awaitable<std::size_t> {
        db::Connection conn(loop.io, log);
        co_await conn.connect(*database_);
        conn.set_exclusive(true);
        co_return co_await migrator.prepare_pending(conn);
    });
}

void Application::open_database_blocking() {
    std::vector<std::future<void>> opened;
    for (auto& ctx : contexts_) opened.push_back(asio::co_spawn(ctx->io, ctx->db.open(), asio::use_future));
    for (auto& f : opened) f.get();
}

void Application::start_server() {
    if (!database_) throw std::logic_error("no database registered");
    // A spool folder that cannot hold an answer's file stops the start,
    // rather than fail every long answer later.
    try {
        http::check_spool_folder(http::spool_folder(server_config.spool_dir));
    } catch (const std::system_error& e) {
        throw SettingsError("SPOOL_DIR: " + std::string(e.what()));
    }
    server_ = std::make_unique<http::Server>(loops(), router, chain, server_config);
    server_->start();
    log->info("Server started on http://{}:{}", server_config.host, server_->port());
}

std::uint16_t Application::port() const { return server_ ? server_->port() : 0; }

void Application::watch_stop_signals() {
    signals_->async_wait([this](const boost::system::error_code& ec, int signal) {
        if (ec) return;
        ++stop_signals_;
        const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        if (stop_signals_ == 1)
            log->info("{}: stopping; the requests in hand have up to 5 s to end", name);
        else if (stop_signals_ == 2)
            log->info("{} again: the requests in hand are cut short", name);
        watch_stop_signals();
    });
}

void Application::serve_until_stop_signal() {
    signals_.emplace(control_, SIGINT, SIGTERM);
    watch_stop_signals();
    start_server();
    while (stop_signals_ == 0) control_.run_one();
}

void Application::wait_for_loops(std::chrono::steady_clock::time_point until, bool heed_signals) {
    const auto all_ended = [this] {
        return std::all_of(loops_.begin(), loops_.end(), [](auto& l) { return l->ended; });
    };
    while (!all_ended() && !(heed_signals && stop_signals_ > 1) && std::chrono::steady_clock::now() < until)
        control_.run_one_until(until);
}

void Application::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    using Clock = std::chrono::steady_clock;
    // Stop accepting and close the idle connections; the requests in hand
    // are answered, each with its connection's end.
    if (server_) server_->stop();
    for (auto& ctx : contexts_) {
        auto* pool = &ctx->db;
        asio::post(ctx->io, [pool] { pool->wind_down(); });
    }
    for (auto& loop : loops_) loop->guard.reset();
    // A loop ends by itself once it has nothing left to do. What is still in
    // hand after the grace period (a request waiting on the database, say),
    // or when a second stop signal comes, is cut: its connection is reset,
    // a decode in progress gives up, and the loop's database connections
    // close, so that what waits on them fails and its connection's
    // coroutine ends; a loop busy even after that is stopped.
    wait_for_loops(Clock::now() + kGrace, true);
    log_deadline_ = Clock::now() + kLastFlush;
    if (server_) server_->cut();
    for (std::size_t i = 0; i < loops_.size(); ++i)
        if (!loops_[i]->ended && i < pools_.size())
            asio::post(loops_[i]->io, [pool = pools_[i].get()] { pool->close(); });
    wait_for_loops(Clock::now() + kLastFlush / 2, false);
    for (auto& loop : loops_) {
        if (!loop->ended) loop->io.stop();
        if (loop->thread.joinable()) loop->thread.join();
    }
    // Work still running on the worker pool hands its result to its loop:
    // a decode gave up at the cut, and a password is hashed in moments.
    workers_.join();
    // What a stopped loop still holds (a suspended coroutine) may own
    // objects of another loop: the server, whose acceptor belongs to the
    // first loop. It goes first, on every loop, while every loop's context
    // still exists; what the pools' connections still hold goes after them.
    for (auto& loop : loops_) loop->io.destroy_pending();
    server_.reset();
    contexts_.clear();
    pools_.clear();
    for (auto& loop : loops_) loop->io.destroy_pending();
    if (signals_) {
        if (stop_signals_) {
            // Every line of the stopped loops leaves first: "Stopped" is the last.
            log->flush();
            log->info("Stopped");
        }
        // Once the signal set is gone a signal would end the process
        // before the log is written out: from here on they change nothing.
        signals_.reset();
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
    }
}

}  // namespace app
