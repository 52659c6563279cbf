#include "support/tcp_proxy.hpp"

#include <boost/asio.hpp>
#include <future>
#include <list>
#include <thread>

namespace testing_net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TcpProxy::Impl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::uint16_t target;
    std::uint16_t port = 0;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::list<std::shared_ptr<tcp::socket>> sockets;
    std::thread thread;

    void open() {
        acceptor = std::make_unique<tcp::acceptor>(io);
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
        acceptor->open(ep.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(ep);
        acceptor->listen();
        port = acceptor->local_endpoint().port();
        accept();
    }

    void accept() {
        acceptor->async_accept([this](boost::system::error_code ec, tcp::socket client) {
            if (ec) return;
            auto down = std::make_shared<tcp::socket>(std::move(client));
            auto upstream = std::make_shared<tcp::socket>(io);
            sockets.push_back(down);
            sockets.push_back(upstream);
            upstream->async_connect({asio::ip::make_address("127.0.0.1"), target},
                                    [this, down, upstream](boost::system::error_code ec) {
                                        if (ec) {
                                            down->close(ec);
                                            return;
                                        }
                                        pipe(down, upstream);
                                        pipe(upstream, down);
                                    });
            accept();
        });
    }

    void pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
        auto buf = std::make_shared<std::array<char, 16384>>();
        from->async_read_some(asio::buffer(*buf), [this, from, to, buf](boost::system::error_code ec, std::size_t n) {
            if (ec) {
                to->close(ec);
                return;
            }
            asio::async_write(*to, asio::buffer(*buf, n), [this, from, to, buf](boost::system::error_code ec, std::size_t) {
                if (ec) {
                    from->close(ec);
                    return;
                }
                pipe(from, to);
            });
        });
    }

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
    impl_->open();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

TcpProxy::~TcpProxy() {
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

void TcpProxy::down() {
    impl_->on_loop([this] {
        boost::system::error_code ec;
        impl_->acceptor->close(ec);
        for (auto& s : impl_->sockets) s->close(ec);
        impl_->sockets.clear();
    });
}

void TcpProxy::up() {
    impl_->on_loop([this] { impl_->open(); });
}

}  // namespace testing_net
