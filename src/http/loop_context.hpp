#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>

namespace db { class Pool; }
namespace spdlog { class logger; }

namespace http {

// What a request can reach on the event loop that serves it.
struct LoopContext {
    boost::asio::io_context& io;
    db::Pool& db;
    boost::asio::thread_pool& workers;  // CPU-heavy work (password hashing, large bodies), reached with http/offload.hpp
    std::shared_ptr<spdlog::logger> log;
    std::size_t worker_threads = 1;      // the size of `workers`
};

}  // namespace http
