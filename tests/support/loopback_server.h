#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrun::test {

// One accepted connection, handed to the server's handler on its own thread.
class LoopbackConnection {
public:
    // An owner closes the socket when it goes (a client connection); the
    // server's connections are closed by the server.
    explicit LoopbackConnection(std::intptr_t socket, bool owner = false);
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // Up to `count` bytes; fewer only when the peer closed.
    std::string readExactly(std::size_t count);
    // Whatever arrives next; empty when the peer closed.
    std::string readSome();
    // An HTTP request: the head up to the blank line and a Content-Length body.
    std::string readHttpRequest();
    bool send(std::string_view bytes);
    // Closes the sending side (the peer reads end of stream).
    void shutdownWrite();
    void close();
    // The socket itself, for a layer such as TLS on top of it.
    std::intptr_t nativeSocket() const { return m_socket; }

private:
    std::intptr_t m_socket;
    std::intptr_t m_owned = -1;
    std::string m_pending;
};

// A TCP server on 127.0.0.1 with a free port; each connection runs the
// handler on its own thread. Stopping closes every connection.
class LoopbackServer {
public:
    using Handler = std::function<void(LoopbackConnection&)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string url(std::string_view path = "/") const;
    int connectionCount() const { return m_connections.load(); }
    void stop();

private:
    void acceptLoop();

    Handler m_handler;
    std::intptr_t m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<int> m_connections { 0 };
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::map<int, std::thread> m_workers;
    // Workers that have ended, joined at the next connection so that a
    // long-lived server keeps no dead threads.
    std::vector<int> m_finished;
    int m_nextWorker = 0;
    std::vector<std::intptr_t> m_open;
};

// A complete HTTP/1.1 response with Content-Length and Connection: close.
std::string httpResponse(int status, std::string_view body, const std::map<std::string, std::string>& headers = {});

// A port on 127.0.0.1 where nothing listens (bound, then released).
std::uint16_t unusedLoopbackPort();

// A client connection to 127.0.0.1:port; null when nothing accepts it.
std::unique_ptr<LoopbackConnection> connectLoopback(std::uint16_t port);

} // namespace kestrun::test
