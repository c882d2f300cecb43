/*
 * Classifies the merged output of outside tools by lowercasing it once and looking for fixed
 * phrases. Public functions are thin wrappers over unnamed-namespace predicates that take the
 * lowercased text, so composite checks such as appStoreReportsAppUnavailable run several
 * predicates over a single lowercased copy. Some predicates exclude one another; for example,
 * output mentioning usbmuxd or its port 27015 goes to isAppleServiceDrop and never counts as a
 * server connection drop.
 */
#include "account/ipatool_output.h"

#include "account/tool_text.h"

#include <string_view>

namespace kestrun {

using detail::contains;
using detail::containsAny;
using detail::lowercased;

namespace {

bool freshSignInNeeded(std::string_view lower)
{
    return containsAny(lower,
        { "auth code is required", "2fa code is required", "password token is expired", "password token expired" });
}

bool redirectFailed(std::string_view lower)
{
    // The "missing location" message also contains "authentication redirect" but is excluded, so
    // it does not count as a redirect failure.
    return !contains(lower, "authentication redirect is missing location")
        && containsAny(lower, { "authentication redirect", "failed to retrieve redirect location" });
}

bool transientNetworkFailure(std::string_view lower)
{
    return containsAny(lower,
        { "i/o timeout", "dial tcp", "tls handshake timeout", "connection refused", "connection reset",
            "forcibly closed", "network is unreachable", "failed to make round trip", "no such host",
            "failed to get bag" });
}

bool serverConnectionDropped(std::string_view lower)
{
    // Output naming usbmuxd or 27015 is left to isAppleServiceDrop; here a read or write on TCP
    // must meet a drop phrase.
    return !containsAny(lower, { "27015", "usbmuxd" }) && containsAny(lower, { "read tcp", "write tcp" })
        && containsAny(lower,
            { "connection reset", "forcibly closed", "connection was aborted", "connection abort",
                "did not properly respond", "connection timed out", "broken pipe" });
}

// "failed to make round trip: eof" closing the text or a JSON string means the
// connection closed before the request went out.
bool roundTripEndedBeforeRequest(std::string_view lower)
{
    constexpr std::string_view phrase = "failed to make round trip: eof";
    // Every occurrence is checked, and searching from found + 1 always moves forward.
    for (std::size_t found = lower.find(phrase); found != std::string_view::npos;
         found = lower.find(phrase, found + 1)) {
        const std::size_t end = found + phrase.size();
        if (end == lower.size())
            return true;
        // Example: "…round trip: eof\"}" has '"' after the phrase, so it returns true; "…: eof,
        // retrying" has ',' and the search goes on.
        switch (lower[end]) {
        case '"':
        case '}':
        case '\\':
        case '\r':
        case '\n':
            return true;
        default:
            break;
        }
    }
    return false;
}

bool lastAttemptMayHaveReachedApple(std::string_view lower)
{
    // Only failed sign-in requests are judged; any other output cannot show a sign-in that reached
    // Apple.
    if (!containsAny(lower,
            { "authentication request failed after", "sign-in request failed", "sign-in at store pod request failed",
                "2fa verification request failed", "2fa verification at store pod request failed" }))
        return false;
    // The connection failed before any request was sent.
    if (containsAny(lower, { "proxyconnect", "socks connect", "dial tcp", "tls handshake" }))
        return false;
    // An eof that closes the round-trip message means the request never went out; this check must
    // come before the ": eof" marker below, which would otherwise match it.
    if (roundTripEndedBeforeRequest(lower))
        return false;
    // These markers show a request that was sent and whose answer was lost on the way back.
    return containsAny(lower,
               { "awaiting headers", "while reading body", "failed to read response body", "unexpected eof", ": eof",
                   "connection reset", "broken pipe", "forcibly closed", "wsarecv", "wsasend", "goaway",
                   "client connection lost" })
        || (contains(lower, "stream error") && contains(lower, "received from peer"));
}

} // namespace

bool needsLicense(const std::string& output)
{
    return contains(lowercased(output), "license is required");
}

bool needsFreshAppleSignIn(const std::string& output)
{
    return freshSignInNeeded(lowercased(output));
}

bool isAlreadySignedOut(const std::string& output)
{
    return containsAny(lowercased(output),
        { "could not be found in the keyring", "item could not be found", "failed to get account" });
}

bool appleRejectedVerificationCode(const std::string& output)
{
    return contains(lowercased(output), "did not complete verification");
}

bool ipatoolRejectedCodeFormat(const std::string& output)
{
    return contains(lowercased(output), "2fa code must contain exactly six digits");
}

bool isAuthenticationRedirectFailure(const std::string& output)
{
    return redirectFailed(lowercased(output));
}

bool appleAskedToWait(const std::string& output)
{
    return contains(lowercased(output), "requested a wait longer than");
}

bool isAppleServiceDrop(const std::string& output)
{
    const std::string lower = lowercased(output);
    return containsAny(lower, { "27015", "usbmuxd" })
        && containsAny(lower, { "forcibly closed", "wsarecv", "wsasend", "connection reset", "broken pipe" });
}

bool isTransientNetworkFailure(const std::string& output)
{
    return transientNetworkFailure(lowercased(output));
}

bool isServerConnectionDrop(const std::string& output)
{
    return serverConnectionDropped(lowercased(output));
}

bool loginAttemptsShowEmptyAppleAnswer(const std::string& output)
{
    // Attempts answered with HTTP 204, 403 or 404 count as an empty answer.
    return detail::loginAttemptSummaryHas(
        lowercased(output), [](std::string_view item) { return item == "204" || item == "403" || item == "404"; });
}

bool loginLastAttemptMayHaveReachedApple(const std::string& output)
{
    return lastAttemptMayHaveReachedApple(lowercased(output));
}

bool loginMayHaveReachedApple(const std::string& output)
{
    const std::string lower = lowercased(output);
    // The attempt summary's transport errors and the last attempt's lost answer both mean Apple
    // may already have judged the password.
    return detail::loginAttemptsShowTransportError(lower) || lastAttemptMayHaveReachedApple(lower);
}

bool appStoreReportsAppUnavailable(const std::string& output)
{
    const std::string lower = lowercased(output);
    // Any sign of sign-in, network, redirect, wait or paid-app trouble means the failure lies
    // elsewhere, not with this item.
    if (freshSignInNeeded(lower) || transientNetworkFailure(lower) || serverConnectionDropped(lower)
        || detail::loginAttemptsShowTransportError(lower) || lastAttemptMayHaveReachedApple(lower)
        || redirectFailed(lower)
        || containsAny(lower,
            { "requested a wait longer than", "authentication request failed after", "paid app", "purchasing paid" }))
        return false;
    const bool unavailable
        = containsAny(lower, { "temporarily unavailable", "temporarily unable to process", "no longer available" });
    // For a failed purchase, only explicit unavailability wording counts; "invalid response" alone
    // does not.
    if (contains(lower, "failed to purchase item"))
        return unavailable;
    // A missing license is left to the purchase path, not to trying the next item.
    if (contains(lower, "license is required"))
        return false;
    return unavailable || contains(lower, "invalid response");
}

std::string appleTvDownloadAdvice(const std::string& output, std::optional<bool> builtAfterCutoff)
{
    const std::string lower = lowercased(output);
    // The redownload fallback answering an empty HTTP 500 gets its own opening sentence.
    const bool fallbackGaveEmpty500 = contains(lower, "failed to send redownload request")
        && contains(lower, "(http 500): empty or non-plist body");
    const bool applies
        = (contains(lower, "failed to send update request") && contains(lower, "unexpected response from apple"))
        || containsAny(lower, { "received update error", "received unexpected update status code", "update response" })
        || fallbackGaveEmpty500;
    if (!applies)
        return {};

    std::string advice = fallbackGaveEmpty500
        ? "App Store не отдал эту версию приложения для Apple TV: основной путь Apple не выдал файл, а запасной "
          "ответил пустой ошибкой 500. "
        : "App Store не отдал эту версию приложения для Apple TV: ни основной путь Apple, ни запасные не выдали "
          "файл. ";
    // With the build date unknown, the advice names both the newness cause and the purchase check.
    if (!builtAfterCutoff) {
        advice += "Так бывает, если tvOS-сборка вышла после 1 сентября 2026: такие сборки для Apple TV ipatool пока "
                  "скачать не может. Если сборка старше, проверьте, что приложение есть в покупках этого Apple ID, "
                  "и повторите попытку позже.";
    } else if (*builtAfterCutoff) {
        advice += "Эта tvOS-сборка вышла после 1 сентября 2026, а такие сборки для Apple TV ipatool пока скачать не "
                  "может. Выберите другое приложение или введите номер более старой tvOS-версии.";
    } else {
        advice += "Сборка вышла до 1 сентября 2026, так что дело не в её новизне. Проверьте, что приложение есть в "
                  "покупках этого Apple ID, и повторите попытку позже.";
    }
    return advice;
}

} // namespace kestrun
