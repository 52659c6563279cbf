#include "http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/url/parse.hpp>
#include <list>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <system_error>

#include "app/context.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Socket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// How long a connection refused for its body size keeps swallowing what the
// client still sends, so that the client sees the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);

// The connections of one event loop. Touched only on that loop's thread.
struct LoopState {
    app::LoopContext* ctx;
    bool stopped = false;
    std::list<Socket*> sockets;
};

struct ServerImpl {
    std::vector<LoopState> loops;  // never resized after construction
    const Router& router;
    const Chain& chain;
    ServerConfig cfg;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    bool started = false;
    bool stopped = false;

    ServerImpl(std::vector<app::LoopContext*> ctxs, const Router& r, const Chain& c, ServerConfig conf)
        : loops(make_loops(ctxs)), router(r), chain(c), cfg(std::move(conf)), acceptor(ctxs.front()->io) {}

    static std::vector<LoopState> make_loops(const std::vector<app::LoopContext*>& ctxs) {
        if (ctxs.empty()) throw std::invalid_argument("the HTTP server needs at least one event loop");
        std::vector<LoopState> v;
        v.reserve(ctxs.size());
        for (auto* c : ctxs) v.push_back(LoopState{c, false, {}});
        return v;
    }
};

template <class... Args>
void log_error(const LoopState& ls, spdlog::format_string_t<Args...> fmt, Args&&... args) {
    if (ls.ctx->log) ls.ctx->log->error(fmt, std::forward<Args>(args)...);
}

asio::awaitable<Response> reject(status s) {
    throw Abort(s);
    co_return Response{};
}

// Endpoint for requests that must not reach the router (body too large,
// unreadable target): the layers around it still shape the answer.
struct Reject {
    status s;
    asio::awaitable<Response> operator()(Request&) const { return reject(s); }
};

asio::awaitable<Response> route(const Router* router, Request& req) {
    auto m = router->match(req.method(), req.target_path());
    if (!m) throw Abort(status::not_found);
    req.params = std::move(m->params);
    co_return co_await (*m->handler)(req);
}

struct RouteEndpoint {
    const Router* router;
    asio::awaitable<Response> operator()(Request& req) const { return route(router, req); }
};

asio::awaitable<void> drain(Socket& sock) {
    char buf[8192];
    for (;;) {
        auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), use_tuple);
        if (ec) co_return;
    }
}

// Half-closes the connection and discards incoming data for a short while
// before closing, so that a client still sending a refused body reads the
// answer rather than a connection reset.
asio::awaitable<void> linger_close(Socket& sock) {
    using namespace asio::experimental::awaitable_operators;
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    if (!ec) {
        asio::steady_timer timer(sock.get_executor(), kLingerTime);
        co_await (drain(sock) || timer.async_wait(use_tuple));
    }
    sock.close(ec);
}

bool expects_continue(const beast_http::request<beast_http::string_body>& m) {
    auto it = m.find(beast_http::field::expect);
    return it != m.end() && beast::iequals(it->value(), "100-continue");
}

asio::awaitable<void> serve(ServerImpl& st, LoopState& ls, Socket& sock) {
    beast::flat_buffer buffer;
    for (;;) {
        beast_http::request_parser<beast_http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(boost::none);  // checked below, once the whole header is known

        auto [hec, hn] = co_await beast_http::async_read_header(sock, buffer, parser, use_tuple);
        if (hec) co_return;  // closed, reset or malformed

        bool too_large = false;
        if (auto len = parser.content_length(); len && *len > st.cfg.body_limit) {
            too_large = true;
        } else if (!parser.is_done()) {
            if (expects_continue(parser.get())) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                auto [cec, cn] = co_await asio::async_write(sock, asio::buffer(kContinue), use_tuple);
                if (cec) co_return;
            }
            parser.body_limit(st.cfg.body_limit);
            auto [bec, bn] = co_await beast_http::async_read(sock, buffer, parser, use_tuple);
            if (bec == beast_http::error::body_limit)
                too_large = true;
            else if (bec)
                co_return;
        }

        Request req;
        req.message = parser.release();
        req.loop = ls.ctx;

        Next endpoint;
        if (too_large) {
            req.message.body().clear();
            endpoint = Reject{status::payload_too_large};
        } else if (auto url = boost::urls::parse_origin_form(req.message.target()); !url) {
            endpoint = Reject{status::bad_request};
        } else {
            req.path = url->path();
            // A NUL would cut a parameter short wherever it is used as text.
            bool nul = req.path.find('\0') != std::string::npos;
            if (url->has_query())
                for (auto&& p : url->params(boost::urls::encoding_opts(true))) {
                    nul = nul || p.key.find('\0') != std::string::npos || p.value.find('\0') != std::string::npos;
                    req.query.emplace(std::move(p.key), std::move(p.value));
                }
            if (nul) endpoint = Reject{status::bad_request};
            else endpoint = RouteEndpoint{&st.router};
        }

        Response res;
        bool failed = false;
        try {
            res = co_await st.chain.run(req, endpoint);
        } catch (const std::exception& e) {
            log_error(ls, "{} request failed outside the error layer: {}",
                      std::string_view(req.message.method_string()), e.what());
            failed = true;
        }
        if (failed) res = error_response(status::internal_server_error, kGenericReason);

        const bool keep_alive = !too_large && !failed && req.message.keep_alive();
        res.version(req.message.version());
        res.keep_alive(keep_alive);
        res.prepare_payload();
        auto [wec, wn] = co_await beast_http::async_write(sock, res, use_tuple);
        if (wec) co_return;

        if (!keep_alive) {
            if (too_large) {
                co_await linger_close(sock);
            } else {
                error_code ec;
                sock.shutdown(tcp::socket::shutdown_send, ec);
            }
            co_return;
        }
    }
}

asio::awaitable<void> session(std::shared_ptr<ServerImpl> st, LoopState* ls, Socket sock) {
    if (ls->stopped) co_return;
    auto it = ls->sockets.insert(ls->sockets.end(), &sock);
    struct Unregister {
        LoopState* ls;
        std::list<Socket*>::iterator it;
        ~Unregister() { ls->sockets.erase(it); }
    } unregister{ls, it};

    try {
        co_await serve(*st, *ls, sock);
    } catch (const std::exception& e) {
        log_error(*ls, "HTTP connection failed: {}", e.what());
    } catch (...) {
        log_error(*ls, "HTTP connection failed with an unknown error");
    }
    error_code ec;
    sock.close(ec);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerImpl> st) {
    std::size_t next = 0;
    for (;;) {
        LoopState& ls = st->loops[next];
        auto [ec, sock] = co_await st->acceptor.async_accept(ls.ctx->io.get_executor(), use_tuple);
        if (ec) {
            if (ec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
            log_error(st->loops.front(), "Accepting a connection failed: {}", ec.message());
            // Out of descriptors and the like: give open connections a moment.
            asio::steady_timer pause(st->acceptor.get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        next = (next + 1) % st->loops.size();
        error_code ig;
        sock.set_option(tcp::no_delay(true), ig);
        asio::co_spawn(ls.ctx->io, session(st, &ls, std::move(sock)), asio::detached);
    }
}

}  // namespace

struct Server::State : ServerImpl {
    using ServerImpl::ServerImpl;
};

Server::Server(std::vector<app::LoopContext*> loops, const Router& router, const Chain& chain, ServerConfig cfg)
    : state_(std::make_shared<State>(std::move(loops), router, chain, std::move(cfg))) {}

Server::~Server() {
    if (state_->started) stop();
}

void Server::start() {
    ServerImpl& st = *state_;
    if (st.started) throw std::logic_error("the HTTP server is already started");
    const std::string where = st.cfg.host + ":" + std::to_string(st.cfg.port);

    error_code ec;
    tcp::resolver resolver(st.loops.front().ctx->io);
    auto endpoints = resolver.resolve(st.cfg.host, std::to_string(st.cfg.port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) throw std::system_error(ec, "Cannot resolve " + where);

    error_code last = asio::error::host_not_found;
    for (const auto& entry : endpoints) {
        auto ep = entry.endpoint();
        st.acceptor.open(ep.protocol(), ec);
        if (!ec) st.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) st.acceptor.bind(ep, ec);
        if (!ec) st.acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) break;
        last = ec;
        error_code ig;
        st.acceptor.close(ig);
    }
    if (!st.acceptor.is_open()) throw std::system_error(last, "Cannot listen on " + where);

    st.port = st.acceptor.local_endpoint().port();
    st.started = true;
    asio::co_spawn(st.loops.front().ctx->io, accept_loop(state_), asio::detached);
}

void Server::stop() {
    ServerImpl& st = *state_;
    if (st.stopped) return;
    st.stopped = true;
    std::shared_ptr<ServerImpl> keep = state_;
    asio::post(st.loops.front().ctx->io, [keep] {
        error_code ig;
        keep->acceptor.close(ig);
    });
    for (auto& ls : st.loops) {
        asio::post(ls.ctx->io, [keep, loop = &ls] {
            loop->stopped = true;
            for (Socket* s : loop->sockets) {
                error_code ig;
                s->shutdown(tcp::socket::shutdown_both, ig);
                s->close(ig);
            }
        });
    }
}

std::uint16_t Server::port() const { return state_->port; }

}  // namespace http
