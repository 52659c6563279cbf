#pragma once
// A TCP relay on 127.0.0.1 in front of another port, which a test can take
// down (every relayed connection is cut and new ones are refused) and bring
// back up on the same port.
#include <cstdint>
#include <memory>

namespace testing_net {

class TcpProxy {
public:
    explicit TcpProxy(std::uint16_t target_port);
    ~TcpProxy();
    std::uint16_t port() const;
    void down();
    void up();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_net
