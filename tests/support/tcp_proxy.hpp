#pragma once
// A TCP relay on 127.0.0.1 in front of another port, which a test can take
// down (every relayed connection is cut and new ones are refused) and bring
// back up on the same port. It can also swallow traffic silently (a network
// partition: connections stay open, nothing arrives either way) or accept
// connections only to reset them at once (a server that refuses), counting
// them.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace testing_net {

class TcpProxy {
public:
    explicit TcpProxy(std::uint16_t target_port);
    ~TcpProxy();
    std::uint16_t port() const;
    void down();
    void up();  // relays again, after down(), drop() or refuse()
    void drop();
    void refuse();
    // Connections accepted so far, relayed or not.
    std::size_t accepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_net
