/*
 * Unit tests for the Apple login channel helpers: JSON string escaping, the account hash, the
 * lease and confirm request bodies, and reading the lease and channel answers. Each test calls one
 * free function with fixed inputs and compares exact strings or fields, so the expected text also
 * fixes key order and which keys appear. The table-driven tests loop over named cases and attach
 * the name to each failed expectation. The tests share no state.
 */
#include "account/apple_login_channel.h"

#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrun {
namespace {

TEST(JsonEscape, EscapesWhatAJsonStringCannotHold)
{
    // Quote and backslash each get a backslash prefix, so the expected literal is the text
    // a\"b\\c.
    EXPECT_EQ(jsonEscape("a\"b\\c"), "a\\\"b\\\\c");
    EXPECT_EQ(jsonEscape("\t\n\r"), "\\t\\n\\r");
    EXPECT_EQ(jsonEscape(std::string("\x07\x0c\x1f\x00", 4)), "\\u0007\\u000c\\u001f\\u0000");
    EXPECT_EQ(jsonEscape("путь/к\x7f"), "путь/к\x7f") << "UTF-8, the slash and DEL pass";
    EXPECT_EQ(jsonEscape("\xff\xfe"), "\xff\xfe") << "no UTF-8 check";
}

TEST(AppleAccountHash, IgnoresAsciiCaseAndSurroundingBlanks)
{
    const std::string hash = appleAccountHash("user@example.org");
    // The hash of an already normalised address is the plain SHA-256 hex of it.
    EXPECT_EQ(hash, sha256Hex("user@example.org"));
    // Surrounding spaces, tabs, CR and LF are trimmed and ASCII capitals lowered before hashing,
    // so this equals the first hash.
    EXPECT_EQ(appleAccountHash(" \tUser@Example.ORG\r\n"), hash);
    EXPECT_NE(appleAccountHash("user @example.org"), hash) << "inner blanks count";
    EXPECT_EQ(appleAccountHash("ЮЗЕР@почта.рф"), sha256Hex("ЮЗЕР@почта.рф")) << "only A-Z are lowered";
    // An address that trims to nothing yields an empty string, not the hash of empty input.
    EXPECT_EQ(appleAccountHash(" \t\r\n"), "");
    EXPECT_EQ(appleAccountHash(""), "");
}

TEST(AppleLoginLeaseBody, CarriesOnlyWhatThereIs)
{
    // The test only checks that this string is copied into the body as the account hash.
    const std::string hash(64, 'a');
    // supports_direct is always written first as true, and empty arguments add no key.
    EXPECT_EQ(buildAppleLoginLeaseBody("", "", "", ""), "{\"supports_direct\":true}");
    // Passing the empty hash of a blank address shows that such an address leaves account_hash
    // out.
    EXPECT_EQ(buildAppleLoginLeaseBody(appleAccountHash("   "), "", "", ""), "{\"supports_direct\":true}");
    EXPECT_EQ(buildAppleLoginLeaseBody(hash, "", "", ""), "{\"supports_direct\":true,\"account_hash\":\"" + hash + "\"}");
    // Keys follow a fixed order, and each id is JSON-escaped, so u"2 becomes u\"2.
    EXPECT_EQ(buildAppleLoginLeaseBody(hash, "r1", "u\"2", "d3"),
        "{\"supports_direct\":true,\"account_hash\":\"" + hash
            + "\",\"refused_lease_id\":\"r1\",\"unreachable_lease_id\":\"u\\\"2\",\"direct_refused_lease_id\":\"d3\"}");
    // Each id is added on its own, without needing the others.
    EXPECT_EQ(buildAppleLoginLeaseBody("", "", "u", ""), "{\"supports_direct\":true,\"unreachable_lease_id\":\"u\"}");
}

TEST(AppleLoginConfirmBody, SendsTheDetailOnlyWithAFailure)
{
    // With success true the detail is dropped, while reason and fail_category still appear when
    // non-empty.
    EXPECT_EQ(buildAppleLoginConfirmBody("L1", true, "", "", "detail"), "{\"lease_id\":\"L1\",\"success\":true}");
    EXPECT_EQ(buildAppleLoginConfirmBody("L1", true, "channel_refused", "code_rejected", "detail"),
        "{\"lease_id\":\"L1\",\"success\":true,\"reason\":\"channel_refused\",\"fail_category\":\"code_rejected\"}");
    // lease_id and success are always written, even for an empty lease id.
    EXPECT_EQ(buildAppleLoginConfirmBody("", false, "", "", ""), "{\"lease_id\":\"\",\"success\":false}");
    // fail_detail is added only on failure and only when the detail is not empty after sanitising.
    EXPECT_EQ(buildAppleLoginConfirmBody("L2", false, "direct_refused", "", "Apple said no"),
        "{\"lease_id\":\"L2\",\"success\":false,\"reason\":\"direct_refused\",\"fail_detail\":\"Apple said no\"}");
    // A detail that sanitises to nothing is left out.
    EXPECT_EQ(buildAppleLoginConfirmBody("L3", false, "", "locked", " \x01\x02 "),
        "{\"lease_id\":\"L3\",\"success\":false,\"fail_category\":\"locked\"}");
}

TEST(AppleLoginConfirmBody, NeverSendsAnAddressOrAnEmail)
{
    // The detail holds an IP with port, an email and a proxy URL with credentials; the test passes
    // only if none of them appears in the body.
    const std::string body = buildAppleLoginConfirmBody(
        "L", false, "", "", "dial tcp 17.1.2.3:443 failed for user@example.org via socks5://u:p@10.0.0.1:1080");
    EXPECT_EQ(body.find("17.1.2.3"), std::string::npos) << body;
    EXPECT_EQ(body.find("user@example.org"), std::string::npos) << body;
    EXPECT_EQ(body.find("u:p@"), std::string::npos) << body;
}

TEST(AppleLoginLease, ReadsOnlyUsableAnswers)
{
    // Each case pairs a raw answer with the lease expected from it, or nullopt when it is
    // rejected.
    struct Case {
        const char* name;
        std::string body;
        std::optional<AppleLoginLease> lease;
    };
    // Builds the expected lease from id, proxy URL, verified and direct, in that order.
    const auto lease = [](std::string id, std::string proxy, bool verified, bool direct) {
        return std::optional<AppleLoginLease>(AppleLoginLease { std::move(id), std::move(proxy), verified, direct });
    };
    const Case cases[] = {
        {"socks", R"({"lease_id":"L1","proxy_url":"socks5://u:p@1.2.3.4:1080","verified":true})",
            lease("L1", "socks5://u:p@1.2.3.4:1080", true, false)},
        {"http", R"({"lease_id":"L1","proxy_url":"http://h:8080","direct":false})", lease("L1", "http://h:8080", false, false)},
        {"https", R"({"lease_id":"L1","proxy_url":"https://h"})", lease("L1", "https://h", false, false)},
        {"direct", R"({"lease_id":"L2","proxy_url":"","direct": true})", lease("L2", "", false, true)},
        {"direct without the proxy key", R"({"lease_id":"L2","direct":true})", std::nullopt},
        {"direct with a proxy", R"({"lease_id":"L2","proxy_url":"http://h","direct":true})", std::nullopt},
        {"no proxy, not direct", R"({"lease_id":"L2","proxy_url":""})", std::nullopt},
        {"capital scheme", R"({"lease_id":"L2","proxy_url":"HTTP://h"})", std::nullopt},
        {"other scheme", R"({"lease_id":"L2","proxy_url":"ftp://h"})", std::nullopt},
        {"quoted direct", R"({"lease_id":"L2","proxy_url":"","direct":"true"})", std::nullopt},
        {"quoted verified", R"({"lease_id":"L","proxy_url":"http://h","verified": "true"})",
            lease("L", "http://h", true, false)},
        {"verified far from its colon", R"({"lease_id":"L","proxy_url":"http://h","verified":    true})",
            lease("L", "http://h", false, false)},
        {"empty lease id", R"({"lease_id":"","proxy_url":"http://h"})", std::nullopt},
        {"no lease id", R"({"proxy_url":"http://h"})", std::nullopt},
        {"lease id not a string", R"({"lease_id":7,"proxy_url":"http://h"})", std::nullopt},
        {"not JSON", "<html>502 Bad Gateway</html>", std::nullopt},
        {"empty", "", std::nullopt},
        {"unterminated", R"({"lease_id":"L","proxy_url":"http://h)", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<AppleLoginLease> read = parseAppleLoginLease(c.body);
        // ASSERT ends the test on a mismatch, since the field checks below would otherwise
        // dereference an empty c.lease.
        ASSERT_EQ(read.has_value(), c.lease.has_value()) << c.name;
        if (!read)
            continue;
        EXPECT_EQ(read->leaseId, c.lease->leaseId) << c.name;
        EXPECT_EQ(read->proxyUrl, c.lease->proxyUrl) << c.name;
        EXPECT_EQ(read->verified, c.lease->verified) << c.name;
        EXPECT_EQ(read->direct, c.lease->direct) << c.name;
    }
}

TEST(AppleLoginChannel, ReadsTheTwoFlagsLikeTheServerWritesThem)
{
    struct Case {
        const char* name;
        std::string body;
        bool enabled;
        bool directFirst;
    };
    // Only true right after the colon, with one space or tab allowed, sets a flag; quoted "true"
    // sets proxyEnabled but not directFirst, and a true under another key is not picked up.
    const Case cases[] = {
        {"both", R"({"apple_login_proxy_enabled":true,"apple_login_direct_first":true})", true, true},
        {"blank after the colon", R"({"apple_login_proxy_enabled": true,"apple_login_direct_first":	true})", true, true},
        {"quoted", R"({"apple_login_proxy_enabled":"true","apple_login_direct_first":"true"})", true, false},
        {"false", R"({"apple_login_proxy_enabled":false,"apple_login_direct_first":false})", false, false},
        {"true far behind", R"({"apple_login_proxy_enabled":false,"other":true})", false, false},
        {"missing", R"({"catalog":[]})", false, false},
        {"no colon", R"({"apple_login_proxy_enabled"})", false, false},
        {"not JSON", "502", false, false},
    };
    for (const Case& c : cases) {
        // Every input yields a channel, with both flags false when the key, colon or JSON is
        // missing.
        const AppleLoginChannel channel = parseAppleLoginChannel(c.body);
        EXPECT_EQ(channel.proxyEnabled, c.enabled) << c.name;
        EXPECT_EQ(channel.directFirst, c.directFirst) << c.name;
    }
}

} // namespace
} // namespace kestrun
