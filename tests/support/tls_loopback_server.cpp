/*
 * Starts an HTTPS test server. The constructor makes a P-256 key and a self-signed authority
 * certificate, writes the certificate as PEM into the TempDir for clients to trust, and loads both
 * into an SSL_CTX. Only then does it start the LoopbackServer, which runs serve on each
 * connection's own thread. serve does the handshake on the raw socket, reads the request head and
 * writes the handler's reply back.
 */
#include "tests/support/tls_loopback_server.h"

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace kestrun::test {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

bool addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both subject and issuer, so the extensions are built as for a self-issued
    // certificate.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

} // namespace

// Owns the OpenSSL key, certificate and context, so that the header needs none of the OpenSSL
// types.
struct TlsLoopbackServer::Context {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key;
    std::unique_ptr<X509, CertificateDeleter> certificate;
    SSL_CTX* ssl = nullptr;
    ~Context() { SSL_CTX_free(ssl); }
};

// m_dir is declared before m_caFile, so the folder exists when the file's path is formed.
TlsLoopbackServer::TlsLoopbackServer(Handler handler)
    : m_caFile(m_dir.file("certificate.pem"))
    , m_handler(std::move(handler))
    , m_context(std::make_unique<Context>())
{
    Context& context = *m_context;
    context.key.reset(EVP_EC_gen("P-256"));
    context.certificate.reset(X509_new());
    X509* certificate = context.certificate.get();
    if (!context.key || !certificate)
        throw std::runtime_error("cannot make a test key");
    // Version 2 is X.509 v3, which extensions need.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from one hour ago until 24 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, context.key.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, name);
    if (!addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign")
        || !addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")
        || X509_sign(certificate, context.key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("cannot make a test certificate");

    FILE* file = std::fopen(m_caFile.c_str(), "wb");
    if (!file || PEM_write_X509(file, certificate) != 1)
        throw std::runtime_error("cannot write the test certificate");
    std::fclose(file);

    context.ssl = SSL_CTX_new(TLS_server_method());
    if (!context.ssl || SSL_CTX_use_certificate(context.ssl, certificate) != 1
        || SSL_CTX_use_PrivateKey(context.ssl, context.key.get()) != 1)
        throw std::runtime_error("cannot set up the test TLS server");
    // Started last, so no connection reaches serve before the context is complete.
    m_server = std::make_unique<LoopbackServer>([this](LoopbackConnection& connection) { serve(connection); });
}

TlsLoopbackServer::~TlsLoopbackServer()
{
    // The server goes first, before the handler and the context its connection threads use.
    m_server.reset();
}

std::string TlsLoopbackServer::url(std::string_view path) const
{
    return "https://127.0.0.1:" + std::to_string(m_server->port()) + std::string(path);
}

void TlsLoopbackServer::serve(LoopbackConnection& connection)
{
    SSL* ssl = SSL_new(m_context->ssl);
    if (!ssl)
        return;
    // The connection's socket is used as the file descriptor that OpenSSL reads and writes.
    SSL_set_fd(ssl, static_cast<int>(connection.nativeSocket()));
    if (SSL_accept(ssl) == 1) {
        // Counted only when the handshake completes, so a client that rejects the certificate adds
        // nothing.
        ++m_handshakes;
        std::string request;
        char buffer[4096];
        // Reads only up to the blank line after the head; a body is not awaited, though bytes that
        // came in the same read stay in request.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // The handler runs even when the peer closed before the head was complete, and gets what
        // arrived.
        const std::string reply = m_handler(request);
        std::size_t sent = 0;
        while (sent < reply.size()) {
            // SSL_write may take part of the reply, so the loop sends the rest from the offset.
            const int wrote = SSL_write(ssl, reply.data() + sent, static_cast<int>(reply.size() - sent));
            if (wrote <= 0)
                break;
            sent += static_cast<std::size_t>(wrote);
        }
        // Sends close_notify after the reply, without waiting for the peer's.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
}

} // namespace kestrun::test
