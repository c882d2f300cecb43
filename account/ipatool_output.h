#pragma once

// Yes-or-no readings of what an outside tool printed (standard output and
// error merged): ipatool on sign-in and download, go-ios and libimobiledevice
// on the device side. Every decision on a failure (fresh sign-in, retry,
// purchase, next App Store item, waiting, blaming the network or Apple's
// device service) rests on these. Markers match in any ASCII letter case.

#include <optional>
#include <string>

namespace kestrun {

// The Apple ID does not own the app yet.
bool needsLicense(const std::string& output);
// Apple wants the password and the code again.
bool needsFreshAppleSignIn(const std::string& output);
// The keychain holds no account: signing out has nothing to do.
bool isAlreadySignedOut(const std::string& output);
bool appleRejectedVerificationCode(const std::string& output);
bool ipatoolRejectedCodeFormat(const std::string& output);
bool isAuthenticationRedirectFailure(const std::string& output);
bool appleAskedToWait(const std::string& output);
// usbmuxd (Apple's device service) dropped the connection mid-request.
bool isAppleServiceDrop(const std::string& output);
bool isTransientNetworkFailure(const std::string& output);
// A connection to a server other than usbmuxd was dropped.
bool isServerConnectionDrop(const std::string& output);
// The sign-in summary lists an attempt that Apple answered with nothing usable.
bool loginAttemptsShowEmptyAppleAnswer(const std::string& output);
// The last sign-in request was sent and its answer lost: Apple may already
// have judged the password, so it must not be retried automatically.
bool loginLastAttemptMayHaveReachedApple(const std::string& output);
bool loginMayHaveReachedApple(const std::string& output);
// The App Store refuses to give out this item; another item of the same app
// may still work.
bool appStoreReportsAppUnavailable(const std::string& output);

// Advice for a tvOS download that Apple's update and redownload paths
// refused, or an empty text. builtAfterCutoff tells whether the chosen build
// came out after 1 September 2026, empty when unknown.
std::string appleTvDownloadAdvice(const std::string& output, std::optional<bool> builtAfterCutoff);

} // namespace kestrun
