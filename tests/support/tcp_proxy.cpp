/*
 * Runs a relay on one background thread that owns an io_context: each accepted client is paired
 * with a connection to the target port, and two read-then-write loops carry the bytes, one per
 * direction. The test thread never touches the mode, triggers or socket list directly once that
 * thread runs; its calls post a function to the loop and wait for it. Only the two counters are
 * atomic, so they can be read without that detour. Separate helpers find this process's own
 * sockets by port number through the descriptor list in /proc.
 */
#include "support/tcp_proxy.hpp"

#include <boost/asio.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <list>
#include <thread>

namespace testing_net {

// Tries each open descriptor and keeps those whose address has the port. Files and pipes fail the
// address call and are skipped, as are unconnected sockets when the peer is asked for. The
// descriptors stay owned by whoever opened them.
std::vector<int> sockets_on_port(int port, Side side) {
    std::vector<int> out;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        auto* a = reinterpret_cast<sockaddr*>(&addr);
        if ((side == Side::local ? getsockname(fd, a, &len) : getpeername(fd, a, &len)) != 0) continue;
        // Ports are stored in network byte order, hence ntohs. Other families, such as Unix
        // sockets, give -1 and so match no real port.
        int at = addr.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port)
                 : addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                              : -1;
        if (at == port) out.push_back(fd);
    }
    return out;
}

// With several matches, for example a listener and the connections it accepted, the first in
// directory order is returned.
int socket_on_local_port(int port) {
    auto fds = sockets_on_port(port, Side::local);
    return fds.empty() ? -1 : fds.front();
}

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The state behind the proxy. io is declared before the acceptor and the sockets, so it is
// destroyed after them, as they refer to it.
struct TcpProxy::Impl {
    enum class Mode { Relay, Drop, Refuse };
    asio::io_context io;
    Mode mode = Mode::Relay;  // read and changed on the relay's own thread only
    std::atomic<std::size_t> accepted{0};
    std::atomic<std::size_t> cuts{0};
    std::string trigger;  // what the server sends before the cut (relay thread only)
    bool armed = false;   // seen: the next client bytes cut
    std::string request_trigger;  // what a client sends before its answer is cut (relay thread only)
    // Keeps run() from returning while nothing is pending, as after down(), so that a later up()
    // still finds a running loop.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::uint16_t target;
    std::uint16_t port = 0;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::list<std::shared_ptr<tcp::socket>> sockets;
    std::thread thread;

    // The first call binds port 0 and stores the number the system picked; later calls bind that
    // same number, so clients can reconnect to the address they know.
    void open() {
        acceptor = std::make_unique<tcp::acceptor>(io);
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
        acceptor->open(ep.protocol());
        // Without this, binding the old port again could fail while connections cut earlier linger
        // in TIME_WAIT.
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(ep);
        acceptor->listen();
        port = acceptor->local_endpoint().port();
        accept();
    }

    // Takes one connection and re-arms itself on each path but the error one. Closing the acceptor
    // completes the pending accept with an error, which ends the chain until open() starts a new
    // one.
    void accept() {
        acceptor->async_accept([this](boost::system::error_code ec, tcp::socket client) {
            if (ec) return;
            ++accepted;
            auto down = std::make_shared<tcp::socket>(std::move(client));
            if (mode == Mode::Refuse) {
                // A linger time of zero makes close send a reset instead of an orderly end, so the
                // client sees an error at once.
                down->set_option(asio::socket_base::linger(true, 0), ec);
                down->close(ec);
                accept();
                return;
            }
            if (mode == Mode::Drop) {
                sockets.push_back(down);
                // No upstream is opened here, so a client accepted while dropping stays unanswered
                // even after up(); only connections made in relay mode resume.
                swallow(down);
                accept();
                return;
            }
            auto upstream = std::make_shared<tcp::socket>(io);
            sockets.push_back(down);
            sockets.push_back(upstream);
            upstream->async_connect({asio::ip::make_address("127.0.0.1"), target},
                                    [this, down, upstream](boost::system::error_code ec) {
                                        if (ec) {
                                            down->close(ec);
                                            return;
                                        }
                                        // Shared by both directions of this one connection: the
                                        // client side sets it and the server side acts on it.
                                        auto cut_answer = std::make_shared<bool>(false);
                                        pipe(down, upstream, false, cut_answer);
                                        pipe(upstream, down, true, cut_answer);
                                    });
            // Accepts the next client without waiting for the connect above to finish.
            accept();
        });
    }

    // Reads and forgets whatever arrives.
    void swallow(std::shared_ptr<tcp::socket> s) {
        auto buf = std::make_shared<std::array<char, 16384>>();
        s->async_read_some(asio::buffer(*buf), [this, s, buf](boost::system::error_code ec, std::size_t) {
            if (!ec) swallow(s);
        });
    }

    // Relays one direction; `tail` keeps the end of what came before, so
    // that the trigger is found across reads. `cut_answer` is the
    // connection's: set, the server's next bytes cut it.
    void pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to, bool from_server,
              std::shared_ptr<bool> cut_answer, std::shared_ptr<std::string> tail = std::make_shared<std::string>()) {
        // The handler holds the buffer and both sockets, so they outlive the asynchronous
        // operation even when the list drops them.
        auto buf = std::make_shared<std::array<char, 16384>>();
        from->async_read_some(asio::buffer(*buf), [this, from, to, from_server, cut_answer, tail, buf](
                                                      boost::system::error_code ec, std::size_t n) {
            // An end or error on one side closes the other completely, which makes the opposite
            // loop fail and stop too. Half-closed connections are not kept.
            if (ec) {
                to->close(ec);
                return;
            }
            // Comes before the trigger checks, so discarded bytes neither set off a cut nor enter
            // the tail.
            if (mode == Mode::Drop) {  // lost on the way
                pipe(from, to, from_server, cut_answer, tail);
                return;
            }
            // Tested before anything is written, so no byte of the answer reaches the client.
            if (from_server && *cut_answer) {
                ++cuts;
                from->close(ec);
                to->close(ec);
                return;
            }
            // The request that matches is still relayed in full; only what the server sends next
            // is lost. Clearing the trigger makes it fire once.
            if (!from_server && !request_trigger.empty()) {
                tail->append(buf->data(), n);
                if (tail->find(request_trigger) != std::string::npos) {
                    request_trigger.clear();
                    *cut_answer = true;
                }
                // Keeps as many bytes as the trigger is long. With "COMMIT", a read ending in
                // "COM" leaves those letters in the tail, and a next read starting with "MIT"
                // completes the match. After a match the trigger is empty, so the whole tail goes.
                if (tail->size() > request_trigger.size()) tail->erase(0, tail->size() - request_trigger.size());
            }
            if (!from_server && armed) {
                armed = false;
                // Counts one cut, however many connections are closed by it.
                ++cuts;
                for (auto& s : sockets) s->close(ec);
                sockets.clear();
                return;
            }
            // The matching server bytes are still relayed below, because armed is tested only for
            // bytes from a client.
            if (from_server && !trigger.empty()) {
                tail->append(buf->data(), n);
                if (tail->find(trigger) != std::string::npos) {
                    trigger.clear();
                    armed = true;
                }
                if (tail->size() > trigger.size()) tail->erase(0, tail->size() - trigger.size());
            }
            // The next read starts only once this write is complete, which keeps the bytes in
            // order and holds at most one buffer per direction.
            asio::async_write(*to, asio::buffer(*buf, n), [this, from, to, from_server, cut_answer, tail, buf](
                                                              boost::system::error_code ec, std::size_t) {
                if (ec) {
                    from->close(ec);
                    return;
                }
                pipe(from, to, from_server, cut_answer, tail);
            });
        });
    }

    // Runs f on the relay thread and returns once it is done, so f may capture the caller's locals
    // by reference. Calling it from the relay thread itself would wait forever.
    template <class F>
    void on_loop(F f) {
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
};

TcpProxy::TcpProxy(std::uint16_t target_port) : impl_(std::make_unique<Impl>()) {
    impl_->target = target_port;
    // Opened before the thread starts, so the port is known when the constructor returns and
    // nothing runs concurrently yet.
    impl_->open();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

TcpProxy::~TcpProxy() {
    // The sockets are closed on the loop, which therefore must still be running; only then is it
    // stopped and joined, before the state it uses is destroyed.
    impl_->on_loop([this] {
        boost::system::error_code ec;
        if (impl_->acceptor) impl_->acceptor->close(ec);
        for (auto& s : impl_->sockets) s->close(ec);
    });
    impl_->guard.reset();
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t TcpProxy::port() const { return impl_->port; }

// Leaves the mode alone. Closing the acceptor frees the port, so new connections are refused by
// the system.
void TcpProxy::down() {
    impl_->on_loop([this] {
        boost::system::error_code ec;
        impl_->acceptor->close(ec);
        for (auto& s : impl_->sockets) s->close(ec);
        impl_->sockets.clear();
    });
}

void TcpProxy::up() {
    impl_->on_loop([this] {
        impl_->mode = Impl::Mode::Relay;
        // After drop() or refuse() the acceptor is still listening, and opening a second one on
        // the port would fail.
        if (!impl_->acceptor->is_open()) impl_->open();
    });
}

void TcpProxy::drop() {
    impl_->on_loop([this] { impl_->mode = Impl::Mode::Drop; });
}

// Also cuts the connections already open; the listener stays, so later attempts are accepted,
// counted and reset.
void TcpProxy::refuse() {
    impl_->on_loop([this] {
        impl_->mode = Impl::Mode::Refuse;
        boost::system::error_code ec;
        for (auto& s : impl_->sockets) s->close(ec);
        impl_->sockets.clear();
    });
}

std::size_t TcpProxy::accepted() const { return impl_->accepted.load(); }

void TcpProxy::cut_after(std::string server_bytes) {
    impl_->on_loop([this, &server_bytes] {
        impl_->trigger = std::move(server_bytes);
        // Discards a cut still pending from an earlier trigger, so the new one starts afresh.
        impl_->armed = false;
    });
}

void TcpProxy::cut_answer_to(std::string client_bytes) {
    impl_->on_loop([this, &client_bytes] { impl_->request_trigger = std::move(client_bytes); });
}

std::size_t TcpProxy::cuts() const { return impl_->cuts.load(); }

}  // namespace testing_net
