#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/middleware.hpp"
#include "http/router.hpp"

namespace http {

struct LoopContext;

struct ServerConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8080;
    std::size_t body_limit = 64 * 1024 * 1024;
    // Deadlines of a client connection; past one the connection is closed.
    std::chrono::milliseconds header_timeout{10'000};  // a request's whole header (a new connection's, from the start)
    // The least rate of a body, in bytes per second, and its window: each
    // window must bring at least rate × window bytes, so that a body
    // trickled in (after a fast start or not) cannot hold its connection.
    std::chrono::milliseconds body_timeout{30'000};
    std::size_t body_min_rate = 1024;
    std::chrono::milliseconds idle_timeout{60'000};    // a kept-alive connection, for its next request to begin
    // The least rate of an answer and its window, as for bodies: a client
    // that reads too slowly is cut.
    std::chrono::milliseconds write_timeout{30'000};
    std::size_t write_min_rate = 1024;
    // The longest pause in accepting while accepting fails (out of
    // descriptors); a closing connection ends the pause early.
    std::chrono::milliseconds accept_pause{1'000};
    // The memory that requests may hold together: bodies as they arrive and
    // decoded, answers in progress (MemoryBudget).
    std::size_t memory_budget = std::size_t(1) << 30;
    // Where answers too long for memory wait for their clients (SpoolPlace):
    // a folder (the system's temporary folder where empty) and the bytes its
    // files may take together.
    std::string spool_dir = {};
    std::size_t spool_budget = std::size_t(8) << 30;
};

// HTTP/1.1 server with keep-alive. One acceptor hands each connection to the
// next event loop in turn; each connection is served by one coroutine on its
// loop. A body over the limit is refused with 413 before any handler runs and
// without reading the body; one for which the memory budget has no room,
// with 503 as soon as it has none. A request that cannot be read is answered 400
// (431 for a header over the limit, 414 for a request line over it, 501 for
// a transfer coding other than chunked) and its connection closed.
class Server {
public:
    Server(std::vector<LoopContext*> loops, const Router& router, const Chain& chain, ServerConfig cfg);
    ~Server();
    void start();                  // binds and listens; throws when it cannot
    // Stops accepting and closes the idle connections (waiting for their
    // next request, or for the rest of its header) at once. A request in
    // hand is still served, and its answer ends its connection.
    void stop();
    // Ends what stop() left: every connection still open is reset, and a
    // decode in progress gives up. A write cut before its client had its
    // answer is logged as an error, with its request line.
    void cut();
    std::uint16_t port() const;    // the bound port (useful with port 0)

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Raises the soft limit of open descriptors to the hard one; returns the
// limit in force.
std::uint64_t raise_open_file_limit();

}  // namespace http
