/*
 * Provides the pieces the update tests build on: an Ed25519 signer that wraps manifest JSON in a
 * signed envelope, a builder for the manifest fields, a JSON string escaper, and a loopback HTTP
 * server. The server records each request and answers it through a per-path responder.
 * PayloadFields produces the JSON text, ManifestSigner signs those bytes, and UpdateServer::serve
 * or route puts the result at a path. handle() runs for each connection: it parses the request
 * head, logs it under the mutex, then calls the matching responder or replies 404.
 */
#include "tests/update/update_test_support.h"

#include "platform/sha256.h"
#include "tests/support/wine.h"
#include "update/update_session.h"

#include <cstdio>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sstream>
#include <stdexcept>

namespace kestrun::test {

// Owns the generated key, which ~ManifestSigner frees.
struct ManifestSigner::Key {
    EVP_PKEY* pkey = nullptr;
};

ManifestSigner::ManifestSigner()
    : m_key(std::make_unique<Key>())
{
    // Generates a fresh random Ed25519 key pair for each signer, so a second signer, like the
    // stranger in the tests, signs with a different key.
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &m_key->pkey) != 1)
        throw std::runtime_error("OpenSSL made no Ed25519 key");
    EVP_PKEY_CTX_free(context);
}

ManifestSigner::~ManifestSigner()
{
    EVP_PKEY_free(m_key->pkey);
}

QByteArray ManifestSigner::publicKeyBase64() const
{
    // An Ed25519 raw public key is 32 bytes; size is in and out and reports the bytes written.
    QByteArray key(32, '\0');
    std::size_t size = static_cast<std::size_t>(key.size());
    EVP_PKEY_get_raw_public_key(m_key->pkey, reinterpret_cast<unsigned char*>(key.data()), &size);
    return key.toBase64();
}

QByteArray ManifestSigner::sign(const QByteArray& message) const
{
    // Ed25519 signatures are 64 bytes.
    QByteArray signature(64, '\0');
    std::size_t size = static_cast<std::size_t>(signature.size());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // OpenSSL treats Ed25519 as one-shot: EVP_DigestSignInit takes no digest, and EVP_DigestSign
    // signs the whole message in a single call.
    const bool signed_ = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->pkey) == 1
        && EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
               reinterpret_cast<const unsigned char*>(message.constData()), static_cast<std::size_t>(message.size()))
            == 1;
    EVP_MD_CTX_free(context);
    if (!signed_)
        throw std::runtime_error("OpenSSL did not sign");
    return signature;
}

// The signature covers the raw payload bytes. Both the signature and the payload are then
// base64url-encoded without padding into the signature and signed_payload fields.
QByteArray ManifestSigner::envelope(const QByteArray& payload) const
{
    const auto urlSafe = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    QByteArray body("{\"signature\":\"");
    body.append(sign(payload).toBase64(urlSafe)).append("\",\"signed_payload\":\"");
    return body.append(payload.toBase64(urlSafe)).append("\"}");
}

WineStandsInForWindows10::WineStandsInForWindows10()
{
    // The version is pinned at 10.0.19045 only under Wine; elsewhere the real version is used.
    if (runningUnderWine())
        ui::detail::setSystemVersionForTests(QVersionNumber(10, 0, 19045));
}

WineStandsInForWindows10::~WineStandsInForWindows10()
{
    // Clears the override even when none was set.
    ui::detail::setSystemVersionForTests({});
}

// Each value is raw JSON text, hence the embedded quotes around strings. sha256 and archive_size
// come from the archive so the manifest describes it exactly; for build 87, download_url ends in
// /releases/Kestrun-87-Windows.zip.
PayloadFields::PayloadFields(long long build, const std::string& archive)
    : m_fields {
        { "manifest_version", "1" },
        { "platform", "\"windows\"" },
        { "latest_version", "\"0.3.0\"" },
        { "download_url", "\"https://api.kestrun.app/releases/Kestrun-" + std::to_string(build) + "-Windows.zip\"" },
        { "sha256", "\"" + sha256Hex(archive) + "\"" },
        { "minimum_system_version", "\"10.0.17763\"" },
        { "build", std::to_string(build) },
        { "archive_size", std::to_string(archive.size()) },
        { "published_at", "1767225600" },
        { "release_notes", "[\"Быстрее проверка IPA\",\"Новый экран обновления\"]" },
    }
{
}

// Replaces an existing field in place, keeping its position, or appends a new one. It returns
// *this so calls can chain.
PayloadFields& PayloadFields::set(const std::string& key, const std::string& rawJson)
{
    for (auto& field : m_fields) {
        if (field.first == key) {
            field.second = rawJson;
            return *this;
        }
    }
    m_fields.emplace_back(key, rawJson);
    return *this;
}

// Fields with an empty value are left out, so set(key, "") removes a field. A comma goes before
// every field after the first, since until then json holds only the brace.
QByteArray PayloadFields::text() const
{
    std::string json = "{";
    for (const auto& [key, value] : m_fields) {
        if (value.empty())
            continue;
        if (json.size() > 1)
            json += ",";
        json += "\"" + key + "\":" + value;
    }
    json += "}";
    return QByteArray::fromStdString(json);
}

std::string jsonString(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

// Every connection the loopback server accepts goes to handle().
UpdateServer::UpdateServer()
    : m_server([this](LoopbackConnection& connection) { handle(connection); })
{
}

std::string UpdateServer::baseUrl() const
{
    return "http://" + m_server.address();
}

void UpdateServer::route(const std::string& path, Responder responder)
{
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(responder);
}

void UpdateServer::serve(
    const std::string& path, int status, const std::string& body, const std::map<std::string, std::string>& headers)
{
    // Captures status, body and headers by copy, because the responder runs after this call
    // returns.
    route(path, [=](LoopbackConnection& connection) { connection.send(httpResponse(status, body, headers)); });
}

std::vector<ServedRequest> UpdateServer::requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers can read it while the server keeps recording.
    return m_requests;
}

int UpdateServer::requestCount(const std::string& path) const
{
    int count = 0;
    for (const ServedRequest& request : requests())
        count += request.path == path ? 1 : 0;
    return count;
}

void UpdateServer::handle(LoopbackConnection& connection)
{
    // An empty head means nothing was read; such a connection is neither recorded nor answered.
    const std::string head = connection.readHttpRequest();
    if (head.empty())
        return;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    ServedRequest request;
    std::istringstream first(line);
    std::string method;
    first >> method >> request.path;
    // The query string is dropped, so routes match on the path alone.
    request.path = request.path.substr(0, request.path.find('?'));
    // A line holding just \r is the blank line that ends the head; getline has already removed the
    // \n.
    while (std::getline(lines, line) && line != "\r") {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Names are lower-cased, so tests look them up as user-agent or accept-encoding; a
        // repeated name keeps its last value.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        // Only leading spaces are stripped, together with the trailing \r that getline leaves.
        value.erase(0, value.find_first_not_of(' '));
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        request.headers[name] = value;
    }
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        // The request is logged before its responder runs, so it counts even if the responder
        // never replies.
        m_requests.push_back(request);
        const auto found = m_routes.find(request.path);
        // The responder is copied out so it runs without the lock; a trickling responder then does
        // not block route() or requests().
        if (found != m_routes.end())
            responder = found->second;
    }
    if (responder)
        responder(connection);
    else
        connection.send(httpResponse(404, "not found"));
}

} // namespace kestrun::test
