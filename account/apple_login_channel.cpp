/*
 * Builds the JSON request bodies for the lease and confirmation exchanges and reads the server's
 * lease and configuration answers by searching their text for keys. Request bodies go through a
 * small writer that opens a brace, puts commas between fields and escapes every string value with
 * jsonEscape. Answers are read with jsonStringField for strings and with two boolean scanners: a
 * strict one where the value decides the lease's shape or the direct-first order, and a loose one
 * for the verified and proxy-enabled flags.
 */
#include "account/apple_login_channel.h"

#include "account/apple_login_failure.h"
#include "account/tool_text.h"
#include "platform/json_scanners.h"
#include "platform/sha256.h"

#include <cstdio>

namespace kestrun {

namespace {

// Finds the first occurrence of the quoted key anywhere in the body, then the next colon after it;
// npos when either is missing. The search is textual, so a key inside a string value or a nested
// object counts if it comes first.
std::size_t colonAfterKey(std::string_view body, std::string_view quotedKey)
{
    const std::size_t key = body.find(quotedKey);
    if (key == std::string_view::npos)
        return std::string_view::npos;
    return body.find(':', key + quotedKey.size());
}

// A "true" that follows the key's colon within three characters: a bare
// true, one after a blank and a quoted one all count.
bool looseTrueAfter(std::string_view body, std::string_view quotedKey)
{
    const std::size_t colon = colonAfterKey(body, quotedKey);
    if (colon == std::string_view::npos)
        return false;
    // The search runs to the end of the body, so a later true is found and then refused by the
    // distance check: with the colon at 10, true must start at 11, 12 or 13, as in :true, : true
    // or : "true".
    const std::size_t found = body.find("true", colon);
    return found != std::string_view::npos && found - colon >= 1 && found - colon <= 3;
}

// Exactly "true" after the colon and any spaces and tabs.
bool strictTrueAfter(std::string_view body, std::string_view quotedKey)
{
    std::size_t at = colonAfterKey(body, quotedKey);
    if (at == std::string_view::npos)
        return false;
    // Steps past the colon; only spaces and tabs are skipped, so a newline before the value or a
    // quoted "true" gives false. substr clamps at the end, so a body that ends right after the
    // colon compares an empty string.
    ++at;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t'))
        ++at;
    return body.substr(at, 4) == "true";
}

// Accumulates one flat JSON object; fields appear in call order, and finish returns a copy with
// the closing brace without changing the writer.
class BodyWriter {
public:
    void string(std::string_view key, std::string_view value)
    {
        field(key);
        m_body += '"';
        m_body += jsonEscape(value);
        m_body += '"';
    }

    void boolean(std::string_view key, bool value)
    {
        field(key);
        m_body += value ? "true" : "false";
    }

    std::string finish() { return m_body + '}'; }

private:
    void field(std::string_view key)
    {
        // The body is just "{" until the first field, so a size above one means a field came
        // before and needs a comma.
        if (m_body.size() > 1)
            m_body += ',';
        m_body += '"';
        // Keys are written unescaped; every key passed in this file is a plain literal.
        m_body += key;
        m_body += "\":";
    }

    std::string m_body = "{";
};

} // namespace

std::string jsonEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Read as unsigned so bytes from 0x80 up, negative as a signed char, are not taken for
        // controls.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        default:
            if (byte < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(byte));
                escaped += code;
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

std::string appleAccountHash(std::string_view appleId)
{
    const std::string lowered = detail::lowercased(appleId);
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = lowered.find_first_not_of(blanks);
    // Covers both an empty and an all-blank ID: "  \n" gives "" instead of a hash.
    if (first == std::string::npos)
        return {};
    const std::size_t last = lowered.find_last_not_of(blanks);
    return sha256Hex(std::string_view(lowered).substr(first, last - first + 1));
}

std::string buildAppleLoginLeaseBody(const std::string& accountHash, const std::string& refusedLeaseId,
    const std::string& unreachableLeaseId, const std::string& directRefusedLeaseId)
{
    BodyWriter body;
    // supports_direct is always sent, first and true; every other field only when its value is not
    // empty.
    body.boolean("supports_direct", true);
    if (!accountHash.empty())
        body.string("account_hash", accountHash);
    if (!refusedLeaseId.empty())
        body.string("refused_lease_id", refusedLeaseId);
    if (!unreachableLeaseId.empty())
        body.string("unreachable_lease_id", unreachableLeaseId);
    if (!directRefusedLeaseId.empty())
        body.string("direct_refused_lease_id", directRefusedLeaseId);
    return body.finish();
}

std::string buildAppleLoginConfirmBody(const std::string& leaseId, bool success, const std::string& reason,
    const std::string& failCategory, const std::string& failDetail)
{
    BodyWriter body;
    body.string("lease_id", leaseId);
    body.boolean("success", success);
    if (!reason.empty())
        body.string("reason", reason);
    if (!failCategory.empty())
        body.string("fail_category", failCategory);
    // A success never carries a detail, and a failure's detail is dropped when sanitising leaves
    // nothing.
    if (!success && !failDetail.empty()) {
        const std::string safe = sanitizeAppleLoginFailDetail(failDetail);
        if (!safe.empty())
            body.string("fail_detail", safe);
    }
    return body.finish();
}

std::optional<AppleLoginLease> parseAppleLoginLease(std::string_view body)
{
    const std::optional<std::string> leaseId = jsonStringField(body, "lease_id");
    // The lease id must be present and not empty; proxy_url must be present but may be empty.
    if (!leaseId || leaseId->empty())
        return std::nullopt;
    const std::optional<std::string> proxyUrl = jsonStringField(body, "proxy_url");
    if (!proxyUrl)
        return std::nullopt;
    const bool direct = strictTrueAfter(body, "\"direct\"");
    if (direct != proxyUrl->empty())
        return std::nullopt;
    if (!direct && !proxyUrl->starts_with("socks5://") && !proxyUrl->starts_with("http://")
        && !proxyUrl->starts_with("https://"))
        return std::nullopt;
    AppleLoginLease lease;
    lease.leaseId = *leaseId;
    lease.proxyUrl = *proxyUrl;
    lease.verified = looseTrueAfter(body, "\"verified\"");
    lease.direct = direct;
    return lease;
}

AppleLoginChannel parseAppleLoginChannel(std::string_view body)
{
    AppleLoginChannel channel;
    // Missing keys leave both false; proxy-enabled also accepts a quoted "true", while
    // direct-first needs a bare true after blanks.
    channel.proxyEnabled = looseTrueAfter(body, "\"apple_login_proxy_enabled\"");
    channel.directFirst = strictTrueAfter(body, "\"apple_login_direct_first\"");
    return channel;
}

} // namespace kestrun
