#pragma once
// A TCP relay on 127.0.0.1 in front of another port, which a test can take
// down (every relayed connection is cut and new ones are refused) and bring
// back up on the same port. It can also swallow traffic silently (a network
// partition: connections stay open, nothing arrives either way) or accept
// connections only to reset them at once (a server that refuses), counting
// them. And it can cut every connection at a chosen point of the exchange.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testing_net {

// This process's sockets whose local port, or whose peer's port, is `port`.
enum class Side { local, peer };
std::vector<int> sockets_on_port(int port, Side side);

// This process's socket whose local port is `port`; -1 when there is none.
// Shut down, it breaks the connection under whoever drives it.
int socket_on_local_port(int port);

class TcpProxy {
public:
    explicit TcpProxy(std::uint16_t target_port);
    ~TcpProxy();
    std::uint16_t port() const;
    void down();
    void up();  // relays again, after down(), drop() or refuse()
    void drop();
    void refuse();
    // Once the server has sent `server_bytes` on any connection, the next
    // bytes that a client sends are not relayed: every connection is cut
    // then, and new ones are relayed as usual.
    void cut_after(std::string server_bytes);
    // Once a client has sent `client_bytes`, the server's next bytes on that
    // connection are not relayed: that connection is cut instead (the
    // server's answer to what the client sent is lost), and new ones are
    // relayed as usual.
    void cut_answer_to(std::string client_bytes);
    // Times connections were cut either way.
    std::size_t cuts() const;
    // Connections accepted so far, relayed or not.
    std::size_t accepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_net
