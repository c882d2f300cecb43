#pragma once

#include "tests/support/loopback_server.h"

#include <QByteArray>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrun::test {

// A release signer of the tests' own: an Ed25519 key pair made by OpenSSL.
class ManifestSigner {
public:
    ManifestSigner();
    ~ManifestSigner();
    ManifestSigner(const ManifestSigner&) = delete;
    ManifestSigner& operator=(const ManifestSigner&) = delete;

    // The public key as the program keeps it: standard Base64, 44 characters.
    QByteArray publicKeyBase64() const;
    QByteArray sign(const QByteArray& message) const;
    // The reply body: {"signature": ..., "signed_payload": ...}, both in
    // URL-safe Base64 without padding.
    QByteArray envelope(const QByteArray& payload) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

// Wine's prefix reports Windows 7 (6.1.7601), older than the releases of
// the tests ask for and than Qt 6 runs on: while this lives, every update
// session made under Wine stands in for Windows 10 22H2. Elsewhere (Windows,
// and Linux, which stands in for Windows 11) it changes nothing.
class WineStandsInForWindows10 {
public:
    WineStandsInForWindows10();
    ~WineStandsInForWindows10();
    WineStandsInForWindows10(const WineStandsInForWindows10&) = delete;
    WineStandsInForWindows10& operator=(const WineStandsInForWindows10&) = delete;
};

// The JSON text of a signed payload, field by field in this order, each
// value as raw JSON text; a field set to an empty text is left out.
class PayloadFields {
public:
    // A valid Windows release of this build with this archive.
    PayloadFields(long long build, const std::string& archive);

    PayloadFields& set(const std::string& key, const std::string& rawJson);
    PayloadFields& remove(const std::string& key) { return set(key, {}); }
    QByteArray text() const;

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// A JSON string literal of UTF-8 text.
std::string jsonString(const std::string& text);

// One request as the fake server received it; header names in lower case.
struct ServedRequest {
    std::string path;
    std::map<std::string, std::string> headers;
};

// The service server of the update endpoint on 127.0.0.1: a handler per
// path (without the query), 404 for any other.
class UpdateServer {
public:
    using Responder = std::function<void(LoopbackConnection&)>;

    UpdateServer();

    // http://127.0.0.1:<port>, for KESTRUN_SERVICE_URL.
    std::string baseUrl() const;
    void route(const std::string& path, Responder responder);
    // A plain complete answer.
    void serve(const std::string& path, int status, const std::string& body,
        const std::map<std::string, std::string>& headers = {});
    std::vector<ServedRequest> requests() const;
    int requestCount(const std::string& path) const;

private:
    void handle(LoopbackConnection& connection);

    mutable std::mutex m_mutex;
    std::map<std::string, Responder> m_routes;
    std::vector<ServedRequest> m_requests;
    LoopbackServer m_server;
};

// The manifest path of the update endpoint.
inline constexpr const char* kManifestPath = "/v1/app-updates/windows";

} // namespace kestrun::test
