#include "http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/url/authority_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <array>
#include <charconv>
#include <csignal>
#include <atomic>
#include <list>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "http/body_memory.hpp"
#include "http/loop_context.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
using Socket = tcp::socket::rebind_executor<asio::io_context::executor_type>::other;
// A client connection whose reads and writes each have a deadline.
using Stream = beast::basic_stream<tcp, asio::io_context::executor_type, beast::unlimited_rate_policy>;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// How long a connection refused for its body size keeps swallowing what the
// client still sends, so that the client sees the answer instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
// The first pause in accepting when accepting fails (out of descriptors and
// the like); it doubles up to the configured longest pause.
constexpr std::chrono::milliseconds kFirstAcceptPause{10};
// After a body, or an answer that held this much, the freed heap memory
// is returned to the system (HeapTrim).
constexpr std::size_t kTrimAfter = 1024 * 1024;

using Clock = std::chrono::steady_clock;

// The least rate of a transfer: a body being read, or an answer being
// written. Each window (the body or the write time-out) must move at least
// rate × window bytes; bytes moved buy time, a window for every rate × window
// of them, up to `most_ahead` windows past the time they are counted. A
// transfer may thus pause that long at most, however fast it was before.
class RateFloor {
public:
    RateFloor(std::size_t rate, std::chrono::milliseconds window, int most_ahead = 1)
        : least_(std::max<std::uint64_t>(1, std::uint64_t(rate) * std::uint64_t(window.count()) / 1000)),
          window_(window),
          most_ahead_(window * most_ahead),
          deadline_(Clock::now() + window) {}

    void moved(std::size_t n) {
        moved_ += n;
        if (moved_ < least_) return;
        const auto now = Clock::now();
        const auto windows = static_cast<std::chrono::milliseconds::rep>(moved_ / least_);
        moved_ %= least_;
        deadline_ += window_ * windows;
        if (deadline_ >= now + most_ahead_) {
            deadline_ = now + most_ahead_;
            moved_ = 0;
        }
    }
    // All that was to move has moved: the time from now until there is
    // more is not the transfer's to answer for.
    void caught_up() { deadline_ = std::max(deadline_, Clock::now() + window_); }
    // The time by which the next window's bytes must have moved.
    Clock::time_point deadline() const { return deadline_; }
    bool behind() const { return Clock::now() >= deadline_; }

private:
    std::uint64_t least_;
    std::chrono::milliseconds window_;
    std::chrono::milliseconds most_ahead_;
    Clock::time_point deadline_;
    std::uint64_t moved_ = 0;
};

// A client connection as the stop sees it: idle (waiting for a request, or
// for the rest of its header), or with a request in hand, from its whole
// header until its answer is written.
struct Connection {
    explicit Connection(Stream* s) : stream(s) {}
    Stream* stream;
    bool in_hand = false;
    bool handling = false;  // its body has come: the request is being handled
    unsigned answer = 0;    // the status of its answer, once known
    verb method = verb::unknown;
    std::string method_name;
    std::string path;  // the target without its query
};

// The connections of one event loop. Touched only on that loop's thread.
struct LoopState {
    LoopContext* ctx;
    bool stopped = false;
    std::list<Connection> connections;
};

struct ServerImpl {
    std::vector<LoopState> loops;  // never resized after construction
    const Router& router;
    const Chain& chain;
    ServerConfig cfg;
    tcp::acceptor acceptor;
    // While accepting pauses, a closing connection ends the pause early, so
    // that the descriptor it frees serves a new client at once.
    asio::steady_timer accept_pause;
    std::atomic<bool> accept_paused{false};
    MemoryBudget memory_budget;
    SpoolPlace spool;
    // Hands back to the system what large bodies and answers freed.
    HeapTrim heap_trim;
    std::uint16_t port = 0;
    bool started = false;
    std::atomic<bool> stopped{false};
    std::atomic<bool> cut{false};

    ServerImpl(std::vector<LoopContext*> ctxs, const Router& r, const Chain& c, ServerConfig conf)
        : loops(make_loops(ctxs)),
          router(r),
          chain(c),
          cfg(std::move(conf)),
          acceptor(ctxs.front()->io),
          accept_pause(ctxs.front()->io),
          memory_budget(cfg.memory_budget),
          spool(spool_folder(cfg.spool_dir), cfg.spool_budget),
          heap_trim(ctxs.front()->io, ctxs.front()->workers) {}

    static std::vector<LoopState> make_loops(const std::vector<LoopContext*>& ctxs) {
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

// Half-closes the connection and discards incoming data for a short while
// before closing, so that a client still sending a refused request reads the
// answer rather than a connection reset.
asio::awaitable<void> linger_close(Stream& stream) {
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (!ec) {
        stream.expires_after(kLingerTime);
        char buf[8192];
        for (;;) {
            auto [rec, n] = co_await stream.async_read_some(asio::buffer(buf), use_tuple);
            if (rec) break;
        }
    }
    stream.close();
}

// An answer on its way to the client at the least rate. What counts is what
// the client took, not what the socket's send buffer took: that buffer grows
// with the connection and could hold megabytes for a client that reads
// nothing more. The client's side acknowledges what it takes in steps of up
// to its receive buffer, which a slow reader drains for a minute or more
// before the next step shows; the answer's floor lets it run that far ahead.
// While the answer waits for room, what the client took is looked at every
// eighth of a window: a step is counted from about when it was taken, not
// from the next deadline, so a client that stops is cut within three
// windows (and an eighth) of its last step.
struct Outgoing {
    static constexpr int kWindowsAhead = 3;
    static constexpr int kLooksPerWindow = 8;

    RateFloor floor;
    std::chrono::milliseconds look_every;
    std::uint64_t written = 0;  // into the socket
    std::uint64_t taken = 0;    // by the client, as last counted
    bool head_only = false;     // the answer to a HEAD request: its head alone

    Outgoing(const ServerConfig& cfg, bool head)
        : floor(cfg.write_min_rate, cfg.write_timeout, kWindowsAhead),
          look_every(std::max(std::chrono::milliseconds(10), cfg.write_timeout / kLooksPerWindow)),
          head_only(head) {}

    // Before a send: a client that has taken all the answer so far (none
    // yet, or all of it, where its body follows its head) owes no time for
    // the wait.
    void resume(Stream& stream) {
        if (written == 0) floor.caught_up();
        else counted(stream);
    }

    // Counts what the client has taken: what was written and has left the
    // socket's send queue (SIOCOUTQ: bytes not yet acknowledged); false once
    // the client is behind the least rate.
    bool counted(Stream& stream) {
        int queued = 0;
        if (::ioctl(stream.socket().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
        const std::uint64_t now_taken = written - std::min<std::uint64_t>(written, std::uint64_t(queued));
        if (now_taken > taken) floor.moved(now_taken - taken), taken = now_taken;
        if (taken == written) floor.caught_up();
        return !floor.behind();
    }

    // The connection of an answer that cannot go on is reset when it
    // closes: what its send buffer still holds is dropped at once rather
    // than trickled out to a client that is not taking it.
    static void cut(Stream& stream) {
        error_code ig;
        stream.socket().set_option(asio::socket_base::linger(true, 0), ig);
    }
};

// Waits until the socket's send buffer has room again. A slow client frees
// room only after a long while (the socket does not show writable until the
// buffer is a third empty), so what it took is counted now, every
// `look_every` and at the floor's deadline: false, with the connection cut,
// once it is behind.
asio::awaitable<bool> await_room(Stream& stream, Outgoing& out) {
    asio::steady_timer look(stream.get_executor());
    while (out.counted(stream)) {
        look.expires_at(std::min(out.floor.deadline(), Clock::now() + out.look_every));
        auto done = co_await (stream.socket().async_wait(tcp::socket::wait_write, use_tuple) ||
                              look.async_wait(use_tuple));
        if (done.index() == 0) {
            if (std::get<0>(std::get<0>(done))) break;  // the socket failed
            co_return true;
        }
    }
    Outgoing::cut(stream);
    co_return false;
}

// Sends the buffers whole at the least rate. The socket does not block:
// what it takes leaves at once, and where its send buffer is full the send
// waits for room, counting what the client takes meanwhile. Most answers fit
// the send buffer and leave in one system call, with no time-out to arm.
template <class Buffers>
asio::awaitable<bool> send(Stream& stream, Outgoing& out, const Buffers& buffers) {
    out.resume(stream);
    beast::buffers_suffix<Buffers> rest(buffers);
    for (;;) {
        error_code ec;
        const std::size_t n = stream.socket().write_some(rest, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
        rest.consume(n);
        out.written += n;
        if (beast::buffer_bytes(rest) == 0) co_return true;
        if (!co_await await_room(stream, out)) co_return false;
    }
}

// Writes the answer, head and body gathered into one send, at the least
// rate. The answer to a HEAD request leaves without its body (its header
// fields are a GET's).
asio::awaitable<bool> write_whole(Stream& stream, Outgoing& out, Response& res) {
    const std::string head = render_head(res);
    const std::array<asio::const_buffer, 2> bufs{asio::buffer(head),
                                                 out.head_only ? asio::const_buffer() : asio::buffer(res.body())};
    co_return co_await send(stream, out, bufs);
}

// Sends `size` bytes of the file `fd` from its start at the least rate, as
// send() sends buffers: the kernel copies them from the file to the socket.
asio::awaitable<bool> send_file(Stream& stream, Outgoing& out, int fd, std::uint64_t size) {
    out.resume(stream);
    off_t at = 0;
    while (std::uint64_t(at) < size) {
        const ssize_t n = ::sendfile(stream.socket().native_handle(), fd, &at, std::size_t(size - std::uint64_t(at)));
        if (n > 0) {
            out.written += std::uint64_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (!co_await await_room(stream, out)) co_return false;
        } else if (n == 0 || errno != EINTR) {
            // The file ended early, or the socket failed.
            Outgoing::cut(stream);
            co_return false;
        }
    }
    co_return true;
}

// Writes an answer whose body was spooled to a file: its head with the
// body's length, then the file. To a HEAD request only the head leaves (a
// spooled answer to HEAD has no file, only the length).
asio::awaitable<bool> write_spooled(Stream& stream, Outgoing& out, Response& res) {
    const auto file = std::move(res.spooled);
    res.content_length(file->size());
    if (!co_await send(stream, out, asio::buffer(render_head(res)))) co_return false;
    if (out.head_only) co_return true;
    if (file->fd() < 0) throw std::logic_error("a spooled answer to GET without its file");
    co_return co_await send_file(stream, out, file->fd(), file->size());
}

// Writes the answer, its body in memory or spooled to a file, at the least
// rate of answers; to a HEAD request (`head_only`), its head alone.
asio::awaitable<bool> write_response(Stream& stream, const ServerConfig& cfg, Response& res, bool head_only) {
    Outgoing out(cfg, head_only);
    if (res.spooled) co_return co_await write_spooled(stream, out, res);
    res.prepare_payload();
    co_return co_await write_whole(stream, out, res);
}

// Answers a request that cannot be served and closes the connection.
asio::awaitable<void> refuse(Stream& stream, const ServerConfig& cfg, status s, bool head_only) {
    Response res = error_response(s, beast_http::obsolete_reason(s));
    res.keep_alive(false);
    Outgoing out(cfg, head_only);
    res.prepare_payload();
    if (co_await write_whole(stream, out, res)) co_await linger_close(stream);
}

// The answer to a request whose header cannot be read, or nothing where the
// connection closed, failed or timed out before a whole header came.
using RequestParser = beast_http::request_parser<beast_http::string_body>;
std::optional<status> header_refusal(const error_code& ec, const RequestParser& parser, const beast::flat_buffer& buffer) {
    if (ec.category() != beast_http::make_error_code(beast_http::error::end_of_stream).category()) return {};
    if (ec == beast_http::error::end_of_stream || ec == beast_http::error::partial_message) return {};
    if (ec == beast_http::error::header_limit) {
        // Over the limit before the request line even ended: the target is
        // too long. (The parser may have taken the request line and some
        // fields out of the buffer already: then the line had ended.)
        std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
        const bool line_ended = !parser.get().target().empty() || data.find('\n') != std::string_view::npos;
        return line_ended ? status::request_header_fields_too_large : status::uri_too_long;
    }
    return status::bad_request;
}

// Only a body whose last (and only) transfer coding is "chunked" can be read.
// With any other last coding the body's length is unknown, and reading on
// would take the body for the next request.
std::optional<status> transfer_coding_refusal(const beast_http::request_header<>& m) {
    auto [first, last] = m.equal_range(beast_http::field::transfer_encoding);
    if (first == last) return {};
    std::vector<std::string_view> codings;
    for (auto it = first; it != last; ++it)
        for (auto coding : beast_http::token_list(it->value())) codings.push_back(coding);
    if (codings.empty() || !beast::iequals(codings.back(), "chunked")) return status::bad_request;
    if (codings.size() > 1) return status::not_implemented;
    return {};
}

bool expects_continue(const beast_http::request<beast_http::string_body>& m) {
    auto it = m.find(beast_http::field::expect);
    return it != m.end() && beast::iequals(it->value(), "100-continue");
}

// Ends the wait of a kept-alive connection for its next request once the
// idle time-out has passed. Shared with the timer's handler, it outlives the
// connection: a time-out that fires as the connection ends finds no stream.
struct IdleWatch {
    asio::steady_timer timer;
    Stream* stream;
    explicit IdleWatch(Stream& s) : timer(s.get_executor()), stream(&s) {}
};

// Waits on a kept-alive connection for its next request to begin, as long
// as the idle time-out, then reads what it holds. It waits before it reads:
// the client mostly sends its next request only once it has the answer, so
// a read straight away would mostly find nothing and cost a system call per
// request. False when the connection closed or stayed silent.
asio::awaitable<bool> await_next_request(Stream& stream, beast::flat_buffer& buffer,
                                         const std::shared_ptr<IdleWatch>& watch, const ServerConfig& cfg) {
    watch->timer.expires_after(cfg.idle_timeout);
    watch->timer.async_wait([watch](const error_code& ec) {
        if (!ec && watch->stream) watch->stream->socket().cancel();
    });
    for (;;) {
        auto [wec] = co_await stream.socket().async_wait(tcp::socket::wait_read, use_tuple);
        if (wec) break;
        error_code ec;
        const std::size_t n = stream.socket().read_some(buffer.prepare(16 * 1024), ec);  // the socket does not block
        if (ec == asio::error::would_block) continue;
        if (ec) break;
        watch->timer.cancel();
        buffer.commit(n);
        co_return true;
    }
    watch->timer.cancel();
    co_return false;
}

// Reads a request's header into `parser`: the whole header is mostly in the
// buffer already, and is parsed there, with a wait on the connection (within
// the header time-out) only for what is still missing. False when the
// connection is to be closed; a header that cannot be served has been refused.
asio::awaitable<bool> read_header(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                  const ServerConfig& cfg) {
    error_code ec;
    if (buffer.size() > 0) {
        buffer.consume(parser.put(buffer.data(), ec));
        if (ec == beast_http::error::need_more) ec = {};
    }
    if (!ec && !parser.is_header_done()) {
        stream.expires_after(cfg.header_timeout);
        std::tie(ec, std::ignore) = co_await beast_http::async_read_header(stream, buffer, parser, use_tuple);
    }
    std::optional<status> refusal;
    if (ec) refusal = header_refusal(ec, parser, buffer);
    else refusal = transfer_coding_refusal(parser.get().base());
    // The method is known where the request line was read.
    if (refusal) co_await refuse(stream, cfg, *refusal, parser.get().method() == verb::head);
    co_return !ec && !refusal;
}

enum class BodyRead { whole, too_large, over_budget, failed };

// Reads the body of the request whose header `parser` holds: none over the
// body limit (which is left unread), after "100 Continue" where the client
// waits for it, at the least rate of bodies. Its bytes are taken from the
// memory budget into `held` as they arrive; `over_budget` when the budget
// has no room for them. `failed`: the connection is to be closed (a
// malformed chunked body has been refused).
asio::awaitable<BodyRead> read_body(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser,
                                    const ServerConfig& cfg, BudgetShare& held) {
    if (auto len = parser.content_length(); len && *len > cfg.body_limit) co_return BodyRead::too_large;
    const auto charged = [&] {
        const std::size_t size = parser.get().body().size();
        return size <= held.held() || held.try_take(size - held.held());
    };
    if (parser.is_done()) co_return charged() ? BodyRead::whole : BodyRead::over_budget;
    if (expects_continue(parser.get())) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream.expires_after(cfg.write_timeout);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kContinue), use_tuple);
        if (ec) co_return BodyRead::failed;
    }
    parser.body_limit(cfg.body_limit);
    RateFloor floor(cfg.body_min_rate, cfg.body_timeout);
    while (!parser.is_done()) {
        stream.expires_at(floor.deadline());
        auto [ec, n] = co_await beast_http::async_read_some(stream, buffer, parser, use_tuple);
        floor.moved(n);
        if (ec == beast_http::error::body_limit) co_return BodyRead::too_large;
        if (ec) {
            if (ec.category() == beast_http::make_error_code(beast_http::error::bad_chunk).category() &&
                ec != beast_http::error::partial_message)
                co_await refuse(stream, cfg, status::bad_request, parser.get().method() == verb::head);
            co_return BodyRead::failed;
        }
        if (!charged()) co_return BodyRead::over_budget;
    }
    co_return BodyRead::whole;
}

// Whether the request names its host as HTTP asks: exactly one Host field
// in HTTP/1.1 (at most one in HTTP/1.0), holding a host and an optional port.
bool host_is_valid(const beast_http::request_header<>& m) {
    auto [first, last] = m.equal_range(beast_http::field::host);
    if (first == last) return m.version() < 11;
    if (std::next(first) != last) return false;
    auto authority = boost::urls::parse_authority(first->value());
    return authority && !authority->has_userinfo();
}

// A target in absolute form ("http://host:port/path?query") names the same
// resource as its path and query do: rewrites it to them. False when it is
// no http or https address.
bool to_origin_form(beast_http::request_header<>& m) {
    auto url = boost::urls::parse_absolute_uri(m.target());
    if (!url || (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https) ||
        !url->has_authority() || url->encoded_host().empty() || url->has_userinfo())
        return false;
    std::string target = url->encoded_path().empty() ? std::string("/") : std::string(url->encoded_path());
    if (url->has_query()) target.append("?").append(url->encoded_query());
    m.target(target);
    return true;
}

// Takes the path and the query from the request's target, and chooses where
// the request goes: to the router, or to a refusal for a request without its
// host, for a target that cannot be read or that holds a NUL (which would cut
// a parameter short wherever it is used as text).
Next endpoint_for(const Router& router, Request& req) {
    if (!host_is_valid(req.message.base())) return Reject{status::bad_request};
    const std::string_view target = req.message.target();
    if (!target.starts_with('/') && !to_origin_form(req.message.base())) return Reject{status::bad_request};
    auto url = boost::urls::parse_origin_form(req.message.target());
    if (!url) return Reject{status::bad_request};
    req.path = url->path();
    bool nul = req.path.find('\0') != std::string::npos;
    if (url->has_query())
        for (auto&& p : url->params(boost::urls::encoding_opts(true))) {
            nul = nul || p.key.find('\0') != std::string::npos || p.value.find('\0') != std::string::npos;
            req.query.emplace(std::move(p.key), std::move(p.value));
        }
    if (nul) return Reject{status::bad_request};
    return RouteEndpoint{&router};
}

// Runs the request through the middleware chain; a failure that escapes the
// error layer is logged and answered 500 (`failed`).
asio::awaitable<Response> answer(const ServerImpl& st, const LoopState& ls, Request& req, const Next& endpoint,
                                 bool& failed) {
    try {
        co_return co_await st.chain.run(req, endpoint);
    } catch (const std::exception& e) {
        log_error(ls, "{} request failed outside the error layer: {}", std::string_view(req.message.method_string()),
                  e.what());
    }
    failed = true;
    co_return error_response(status::internal_server_error, kGenericReason);
}

// Serves the requests of one connection, one after the other, until it is
// closed or an answer ends it. Once the server stops, the request in hand is
// still answered, with the connection's end.
asio::awaitable<void> serve(ServerImpl& st, LoopState& ls, Connection& conn) {
    const ServerConfig& cfg = st.cfg;
    Stream& stream = *conn.stream;
    beast::flat_buffer buffer;
    const auto watch = std::make_shared<IdleWatch>(stream);
    struct Forget {
        IdleWatch& watch;
        ~Forget() { watch.stream = nullptr; }
    } forget{*watch};
    for (bool first = true;; first = false) {
        // A new connection's header time-out runs from the start; a
        // kept-alive one's from the first byte of its next request.
        if (!first && buffer.size() == 0 && !co_await await_next_request(stream, buffer, watch, cfg)) co_return;
        // What the body holds of the memory budget, until the request ends.
        BudgetShare received(&st.memory_budget);
        RequestParser parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(boost::none);  // checked once the whole header is known
        if (!co_await read_header(stream, buffer, parser, cfg)) co_return;
        conn.in_hand = true;
        conn.method = parser.get().method();
        conn.method_name = std::string(parser.get().method_string());
        conn.path = std::string(parser.get().target().substr(0, parser.get().target().find('?')));
        const BodyRead body = co_await read_body(stream, buffer, parser, cfg, received);
        if (body == BodyRead::failed) co_return;
        std::optional<status> refusal;
        if (body == BodyRead::too_large) refusal = status::payload_too_large;
        if (body == BodyRead::over_budget) refusal = status::service_unavailable;
        stream.expires_never();

        Request req;
        req.message = parser.release();
        req.loop = ls.ctx;
        req.memory_budget = &st.memory_budget;
        req.spool_place = &st.spool;
        const std::size_t body_size = req.message.body().size();
        if (refusal) {
            req.message.body() = std::string();
            received = BudgetShare();
        }
        const Next endpoint = refusal ? Next(Reject{*refusal}) : endpoint_for(st.router, req);

        bool failed = false;
        conn.handling = true;
        Response res = co_await answer(st, ls, req, endpoint, failed);
        conn.answer = res.result_int();
        const bool keep_alive = !refusal && !failed && req.message.keep_alive() && !ls.stopped;
        res.version(req.message.version());
        res.keep_alive(keep_alive);
        const bool head_only = req.method() == verb::head;
        // Hand what a large body or answer took back to the system soon. An
        // answer in its file holds nothing more while its client takes it:
        // what the request held goes back before it is sent. A long answer
        // holds little at its end (a batch of rows at a time), so any answer
        // sent from a file counts as large.
        auto hand_back = [&] {
            req = Request{};
            received = BudgetShare();
            st.heap_trim.ask();
        };
        const bool spooled = res.spooled != nullptr;
        if (spooled) hand_back();
        const bool written = co_await write_response(stream, cfg, res, head_only);
        const bool close = !keep_alive;
        if (!spooled && (body_size >= kTrimAfter || (req.answered && req.answered->held() >= kTrimAfter))) {
            res = Response{};
            hand_back();
        }
        if (!written) co_return;
        conn.in_hand = conn.handling = false;
        conn.answer = 0;

        if (close || ls.stopped) {
            if (refusal) {
                co_await linger_close(stream);
            } else {
                error_code ec;
                stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            }
            co_return;
        }
    }
}

asio::awaitable<void> session(std::shared_ptr<ServerImpl> st, LoopState* ls, Socket sock) {
    if (ls->stopped) co_return;
    Stream stream(std::move(sock));
    auto it = ls->connections.emplace(ls->connections.end(), &stream);
    struct Unregister {
        std::shared_ptr<ServerImpl> st;
        LoopState* ls;
        std::list<Connection>::iterator it;
        ~Unregister() {
            ls->connections.erase(it);
            // A descriptor is free again: end a pause in accepting (none
            // once the server stops: the first loop may be gone by then).
            if (st->accept_paused.load() && !st->stopped.load())
                asio::post(st->accept_pause.get_executor(), [st = st] { st->accept_pause.cancel(); });
        }
    } unregister{st, ls, it};

    try {
        co_await serve(*st, *ls, *it);
    } catch (const std::exception& e) {
        log_error(*ls, "HTTP connection failed: {}", e.what());
    } catch (...) {
        log_error(*ls, "HTTP connection failed with an unknown error");
    }
    error_code ec;
    stream.socket().close(ec);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ServerImpl> st) {
    using std::chrono::milliseconds;
    std::size_t next = 0;
    milliseconds pause = kFirstAcceptPause;
    auto last_report = std::chrono::steady_clock::time_point{};
    for (;;) {
        LoopState& ls = st->loops[next];
        auto [ec, sock] = co_await st->acceptor.async_accept(ls.ctx->io.get_executor(), use_tuple);
        if (ec) {
            if (ec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
            // Out of descriptors and the like: pause until a connection
            // closes, or for a while that grows, and say so once a second at most.
            const auto now = std::chrono::steady_clock::now();
            if (now - last_report >= std::chrono::seconds(1)) {
                last_report = now;
                log_error(st->loops.front(), "Accepting a connection failed: {}; pausing until a connection closes",
                          ec.message());
            }
            st->accept_paused = true;
            st->accept_pause.expires_after(pause);
            co_await st->accept_pause.async_wait(use_tuple);
            st->accept_paused = false;
            pause = std::min(pause * 2, st->cfg.accept_pause);
            continue;
        }
        pause = kFirstAcceptPause;
        next = (next + 1) % st->loops.size();
        error_code ig;
        sock.set_option(tcp::no_delay(true), ig);
        // Answers are sent without waiting where the socket takes them (send).
        if (sock.non_blocking(true, ec); ec) {
            sock.close(ig);
            continue;
        }
        asio::co_spawn(ls.ctx->io, session(st, &ls, std::move(sock)), asio::detached);
    }
}

}  // namespace

struct Server::State : ServerImpl {
    using ServerImpl::ServerImpl;
};

Server::Server(std::vector<LoopContext*> loops, const Router& router, const Chain& chain, ServerConfig cfg)
    : state_(std::make_shared<State>(std::move(loops), router, chain, std::move(cfg))) {}

Server::~Server() {
    if (state_->started) {
        stop();
        cut();
    }
}

void Server::start() {
    ServerImpl& st = *state_;
    if (st.started) throw std::logic_error("the HTTP server is already started");
    // A client that goes away while a file is sent to it (sendfile, which
    // has no flag to say so) must fail that send, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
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
    st.heap_trim.stop();
    asio::post(st.loops.front().ctx->io, [keep] {
        error_code ig;
        keep->acceptor.close(ig);
        keep->accept_pause.cancel();
    });
    for (auto& ls : st.loops) {
        asio::post(ls.ctx->io, [keep, loop = &ls] {
            loop->stopped = true;
            for (Connection& c : loop->connections) {
                if (c.in_hand) continue;
                error_code ig;
                c.stream->socket().shutdown(tcp::socket::shutdown_both, ig);
                c.stream->close();
            }
        });
    }
}

void Server::cut() {
    ServerImpl& st = *state_;
    if (st.cut.exchange(true)) return;
    // A decode still running on the worker pool gives up at its next take
    // from the budget, so that the stop need not wait for it.
    st.memory_budget.close();
    std::shared_ptr<ServerImpl> keep = state_;
    for (auto& ls : st.loops) {
        asio::post(ls.ctx->io, [keep, loop = &ls] {
            loop->stopped = true;
            for (Connection& c : loop->connections) {
                // The client of a write cut before it had its answer cannot
                // tell whether it was stored: the log says so, for an
                // operator to look. (A write whose body had not all come
                // was not handled: nothing of it is stored.)
                const bool write = c.method != verb::get && c.method != verb::head && c.method != verb::options;
                if (c.in_hand && c.handling && write) {
                    const auto path = keep->router.masked(c.method, c.path);
                    if (c.answer)
                        log_error(*loop, "{} {}: answered {}, but the stop cut the answer before its client had it",
                                  c.method_name, path, c.answer);
                    else
                        log_error(*loop, "{} {}: cut by the stop, the outcome of its write is unknown, it may be stored",
                                  c.method_name, path);
                }
                Outgoing::cut(*c.stream);
                c.stream->close();
            }
        });
    }
}

std::uint16_t Server::port() const { return state_->port; }

std::uint64_t raise_open_file_limit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
    }
    return lim.rlim_cur;
}

}  // namespace http
