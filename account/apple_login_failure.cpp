/*
 * Sorts the text of a failed ipatool sign-in or download into the decisions callers need: whether
 * the sign-in channel was refused or out of reach, which failure category to report, and whether a
 * download may be repeated. Each test lowercases the text and matches fixed substrings, and also
 * uses classifiers from the output helpers. The refusal and reachability tests check Apple's
 * request to wait first, so a wait is never read as a refusal or a dead channel. The retry test
 * ends in the category test: a download is repeated only when no category applies.
 */
#include "account/apple_login_failure.h"

#include "account/ipatool_output.h"
#include "account/tool_text.h"

namespace kestrun {

using detail::contains;
using detail::containsAny;
using detail::lowercased;

bool isChannelRefusalFinalAnswer(const std::string& text)
{
    if (appleAskedToWait(text))
        return false;
    return containsAny(lowercased(text),
        { "no usable authentication response", "empty or non-plist authentication response",
            "rate limited authentication" });
}

bool isChannelRefusal(const std::string& text)
{
    // Repeated here because the empty-answer test has no wait check of its own; without it, a wait
    // followed by empty answers would count as a refusal.
    if (appleAskedToWait(text))
        return false;
    return isChannelRefusalFinalAnswer(text) || loginAttemptsShowEmptyAppleAnswer(text);
}

std::string appleLoginFailCategory(const std::string& text)
{
    const std::string lower = lowercased(text);
    // Order decides the result when markers overlap: a text saying both "account is locked" and
    // "password is incorrect" reports "locked".
    if (containsAny(lower, { "account is locked", "has been locked", "has been disabled", "account is disabled" }))
        return "locked";
    if (containsAny(lower,
            { "entered incorrectly", "incorrect password", "password is incorrect", "your password has changed" }))
        return "password_rejected";
    if (appleRejectedVerificationCode(text))
        return "code_rejected";
    // Several different causes fold into one category: a wait, a bad redirect, a channel refusal,
    // too many attempts or missing credentials.
    if (appleAskedToWait(text) || isAuthenticationRedirectFailure(text) || isChannelRefusal(text)
        || containsAny(lower, { "too many attempts", "missing account credentials" }))
        return "sign_in_limited";
    // Tested last, so any explicit answer above outranks the chance that the request was lost
    // after it was sent.
    if (loginMayHaveReachedApple(text))
        return "timeout_after_send";
    return {};
}

bool isProxyConnectRefusal(const std::string& text)
{
    // Each marker starts with the closing quote of the URL and a colon, so a reason phrase
    // elsewhere in the text does not count.
    return containsAny(lowercased(text),
        { "\": internal server error", "\": bad gateway", "\": service unavailable", "\": gateway timeout",
            "\": proxy authentication required", "\": forbidden" });
}

bool isChannelUnreachable(const std::string& text)
{
    if (appleAskedToWait(text) || isChannelRefusalFinalAnswer(text) || loginAttemptsShowEmptyAppleAnswer(text))
        return false;
    // A last attempt that may have reached Apple shows the channel carried traffic, so it is not
    // called unreachable.
    if (loginLastAttemptMayHaveReachedApple(text))
        return false;
    const std::string lower = lowercased(text);
    // Apple itself answered.
    if (containsAny(lower,
            { "2fa code is required", "password", "incorrect", "something went wrong", "license", "rate limited",
                "too many" }))
        return false;
    // An EOF counts only as "unexpected eof" or right after a colon, so a word that merely
    // contains "eof" does not match.
    if (containsAny(lower,
            { "proxyconnect", "socks connect", "i/o timeout", "dial tcp", "no such host", "connection refused",
                "connection reset", "network is unreachable", "failed to make round trip", "tls handshake", "x509",
                "certificate signed by unknown authority", "failed to verify certificate", "context deadline exceeded",
                "unexpected eof", ": eof", "goaway" }))
        return true;
    return isProxyConnectRefusal(text);
}

bool isRetryableDownloadFailure(const std::string& text)
{
    // Computed once because the drop is tested again below.
    const bool connectionDrop = isServerConnectionDrop(text);
    if (!connectionDrop && !isTransientNetworkFailure(text))
        return false;
    if (needsFreshAppleSignIn(text) || loginMayHaveReachedApple(text) || isAuthenticationRedirectFailure(text))
        return false;
    const std::string lower = lowercased(text);
    // A drop during sign-in may have carried the password; only a connection
    // that never got through is safe to repeat.
    if (connectionDrop && containsAny(lower, { "sign-in", "2fa verification", "authentication" })
        && !containsAny(lower, { "proxyconnect", "socks connect", "dial tcp", "tls handshake" }))
        return false;
    // A sign-in that had already failed repeatedly is not retried by the download path.
    if (contains(lower, "authentication request failed after"))
        return false;
    // A transient network text that also says "too many attempts" gets "sign_in_limited" here and
    // is not retried.
    return appleLoginFailCategory(text).empty();
}

} // namespace kestrun
