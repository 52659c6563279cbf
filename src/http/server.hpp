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
    std::chrono::milliseconds body_timeout{30'000};    // each piece of a body after the one before
    // The least average rate of a whole body, in bytes per second, from its
    // start: a body may take its first body time-out at any pace, then must
    // have come at least this fast, so that one trickled in a byte at a time
    // cannot hold its connection for ever.
    std::size_t body_min_rate = 1024;
    std::chrono::milliseconds idle_timeout{60'000};    // a kept-alive connection, for its next request to begin
    std::chrono::milliseconds write_timeout{30'000};   // each piece of an answer after the one before
    // The longest pause in accepting while accepting fails (out of
    // descriptors); a closing connection ends the pause early.
    std::chrono::milliseconds accept_pause{1'000};
    // The memory that the bodies being decoded at once may take together.
    std::size_t decode_budget = std::size_t(1) << 30;
};

// HTTP/1.1 server with keep-alive. One acceptor hands each connection to the
// next event loop in turn; each connection is served by one coroutine on its
// loop. A body over the limit is refused with 413 before any handler runs and
// without reading the body. A request that cannot be read is answered 400
// (431 for a header over the limit, 414 for a request line over it, 501 for
// a transfer coding other than chunked) and its connection closed.
class Server {
public:
    Server(std::vector<LoopContext*> loops, const Router& router, const Chain& chain, ServerConfig cfg);
    ~Server();
    void start();                  // binds and listens; throws when it cannot
    void stop();                   // stops accepting and closes open connections
    std::uint16_t port() const;    // the bound port (useful with port 0)

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Raises the soft limit of open descriptors to the hard one; returns the
// limit in force.
std::uint64_t raise_open_file_limit();

}  // namespace http
