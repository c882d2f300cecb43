#include "account/apple_login_failure.h"
#include "account/secret_masking.h"

#include "platform/text_encoding.h"
#include "reference_fail_detail.h"

#include <gtest/gtest.h>

#include <random>

using namespace kestrun;

namespace {

struct CategoryCase {
    const char* name;
    std::string text;
    std::string category;
};

TEST(AppleLoginFailCategory, FirstMatchingRowDecides)
{
    const CategoryCase cases[] = {
        {"locked", "Your Account Is Locked", "locked"},
        {"has_been_disabled", "This Apple ID Has Been Disabled for security reasons", "locked"},
        {"locked_before_password", "account is disabled; password is incorrect", "locked"},
        {"password", R"({"error":"Your Apple ID or password was Entered Incorrectly."})", "password_rejected"},
        {"password_changed", "Your Password Has Changed", "password_rejected"},
        {"password_before_code", "incorrect password; did not complete verification", "password_rejected"},
        {"code", "MZFinance.BadLogin: Did Not Complete Verification", "code_rejected"},
        {"wait", "Apple requested a wait longer than 10m", "sign_in_limited"},
        {"redirect", "authentication redirect failed", "sign_in_limited"},
        {"rate_limited", "Rate Limited Authentication", "sign_in_limited"},
        {"empty_answers", "authentication request failed after 3 attempts (http 204, http 403)", "sign_in_limited"},
        {"too_many", "Too Many Attempts", "sign_in_limited"},
        {"missing_credentials", "Missing Account Credentials", "sign_in_limited"},
        {"code_before_limit", "did not complete verification; too many attempts", "code_rejected"},
        {"timeout_after_send", "sign-in request failed: net/http: timeout awaiting headers", "timeout_after_send"},
        {"transport_error", "authentication request failed after 2 attempts (transport error, http 500)",
            "timeout_after_send"},
        {"limit_before_timeout", "authentication request failed after 3 attempts (http 204, transport error)",
            "sign_in_limited"},
        {"proxy_never_connected", "sign-in request failed: proxyconnect tcp: dial tcp: i/o timeout", ""},
        {"nothing", "something odd happened", ""},
        {"empty", "", ""},
    };
    for (const CategoryCase& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(appleLoginFailCategory(item.text), item.category);
    }
}

struct ChannelCase {
    const char* name;
    std::string text;
    bool finalAnswer;
    bool refusal;
    bool unreachable;
};

TEST(SignInChannel, RefusedOrUnreachable)
{
    const ChannelCase cases[] = {
        {"wait_is_neither", "requested a wait longer than 30m; rate limited authentication", false, false, false},
        {"rate_limited", "Rate Limited Authentication", true, true, false},
        {"no_usable_response", "No Usable Authentication Response", true, true, false},
        {"empty_plist", "Empty Or Non-Plist Authentication Response", true, true, false},
        {"summary_of_empty_answers", "authentication request failed after 3 attempts (http 404)", false, true, false},
        {"proxyconnect", "proxyconnect tcp: dial tcp 10.1.1.1:3128: connect: connection refused", false, false, true},
        {"proxyconnect_but_password", "proxyconnect tcp: password rejected", false, false, false},
        {"apple_answered_code", "2FA code is required; i/o timeout", false, false, false},
        {"answer_lost_went_through", "sign-in request failed: read: connection reset", false, false, false},
        {"certificate", "x509: Certificate Signed By Unknown Authority", false, false, true},
        {"goaway", "http2: server sent GOAWAY", false, false, true},
        {"bad_gateway_through_last_step", R"(Post "https://buy.itunes.apple.com/x": Bad Gateway)", false, false, true},
        {"forbidden", R"(Get "https://gsa.apple.com/": Forbidden)", false, false, true},
        {"reason_without_quote", "proxy said: bad gateway", false, false, false},
        {"nothing", "license is required", false, false, false},
    };
    for (const ChannelCase& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(isChannelRefusalFinalAnswer(item.text), item.finalAnswer);
        EXPECT_EQ(isChannelRefusal(item.text), item.refusal);
        EXPECT_EQ(isChannelUnreachable(item.text), item.unreachable);
    }
}

TEST(SignInChannel, ProxyConnectRefusalNeedsQuotedUrlAndReason)
{
    EXPECT_TRUE(isProxyConnectRefusal(R"(Get "https://x": Proxy Authentication Required)"));
    EXPECT_TRUE(isProxyConnectRefusal(R"("https://x": service unavailable)"));
    EXPECT_TRUE(isProxyConnectRefusal(R"("https://x": gateway timeout)"));
    EXPECT_TRUE(isProxyConnectRefusal(R"("https://x": internal server error)"));
    EXPECT_FALSE(isProxyConnectRefusal(R"("https://x":bad gateway)"));
    EXPECT_FALSE(isProxyConnectRefusal(R"("https://x": not found)"));
}

TEST(RetryableDownloadFailure, OnlyConnectionsThatNeverCarriedTheSignIn)
{
    const std::pair<const char*, bool> cases[] = {
        {"dial tcp: lookup p25-buy.itunes.apple.com: no such host", true},
        {"read tcp 10.0.0.2:5000->17.1.1.1:443: wsarecv: connection reset", true},
        {"failed to get bag: tls handshake timeout", true},
        {"license is required", false},
        {"read tcp 1.2.3.4:5->6.7.8.9:443: connection reset during authentication", false},
        {"read tcp 1.2.3.4:5->6.7.8.9:443: connection reset during authentication; dial tcp", true},
        {"i/o timeout; password token is expired", false},
        {"sign-in request failed: read tcp: connection reset", false},
        {"authentication redirect failed: i/o timeout", false},
        {"authentication request failed after 3 attempts (http 500): dial tcp: i/o timeout", false},
        {"dial tcp: i/o timeout; password is incorrect", false},
        {"read tcp 127.0.0.1:27015: connection reset", true},
        {"", false},
    };
    for (const auto& [text, retryable] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isRetryableDownloadFailure(text), retryable);
    }
}

struct SanitizeCase {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(SanitizeAppleLoginFailDetail, CleansAndReplaces)
{
    const SanitizeCase cases[] = {
        {"empty", "", ""},
        {"line_break_and_ff", "first\r\nsecond \xFF third", "first second ? third"},
        {"controls_and_c1", std::string("a\tb\x7F" "c\xC2\x85" "d\0e", 10), "a b c d e"},
        {"stray_and_truncated", "x\x80y\xC3", "x?y?"},
        {"overlong_and_surrogate", "\xC0\xAF|\xE0\x80\xAF|\xED\xA0\x80|\xF4\x90\x80\x80",
            "??|???|???|????"},
        {"valid_multibyte_kept", "Ошибка \xE2\x80\xA8 \xF0\x9F\x98\x80", "Ошибка \xE2\x80\xA8 \xF0\x9F\x98\x80"},
        {"password_flag", "ipatool auth login --password hunter2 --format json",
            "ipatool auth login --password [скрыто]"},
        {"password_key_any_case", "sign-in failed: PassWord: hunter2 rest", "sign-in failed: PassWord: [скрыто]"},
        {"json_key", R"({"passphrase": "x y z"})", R"({"passphrase": [скрыто])"},
        {"auth_code_key", "auth_code=123456", "auth_code= [скрыто]"},
        {"otp_flag", "--otp 123456", "--otp [скрыто]"},
        {"password_word_alone_stays", "password rejected", "password rejected"},
        {"proxy_url", "proxyconnect tcp: dial http://user:pa55@10.20.30.40:8080 failed",
            "proxyconnect tcp: dial http://***@[адрес]:8080 failed"},
        {"bare_user", "via user:pw@proxy.example refused", "via ***@proxy.example refused"},
        {"email", "account Someone.Name+tag@mail.example.com not found", "account [почта] not found"},
        {"phone", "trusted number +79161234567 unreachable", "trusted number [телефон] unreachable"},
        {"ipv4", "dial tcp 17.253.144.10:443: i/o timeout", "dial tcp [адрес]:443: i/o timeout"},
        {"clock_time_stays", "at 12:30:45 it failed", "at 12:30:45 it failed"},
        {"mac_address", "device aa:bb:cc:dd:ee:ff gone", "device [адрес] gone"},
        {"ipv6", "dial tcp [2a02:6b8::2:242]:443 refused", "dial tcp [адрес]:443 refused"},
        {"double_colon_alone_stays", "scope :: here", "scope :: here"},
        {"token", "token ABCDEFGHIJKLMNOPQRSTUVWX1 expired", "token [токен] expired"},
        {"token_of_24", "x abcdefghijkl012345678901 y", "x [токен] y"},
        {"letter_path_stays", "/usr/local/share/something/app", "/usr/local/share/something/app"},
        {"path_with_digits", "/a1b2c3d4e5f6g7h8i9j0k1l2m3", "[токен]"},
        {"blanks", "   three   spaces   ", "three spaces"},
    };
    for (const SanitizeCase& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(sanitizeAppleLoginFailDetail(item.text), item.expected);
    }
}

// Dots pass every later step unchanged, so what is left shows where the cuts fell.
TEST(SanitizeAppleLoginFailDetail, CutsLongInputAtTheLastBlank)
{
    EXPECT_EQ(sanitizeAppleLoginFailDetail(std::string(3000, '.')), "");
    std::string text(3000, '.');
    text[100] = ' ';
    EXPECT_EQ(sanitizeAppleLoginFailDetail(text), std::string(100, '.'));

    EXPECT_EQ(sanitizeAppleLoginFailDetail(std::string(2048, '.')), std::string(300, '.'));
    EXPECT_EQ(sanitizeAppleLoginFailDetail(std::string(2047, '.') + "  tail"), std::string(300, '.'));
}

TEST(SanitizeAppleLoginFailDetail, KeepsAtMost300CharactersOnACharacterBoundary)
{
    std::string cyrillic;
    for (int i = 0; i < 400; ++i)
        cyrillic += "ж";
    const std::string cut = sanitizeAppleLoginFailDetail(cyrillic);
    EXPECT_EQ(cut.size(), 600u);
    EXPECT_TRUE(isExactUtf8(cut));

    // 299 one-byte characters, then characters of two, three and four bytes:
    // the cut must not split the sequence that straddles the limit.
    for (const std::string& tail : { std::string("\xD0\x96"), std::string("\xE2\x82\xAC"), std::string("\xF0\x9F\x98\x80") }) {
        std::string mixed(299, '.');
        for (int i = 0; i < 5; ++i)
            mixed += tail;
        const std::string result = sanitizeAppleLoginFailDetail(mixed);
        EXPECT_EQ(result, std::string(299, '.') + tail);
        EXPECT_TRUE(isExactUtf8(result));
    }

    const std::string exactly(300, '.');
    EXPECT_EQ(sanitizeAppleLoginFailDetail(exactly), exactly);
}

// Runs as long as the input may be and with no blank to end them: the scan
// must neither exhaust the stack nor take long.
TEST(SanitizeAppleLoginFailDetail, LongestRunsAreSafe)
{
    EXPECT_EQ(sanitizeAppleLoginFailDetail(std::string(2047, 'a') + "@"), "[токен]@");
    EXPECT_EQ(sanitizeAppleLoginFailDetail("http://" + std::string(2040, 'a') + "@"), "http://***@");
    EXPECT_EQ(sanitizeAppleLoginFailDetail(std::string(1000, 'a') + ":" + std::string(1046, 'b') + "@"), "***@");
    EXPECT_EQ(sanitizeAppleLoginFailDetail(std::string(1000, '.') + "x@" + std::string(1000, 'b') + ".c"), "[почта]");
    EXPECT_EQ(sanitizeAppleLoginFailDetail("password" + std::string(2030, ' ') + "=x"), "password = [скрыто]");
    std::string pairs;
    while (pairs.size() < 2046)
        pairs += "a:";
    EXPECT_TRUE(isExactUtf8(sanitizeAppleLoginFailDetail(pairs)));
}

// Random texts made of the pieces the patterns care about, against the
// same steps done with a regular expression for every pattern.
TEST(SanitizeAppleLoginFailDetail, AgreesWithThePlainPatterns)
{
    const std::vector<std::string> pieces { "a", "F", "z", "0", "7", "12", ":", "::", "/", "//", "://", "@", ".", "-",
        "+", "_", "=", "%", "\"", "'", "(", ")", "[", "]", "<", ",", ";", " ", "  ", "\t", "\n", "http", "user",
        "password", "--password", "PassPhrase", "auth_code", "authcode", "--OTP", "--keychain-passphrase", "x.y", "ж",
        "€", "\xFF", "\xC2\x85", "\xE0\x80", "abcdefghijklmnopqrstuvwxyz", "0123456789", "1.2.3.4", "+7 916 123-45-67",
        "fe80", "[::1]" };
    std::mt19937 random(20240601);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const auto count = random() % 40;
        for (unsigned i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        ASSERT_EQ(sanitizeAppleLoginFailDetail(text), test::referenceSanitizedDetail(text)) << text;
    }
}

TEST(SecretMasking, EveryFormOfEveryNonEmptySecret)
{
    const std::vector<std::string> secrets { "pa\"ss w<rd", "", "42" };
    const std::string text = "plain pa\"ss w<rd, url pa%22ss%20w%3Crd, json pa\\\"ss w<rd, go pa\\\"ss w\\u003crd, code 42";
    EXPECT_EQ(maskSecrets(text, secrets),
        "plain [скрыто], url [скрыто], json [скрыто], go [скрыто], code [скрыто]");
}

TEST(SecretMasking, SecretHoldingAnotherIsHiddenWhole)
{
    EXPECT_EQ(maskSecrets("abc abcdef", { "abc", "abcdef" }), "[скрыто] [скрыто]");
    EXPECT_EQ(maskSecrets("nothing here", {}), "nothing here");
    EXPECT_EQ(maskSecrets("nothing here", { "" }), "nothing here");
}

// Every way a tool or a terminal library can print a secret that a reader
// still reads as the secret.
TEST(SecretMasking, EveryReadableFormIsHidden)
{
    const struct {
        const char* what;
        std::vector<std::string> secrets;
        std::string text;
        std::string masked;
    } cases[] = {
        { "a colour", { "pass-phrase-42" }, "a pass-\x1b[1mphrase-42 b", "a [скрыто] b" },
        { "a colour through its C1 introducer", { "pass-phrase-42" }, "a pass-\xc2\x9b" "1mphrase-42 b",
            "a [скрыто] b" },
        { "a window title ended by BEL", { "pass-phrase-42" }, "a pass-\x1b]0;title\aphrase-42 b", "a [скрыто] b" },
        { "a link ended by ST", { "pass-phrase-42" }, "a pass-\x1b]8;;http://x\x1b\\phrase-42 b", "a [скрыто] b" },
        { "a device control string", { "pass-phrase-42" }, "a pass-\x1bPq#0\x1b\\phrase-42 b", "a [скрыто] b" },
        { "a start-of-string", { "pass-phrase-42" }, "a pass-\x1bXany\x1b\\phrase-42 b", "a [скрыто] b" },
        { "a privacy message", { "pass-phrase-42" }, "a pass-\x1b^note\x1b\\phrase-42 b", "a [скрыто] b" },
        { "an application command ended by the C1 ST", { "pass-phrase-42" }, "a pass-\x1b_cmd\xc2\x9cphrase-42 b",
            "a [скрыто] b" },
        { "a string cut short by the next escape", { "pass-phrase-42" }, "a pass-\x1b]junk\x1b[0mphrase-42 b",
            "a [скрыто] b" },
        { "a character-set escape", { "pass-phrase-42" }, "a pass-\x1b(Bphrase-42 b", "a [скрыто] b" },
        { "an announcer", { "pass-phrase-42" }, "a pass-\x1b " "Fphrase-42 b", "a [скрыто] b" },
        { "a private two-byte escape", { "pass-phrase-42" }, "a pass-\x1b" "7phrase-42 b", "a [скрыто] b" },
        { "a C1 escape in 7 bits", { "pass-phrase-42" }, "a pass-\x1b" "Ephrase-42 b", "a [скрыто] b" },
        { "a reset", { "pass-phrase-42" }, "a pass-\x1b" "cphrase-42 b", "a [скрыто] b" },
        { "a lone C1 control", { "pass-phrase-42" }, "a pass-\xc2\x85phrase-42 b", "a [скрыто] b" },
        { "a NUL", { "pass-phrase-42" }, std::string("a pass-") + '\0' + "phrase-42 b", "a [скрыто] b" },
        { "a JSON-escaped character-set escape", { "pass-phrase-42" }, R"(a pass-\u001b(Bphrase-42 b)",
            "a [скрыто] b" },
        { "a letter as a JSON escape", { "pass-phrase-42" }, R"(a \u0070ass-phrase-42 b)", "a [скрыто] b" },
        { "upper-case JSON hex", { "pass-phrase-42" }, R"(a pass\u002Dphrase-42 b)", "a [скрыто] b" },
        { "lower-case JSON hex", { "pass-phrase-42" }, R"(a pass\u002dphrase-42 b)", "a [скрыто] b" },
        { "a surrogate pair", { "ключ\xF0\x9F\x98\x80" "42" }, R"(a \u043a\u043b\u044e\u0447\uD83D\uDE0042 b)",
            "a [скрыто] b" },
        { "JSON quoted in JSON", { "pass-phrase-42" }, R"(a {\"detail\":\"\\u0070ass-phrase-42\"} b)",
            R"(a {\"detail\":\"[скрыто]\"} b)" },
        { "a form", { "my secret pw" }, "user=buyer&password=my+secret+pw&x=1", "user=buyer&password=[скрыто]&x=1" },
        { "a form with a plus of its own", { "a+b c" }, "q=a%2bb+c&x=1", "q=[скрыто]&x=1" },
        { "lower-case percent-encoding", { "pass-phrase-42" }, "a pass%2dphrase%2D42 b", "a [скрыто] b" },
        { "Basic credentials with padding", { "http://alice:S3cr3tPw@127.0.0.1:3128" },
            "Basic YWxpY2U6UzNjcjN0UHc= b", "Basic [скрыто] b" },
        { "Basic credentials without padding", { "http://alice:S3cr3tPw@127.0.0.1:3128" },
            "Basic YWxpY2U6UzNjcjN0UHc b", "Basic [скрыто] b" },
        { "URL-safe base64", { "pa>?ss~~wo>rd" }, "t=cGE-P3Nzfn53bz5yZA&b", "t=[скрыто]&b" },
        { "base64 with padding", { "pa>?ss~~wo>rd" }, "t=cGE+P3Nzfn53bz5yZA== b", "t=[скрыто] b" },
        { "base64 one byte into a longer text", { "alice:S3cr3tPw" }, "t=eGFsaWNlOlMzY3IzdFB3eXo=",
            "t=eG[скрыто]eXo=" },
        { "base64 two bytes into a longer text", { "alice:S3cr3tPw" }, "t=eHlhbGljZTpTM2NyM3RQd3oh",
            "t=eHl[скрыто]3oh" },
        { "base64 keeps its letter case", { "alice:S3cr3tPw" }, "t=ywxpy2u6uznjcjn0uhc", "t=ywxpy2u6uznjcjn0uhc" },
        { "a short secret has no base64 to look for", { "Q7" }, "at 12:00 UTC", "at 12:00 UTC" },
        { "a blank written as control characters", { "correct horse" }, "a correct\r\n horse b", "a [скрыто] b" },
        { "sequences without secrets go", { "pass-phrase-42" }, "keep \x1b(Bthis\x1b" "7 and \x1b[0mthat",
            "keep this and that" },
        { "a lone or unended escape stays", {}, "lone \x1b\xd0\x96 and \x1b]0;never ended",
            "lone \x1b\xd0\x96 and \x1b]0;never ended" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskSecrets(c.text, c.secrets), c.masked) << c.what;
}

TEST(SafeAppleLoginFailDetail, NoSecretSurvives)
{
    const std::string password = "Tr0ub4dor&3";
    const std::string code = "123456";
    const std::string passphrase = "kp";
    const std::string proxy = "http://lease-7:Zx9Qw@203.0.113.7:3128";
    const std::vector<std::string> secrets { password, code, passphrase, proxy };
    const std::string output
        = "{\"error\":\"sign-in failed for Tr0ub4dor\\u00263 with 123456\"}\n"
          "proxyconnect tcp: dial " + proxy + ": i/o timeout; kp rejected; retry with Tr0ub4dor%263 via "
          "http%3A%2F%2Flease-7%3AZx9Qw%40203.0.113.7%3A3128 code 1 2 3 4 5 6 and 123\n456";
    const std::string detail = safeAppleLoginFailDetail(output, secrets);
    for (const std::string& secret : secrets)
        EXPECT_EQ(detail.find(secret), std::string::npos) << secret << " in " << detail;
    for (const char* part : { "Tr0ub4dor", "Zx9Qw", "203.0.113.7", "lease-7", "kp " })
        EXPECT_EQ(detail.find(part), std::string::npos) << part << " in " << detail;
    EXPECT_NE(detail.find("[скрыто]"), std::string::npos);
    EXPECT_LE(utf8ToUtf16(detail).size(), 300u);
}

TEST(SafeAppleLoginFailDetail, ShortSecretsAreMaskedToo)
{
    EXPECT_EQ(safeAppleLoginFailDetail("code 7 rejected", { "7" }), "code [скрыто] rejected");
    EXPECT_EQ(safeAppleLoginFailDetail("pass abc rejected", { "abc" }), "pass [скрыто] rejected");
}

TEST(SafeAppleLoginFailDetail, SecretLookAlikesMadeByCleaningAreMasked)
{
    // The line break would become a blank and spell the password out.
    EXPECT_EQ(safeAppleLoginFailDetail("got correct\nhorse back", { "correct horse" }), "got [скрыто] back");
    EXPECT_EQ(safeAppleLoginFailDetail("got correct    horse back", { "correct horse" }), "got [скрыто] back");
}

TEST(SafeAppleLoginFailDetail, WithoutSecretsIsTheSanitisedText)
{
    const std::string text = "dial tcp 17.253.144.10:443: i/o timeout, user a@b.example";
    EXPECT_EQ(safeAppleLoginFailDetail(text, {}), sanitizeAppleLoginFailDetail(text));
}

} // namespace
