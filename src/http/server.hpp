#pragma once
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/middleware.hpp"
#include "http/router.hpp"

namespace app { struct LoopContext; }

namespace http {

struct ServerConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 8080;
    std::size_t body_limit = 64 * 1024 * 1024;
};

// HTTP/1.1 server with keep-alive. One acceptor hands each connection to the
// next event loop in turn; each connection is served by one coroutine on its
// loop. A body over the limit is refused with 413 before any handler runs and
// without reading the body.
class Server {
public:
    Server(std::vector<app::LoopContext*> loops, const Router& router, const Chain& chain, ServerConfig cfg);
    ~Server();
    void start();                  // binds and listens; throws when it cannot
    void stop();                   // stops accepting and closes open connections
    std::uint16_t port() const;    // the bound port (useful with port 0)

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace http
