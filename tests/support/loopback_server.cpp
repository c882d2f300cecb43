#include "tests/support/loopback_server.h"

#include <csignal>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
using ssize_type = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
using ssize_type = ssize_t;
#endif

namespace kestrun::test {
namespace {

socket_t asSocket(std::intptr_t value)
{
    return static_cast<socket_t>(value);
}

void closeSocket(std::intptr_t value)
{
#ifdef _WIN32
    ::closesocket(asSocket(value));
#else
    ::close(asSocket(value));
#endif
}

void shutdownBoth(std::intptr_t value)
{
#ifdef _WIN32
    ::shutdown(asSocket(value), SD_BOTH);
#else
    ::shutdown(asSocket(value), SHUT_RDWR);
#endif
}

// The static local runs its setup once per process, even when several threads get here together.
void ensureSockets()
{
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#else
    // A peer that closes early must not kill the test with SIGPIPE.
    static const bool ignored = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
#endif
}

// Port 0 lets the system choose a port, and getsockname reads back the one it chose.
std::intptr_t bindLoopback(std::uint16_t* port)
{
    ensureSockets();
    const socket_t listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback port");
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return static_cast<std::intptr_t>(listener);
}

} // namespace

// Only an owned socket is closed by the destructor; connections built for a server's handler are
// not owners, because the server closes the socket itself.
LoopbackConnection::LoopbackConnection(std::intptr_t socket, bool owner)
    : m_socket(socket)
    , m_owned(owner ? socket : -1)
{
}

LoopbackConnection::~LoopbackConnection()
{
    close();
    if (m_owned != -1)
        closeSocket(m_owned);
}

// Pending bytes come first; an empty result means closed, end of stream or error, and every caller
// treats it as the end.
std::string LoopbackConnection::readSome()
{
    if (!m_pending.empty())
        return std::exchange(m_pending, {});
    if (m_socket == -1)
        return {};
    char buffer[65536];
    const ssize_type got = ::recv(asSocket(m_socket), buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// Returns fewer bytes if the peer closes early; surplus bytes are kept, so asking for 16 when 40
// arrive returns 16 and leaves 24 pending.
std::string LoopbackConnection::readExactly(std::size_t count)
{
    std::string data;
    while (data.size() < count) {
        std::string piece = readSome();
        if (piece.empty())
            break;
        data += piece;
    }
    if (data.size() > count) {
        m_pending = data.substr(count);
        data.resize(count);
    }
    return data;
}

// Reads until the blank line and finds the header case-insensitively; 15 is the length of
// "content-length:". With Content-Length 30 and 10 body bytes already read, it reads 20 more. If
// the head never completes, the partial data is returned.
std::string LoopbackConnection::readHttpRequest()
{
    std::string data;
    std::size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        std::string piece = readSome();
        if (piece.empty())
            return data;
        data += piece;
    }
    std::size_t bodyLength = 0;
    std::string lower = data.substr(0, headEnd);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("content-length:");
    if (at != std::string::npos)
        bodyLength = std::stoul(lower.substr(at + 15));
    const std::size_t have = data.size() - headEnd - 4;
    if (have > bodyLength) {
        m_pending = data.substr(headEnd + 4 + bodyLength);
        data.resize(headEnd + 4 + bodyLength);
    } else if (have < bodyLength) {
        data += readExactly(bodyLength - have);
    }
    return data;
}

// Loops over partial sends; false if a send fails or the connection is already closed.
bool LoopbackConnection::send(std::string_view bytes)
{
    while (!bytes.empty() && m_socket != -1) {
        const ssize_type sent = ::send(asSocket(m_socket), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return bytes.empty();
}

void LoopbackConnection::shutdownWrite()
{
#ifdef _WIN32
    ::shutdown(asSocket(m_socket), SD_SEND);
#else
    ::shutdown(asSocket(m_socket), SHUT_WR);
#endif
}

// Shutdown only, never close: the socket number stays valid until its owner closes it.
void LoopbackConnection::close()
{
    // The server owns the socket and closes it after the handler; here it is
    // only shut down so that the peer sees the end at once.
    if (m_socket != -1)
        shutdownBoth(m_socket);
    m_socket = -1;
}

// The accept thread starts only after the listener is bound and listening, with the port known.
LoopbackServer::LoopbackServer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listener = bindLoopback(&m_port);
    ::listen(asSocket(m_listener), 64);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

std::string LoopbackServer::url(std::string_view path) const
{
    return "http://" + address() + std::string(path);
}

void LoopbackServer::acceptLoop()
{
    for (;;) {
        const socket_t client = ::accept(asSocket(m_listener), nullptr, nullptr);
        // The stop flag is checked after accept returns, so the wake-up connection from stop()
        // ends the loop.
        if (m_stopping.load()) {
#ifdef _WIN32
            if (client != INVALID_SOCKET)
#else
            if (client >= 0)
#endif
                closeSocket(static_cast<std::intptr_t>(client));
            return;
        }
#ifdef _WIN32
        if (client == INVALID_SOCKET)
#else
        if (client < 0)
#endif
            continue;
        // TCP_NODELAY sends small writes at once instead of holding them back.
        const int yes = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
        ++m_connections;
        const auto handle = static_cast<std::intptr_t>(client);
        // Finished workers are collected under the lock but joined after it is released.
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(m_mutex);
            for (int id : m_finished) {
                ended.push_back(std::move(m_workers[id]));
                m_workers.erase(id);
            }
            m_finished.clear();
            m_open.push_back(handle);
            const int id = m_nextWorker++;
            m_workers.emplace(id, std::thread([this, handle, id] {
                {
                    // The inner scope shuts the connection down before the socket is closed below.
                    LoopbackConnection connection(handle);
                    try {
                        m_handler(connection);
                    } catch (...) {
                    }
                }
                std::lock_guard inner(m_mutex);
                // The socket is closed and removed from m_open under the same lock, so stop() only
                // shuts down sockets that are still open.
                closeSocket(handle);
                std::erase(m_open, handle);
                m_finished.push_back(id);
            }));
        }
        for (std::thread& worker : ended)
            worker.join();
    }
}

void LoopbackServer::stop()
{
    // exchange makes a second call, such as the destructor's after an explicit stop, return at
    // once.
    if (m_stopping.exchange(true))
        return;
    shutdownBoth(m_listener);
    closeSocket(m_listener);
    // Wake accept() on systems where closing the listener does not.
    try {
        ensureSockets();
        const socket_t poke = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        ::connect(poke, reinterpret_cast<sockaddr*>(&address), sizeof address);
        closeSocket(static_cast<std::intptr_t>(poke));
    } catch (...) {
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // Workers are joined outside the lock, since each one takes m_mutex as its last step and would
    // wait forever otherwise.
    std::map<int, std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        // Shutting down open sockets makes handlers blocked in recv return with an empty read.
        for (std::intptr_t socket : m_open)
            shutdownBoth(socket);
        workers.swap(m_workers);
    }
    for (auto& [id, worker] : workers)
        worker.join();
}

// Unknown codes get the reason "Status". Content-Length is added unless a Content-Length or
// Transfer-Encoding header is given, so 200 with body "hi" gives "HTTP/1.1 200 OK",
// Content-Length: 2, Connection: close, a blank line, then "hi".
std::string httpResponse(int status, std::string_view body, const std::map<std::string, std::string>& headers)
{
    static const std::map<int, std::string> reasons
        = { { 200, "OK" }, { 204, "No Content" }, { 301, "Moved Permanently" }, { 302, "Found" },
              { 400, "Bad Request" }, { 403, "Forbidden" }, { 404, "Not Found" }, { 429, "Too Many Requests" },
              { 500, "Internal Server Error" }, { 503, "Service Unavailable" } };
    const auto reason = reasons.find(status);
    std::string response = "HTTP/1.1 " + std::to_string(status) + " "
        + (reason == reasons.end() ? std::string("Status") : reason->second) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : headers) {
        response += name + ": " + value + "\r\n";
        hasLength = hasLength || name == "Content-Length" || name == "Transfer-Encoding";
    }
    if (!hasLength)
        response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += body;
    return response;
}

// The port was free when checked, but another program may take it before the caller binds it.
std::uint16_t unusedLoopbackPort()
{
    std::uint16_t port = 0;
    const std::intptr_t socket = bindLoopback(&port);
    closeSocket(socket);
    return port;
}

// Returns nullptr when the connection is refused; the returned connection owns its socket and
// closes it when destroyed.
std::unique_ptr<LoopbackConnection> connectLoopback(std::uint16_t port)
{
    ensureSockets();
    const socket_t client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closeSocket(static_cast<std::intptr_t>(client));
        return nullptr;
    }
    return std::make_unique<LoopbackConnection>(static_cast<std::intptr_t>(client), true);
}

} // namespace kestrun::test
