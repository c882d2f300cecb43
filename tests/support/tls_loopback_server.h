#pragma once

#include "tests/support/loopback_server.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestrun::test {

// An HTTPS server on 127.0.0.1 whose certificate (self-signed, for 127.0.0.1
// and localhost) is made when the server starts, so that nothing but a test
// that names caFile() trusts it. Each connection reads one request and gets
// the handler's reply.
class TlsLoopbackServer {
public:
    using Handler = std::function<std::string(const std::string& request)>;

    explicit TlsLoopbackServer(Handler handler);
    ~TlsLoopbackServer();
    TlsLoopbackServer(const TlsLoopbackServer&) = delete;
    TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

    std::string url(std::string_view path = "/") const;
    // The certificate in PEM form: the one authority a client must trust.
    const std::string& caFile() const { return m_caFile; }
    // Connections whose TLS handshake completed.
    int handshakeCount() const { return m_handshakes.load(); }

private:
    struct Context;

    void serve(LoopbackConnection& connection);

    TempDir m_dir;
    std::string m_caFile;
    Handler m_handler;
    std::unique_ptr<Context> m_context;
    std::atomic<int> m_handshakes{0};
    std::unique_ptr<LoopbackServer> m_server;
};

} // namespace kestrun::test
