/*
 * Checks the predicates that classify ipatool output text, plus appleTvDownloadAdvice, which turns
 * a failed download's output into a message for the user. Each PredicateCase carries a predicate
 * as a plain function pointer, an output and the expected answer, and one parameterised test
 * applies it. The rows pin the matching rules: letter case never matters, some phrases need
 * surrounding context, and some predicates yield to phrases that another predicate owns. The
 * advice tests show that the message depends on markers in the output and on an optional flag
 * saying whether the build is past the cutoff.
 */
#include "account/ipatool_output.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Predicate = bool (*)(const std::string&);

// One row: a predicate with the signature bool(const std::string&), its input text and the
// expected answer.
struct PredicateCase {
    const char* name;
    Predicate predicate;
    std::string output;
    bool expected;
};

// Labels a parameter by its row name in failure output.
void PrintTo(const PredicateCase& value, std::ostream* out) { *out << value.name; }

class ToolOutputPredicate : public ::testing::TestWithParam<PredicateCase> {};

// Each row is one call. JSON-wrapped output matches like plain text, and loginMayHaveReachedApple
// accepts either a summary containing a transport error or a last-attempt match, while an http 204
// summary alone is not enough.
TEST_P(ToolOutputPredicate, ReadsTheOutput) { EXPECT_EQ(GetParam().predicate(GetParam().output), GetParam().expected); }

using namespace kestrun;

INSTANTIATE_TEST_SUITE_P(Table, ToolOutputPredicate, ::testing::Values(
    PredicateCase{"license_any_case", needsLicense, "Error: LICENSE IS REQUIRED", true},
    PredicateCase{"license_in_json", needsLicense,
        R"({"error":"failed to purchase item: license is required","level":"error","success":false})", true},
    PredicateCase{"license_empty", needsLicense, "", false},

    PredicateCase{"fresh_token_expired", needsFreshAppleSignIn,
        R"({"error":"failed to get download info: password token is expired","success":false})", true},
    PredicateCase{"fresh_token_expired_short", needsFreshAppleSignIn, "Password Token Expired", true},
    PredicateCase{"fresh_2fa", needsFreshAppleSignIn, "Error: 2FA CODE IS REQUIRED", true},
    PredicateCase{"fresh_auth_code", needsFreshAppleSignIn, "auth code is required", true},
    PredicateCase{"fresh_other", needsFreshAppleSignIn, "2FA code must contain exactly six digits", false},

    PredicateCase{"signed_out_keyring", isAlreadySignedOut,
        "failed to get account: The specified item could not be found in the keyring.", true},
    PredicateCase{"signed_out_item", isAlreadySignedOut, "Item Could Not Be Found", true},
    PredicateCase{"signed_out_other", isAlreadySignedOut, "keychain passphrase is required", false},

    PredicateCase{"code_rejected", appleRejectedVerificationCode,
        "MZFinance.BadLogin.Configurator_message: Did Not Complete Verification", true},
    PredicateCase{"code_format", ipatoolRejectedCodeFormat, "2FA Code Must Contain Exactly Six Digits", true},

    PredicateCase{"redirect_failure", isAuthenticationRedirectFailure, "Authentication Redirect failed: 302", true},
    PredicateCase{"redirect_location", isAuthenticationRedirectFailure, "failed to retrieve redirect location", true},
    PredicateCase{"redirect_missing_location_is_not", isAuthenticationRedirectFailure,
        "authentication redirect is missing location", false},

    PredicateCase{"wait", appleAskedToWait, "Apple Requested A Wait Longer Than 10m0s", true},
    PredicateCase{"wait_not", appleAskedToWait, "rate limited authentication", false},

    PredicateCase{"service_drop", isAppleServiceDrop, "read tcp 127.0.0.1:27015: wsarecv: connection reset", true},
    PredicateCase{"service_drop_usbmuxd", isAppleServiceDrop, "USBMUXD: Broken Pipe", true},
    PredicateCase{"service_drop_needs_service", isAppleServiceDrop, "read tcp 10.0.0.1:443: connection reset", false},

    PredicateCase{"transient_dial", isTransientNetworkFailure,
        R"(Get "https://init.itunes.apple.com/bag.xml": dial tcp: lookup init.itunes.apple.com: no such host)", true},
    PredicateCase{"transient_bag", isTransientNetworkFailure, "Failed To Get Bag", true},
    PredicateCase{"transient_not", isTransientNetworkFailure, "license is required", false},

    PredicateCase{"server_drop", isServerConnectionDrop,
        "read tcp 192.168.1.2:50123->17.253.1.1:443: wsarecv: An existing connection was Forcibly Closed", true},
    PredicateCase{"server_drop_write", isServerConnectionDrop, "write tcp 1.2.3.4:5->6.7.8.9:443: broken pipe", true},
    PredicateCase{"server_drop_usbmuxd_excluded", isServerConnectionDrop,
        "read tcp 127.0.0.1:27015: wsarecv: connection reset", false},
    PredicateCase{"server_drop_needs_tcp", isServerConnectionDrop, "connection reset", false},

    PredicateCase{"empty_answer_204", loginAttemptsShowEmptyAppleAnswer,
        "authentication request failed after 3 attempts (http 204, http 204, http 204)", true},
    PredicateCase{"empty_answer_mixed", loginAttemptsShowEmptyAppleAnswer,
        "Authentication Request Failed After 3 Attempts (HTTP 204, Transport Error)", true},
    PredicateCase{"empty_answer_bare_403", loginAttemptsShowEmptyAppleAnswer,
        "authentication request failed after 2 attempts ( 403 ,, 500)", true},
    PredicateCase{"empty_answer_one_attempt", loginAttemptsShowEmptyAppleAnswer,
        "authentication request failed after 1 attempt (http 403)", false},
    PredicateCase{"empty_answer_long_count_skipped", loginAttemptsShowEmptyAppleAnswer,
        "authentication request failed after many many many attempts (http 404)", false},
    PredicateCase{"empty_answer_later_summary", loginAttemptsShowEmptyAppleAnswer,
        "authentication request failed after many many many attempts (http 500); "
        "authentication request failed after 2 attempts (http 404)", true},
    PredicateCase{"empty_answer_items_whole", loginAttemptsShowEmptyAppleAnswer,
        "authentication request failed after 3 attempts (http 2040, http 1204)", false},
    PredicateCase{"empty_answer_unclosed", loginAttemptsShowEmptyAppleAnswer,
        "authentication request failed after 3 attempts (http 204", false},
    PredicateCase{"empty_answer_500", loginAttemptsShowEmptyAppleAnswer,
        "authentication request failed after 3 attempts (http 500, http 502)", false},

    PredicateCase{"last_attempt_eof_at_end", loginLastAttemptMayHaveReachedApple,
        "sign-in request failed: failed to make round trip: EOF", false},
    PredicateCase{"last_attempt_eof_in_json", loginLastAttemptMayHaveReachedApple,
        R"({"error":"sign-in request failed: failed to make round trip: EOF"})", false},
    PredicateCase{"last_attempt_eof_then_more", loginLastAttemptMayHaveReachedApple,
        "sign-in request failed: failed to make round trip: EOF (retrying)", true},
    PredicateCase{"last_attempt_proxy_first", loginLastAttemptMayHaveReachedApple,
        "sign-in request failed: proxyconnect tcp: connection reset", false},
    PredicateCase{"last_attempt_awaiting_headers", loginLastAttemptMayHaveReachedApple,
        "2FA verification request failed: net/http: timeout Awaiting Headers", true},
    PredicateCase{"last_attempt_stream_error", loginLastAttemptMayHaveReachedApple,
        "sign-in at store pod request failed: stream error: stream ID 1; INTERNAL_ERROR; received from peer", true},
    PredicateCase{"last_attempt_stream_error_alone", loginLastAttemptMayHaveReachedApple,
        "sign-in request failed: stream error: stream ID 1", false},
    PredicateCase{"last_attempt_needs_sign_in", loginLastAttemptMayHaveReachedApple,
        "download failed: connection reset", false},

    PredicateCase{"reached_transport_error", loginMayHaveReachedApple,
        "authentication request failed after 3 attempts (HTTP 204, transport error)", true},
    PredicateCase{"reached_last_attempt", loginMayHaveReachedApple,
        "sign-in request failed: read tcp: wsarecv: connection reset", true},
    PredicateCase{"reached_not", loginMayHaveReachedApple,
        "authentication request failed after 3 attempts (http 204)", false},

    PredicateCase{"unavailable_purchase", appStoreReportsAppUnavailable,
        "failed to purchase item: temporarily unavailable", true},
    PredicateCase{"unavailable_purchase_no_longer", appStoreReportsAppUnavailable,
        "Failed To Purchase Item: this item is No Longer Available", true},
    PredicateCase{"unavailable_purchase_license", appStoreReportsAppUnavailable,
        "failed to purchase item: license is required", false},
    PredicateCase{"unavailable_license_first", appStoreReportsAppUnavailable,
        "license is required; temporarily unavailable", false},
    PredicateCase{"unavailable_invalid_response", appStoreReportsAppUnavailable, "invalid response", true},
    PredicateCase{"unavailable_paid_app", appStoreReportsAppUnavailable, "invalid response: paid app", false},
    PredicateCase{"unavailable_network", appStoreReportsAppUnavailable,
        "temporarily unavailable: dial tcp: i/o timeout", false},
    PredicateCase{"unavailable_fresh_sign_in", appStoreReportsAppUnavailable,
        "invalid response; password token is expired", false},
    PredicateCase{"unavailable_wait", appStoreReportsAppUnavailable,
        "temporarily unavailable; requested a wait longer than 1m", false},
    PredicateCase{"unavailable_nothing", appStoreReportsAppUnavailable, "something odd happened", false}));

// When the fallback redownload request answers HTTP 500 with an empty or non-plist body and the
// build date is unknown, the message names the fallback and gives both possible reasons.
TEST(AppleTvDownloadAdvice, NamesTheFallbackThatAnsweredEmpty)
{
    // Mixed letter case in the markers must still match.
    const std::string output = "failed to send redownload request (HTTP 500): Empty Or Non-Plist Body";
    EXPECT_EQ(appleTvDownloadAdvice(output, std::nullopt),
        "App Store не отдал эту версию приложения для Apple TV: основной путь Apple не выдал файл, а запасной "
        "ответил пустой ошибкой 500. Так бывает, если tvOS-сборка вышла после 1 сентября 2026: такие сборки для "
        "Apple TV ipatool пока скачать не может. Если сборка старше, проверьте, что приложение есть в покупках "
        "этого Apple ID, и повторите попытку позже.");
}

// A failed update request with an unexpected response gets the lead saying that neither the main
// path nor the fallbacks gave the file, followed by a tail chosen by the cutoff flag.
TEST(AppleTvDownloadAdvice, TailFollowsTheBuildDate)
{
    const std::string output = "failed to send update request: unexpected response from apple (http 403)";
    const std::string lead = "App Store не отдал эту версию приложения для Apple TV: ни основной путь Apple, ни "
                             "запасные не выдали файл. ";
    // true selects the tail about the build being too new; false selects the tail saying its age
    // is not the cause.
    EXPECT_EQ(appleTvDownloadAdvice(output, true),
        lead + "Эта tvOS-сборка вышла после 1 сентября 2026, а такие сборки для Apple TV ipatool пока скачать не "
               "может. Выберите другое приложение или введите номер более старой tvOS-версии.");
    EXPECT_EQ(appleTvDownloadAdvice(output, false),
        lead + "Сборка вышла до 1 сентября 2026, так что дело не в её новизне. Проверьте, что приложение есть в "
               "покупках этого Apple ID, и повторите попытку позже.");
    // The update error 1008 text produces the same lead, and only the lead is compared.
    EXPECT_EQ(appleTvDownloadAdvice("Received Update Error 1008", false).substr(0, lead.size()), lead);
}

TEST(AppleTvDownloadAdvice, NeedsItsMarkers)
{
    // For an unknown, true and false flag alike, unrelated output gives an empty message.
    for (const std::optional<bool> cutoff : { std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false) }) {
        EXPECT_EQ(appleTvDownloadAdvice("license is required", cutoff), "");
        // A failed update request caused by a network timeout is not treated as the App Store
        // refusing the file.
        EXPECT_EQ(appleTvDownloadAdvice("failed to send update request: dial tcp: i/o timeout", cutoff), "");
        // An empty body with 503 instead of 500 does not count.
        EXPECT_EQ(appleTvDownloadAdvice("failed to send redownload request (http 503): empty or non-plist body", cutoff),
            "");
    }
}

} // namespace
