// Every reader of tool output takes any bytes: nothing crashes, the safe
// failure detail is always clean printable UTF-8 of at most 300 characters,
// it agrees with the plain regular-expression steps on short texts, and no
// secret survives in it.

#include "account/apple_login_failure.h"
#include "account/ipatool_advice.h"
#include "account/ipatool_output.h"
#include "account/secret_masking.h"
#include "platform/text_encoding.h"
#include "reference_fail_detail.h"

#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Checks the shape every safe detail must have: exact UTF-8, no control byte or DEL, at most 300
// characters counted by lead bytes, no double space and no leading space.
void requireCleanDetail(const std::string& detail)
{
    require(kestrun::isExactUtf8(detail));
    std::size_t characters = 0;
    for (const char byte : detail) {
        require(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7F);
        characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    }
    require(characters <= 300);
    require(detail.find("  ") == std::string::npos);
    require(detail.empty() || detail.front() != ' ');
}

// A secret that shows as itself once cleaned and shares no byte with the
// mask: the detail must not contain it.
bool isCheckableSecret(const std::string& secret)
{
    // A secret that starts or ends with a space, or holds two spaces in a row, can be changed by
    // space collapsing and trimming, so its absence from the detail would prove nothing.
    if (secret.empty() || secret.front() == ' ' || secret.back() == ' ' || secret.find("  ") != std::string::npos)
        return false;
    for (const char byte : secret) {
        // Control and non-ASCII bytes may be rewritten by the cleaning step, so only printable
        // ASCII secrets are checked.
        if (byte < 0x20 || byte > 0x7E || byte == '[' || byte == ']')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    std::vector<std::string> secrets;
    // The input is consumed in a fixed order: three secrets of up to 48 bytes each, then one byte
    // for the cutoff choice, and the remaining bytes become the text.
    for (int i = 0; i < 3; ++i)
        secrets.push_back(provider.ConsumeRandomLengthString(48));
    const auto cutoff = provider.ConsumeIntegral<std::uint8_t>();
    const std::string text = provider.ConsumeRemainingBytesAsString();

    // These predicates are run only to catch crashes; their answers are ignored.
    for (bool (*predicate)(const std::string&) : { kestrun::needsLicense, kestrun::needsFreshAppleSignIn,
             kestrun::isAlreadySignedOut, kestrun::appleRejectedVerificationCode, kestrun::ipatoolRejectedCodeFormat,
             kestrun::isAuthenticationRedirectFailure, kestrun::appleAskedToWait, kestrun::isAppleServiceDrop,
             kestrun::isTransientNetworkFailure, kestrun::isServerConnectionDrop,
             kestrun::loginAttemptsShowEmptyAppleAnswer, kestrun::loginLastAttemptMayHaveReachedApple,
             kestrun::loginMayHaveReachedApple, kestrun::appStoreReportsAppUnavailable,
             kestrun::isChannelRefusalFinalAnswer, kestrun::isChannelRefusal, kestrun::isProxyConnectRefusal,
             kestrun::isChannelUnreachable, kestrun::isRetryableDownloadFailure })
        (void)predicate(text);

    require(kestrun::isExactUtf8(kestrun::humanize(text)));
    // Maps the cutoff byte onto the three states by remainder: 0 gives no value, 1 gives true and
    // 2 gives false.
    const std::optional<bool> builtAfterCutoff = cutoff % 3 == 0 ? std::nullopt : std::optional<bool>(cutoff % 3 == 1);
    require(kestrun::isExactUtf8(kestrun::appleTvDownloadAdvice(text, builtAfterCutoff)));

    // The category is either empty or one of the five fixed names.
    const std::string category = kestrun::appleLoginFailCategory(text);
    require(category.empty() || category == "locked" || category == "password_rejected" || category == "code_rejected"
        || category == "sign_in_limited" || category == "timeout_after_send");
    // One text must never be both a channel refusal and a channel unreachable failure.
    if (kestrun::isChannelRefusal(text))
        require(!kestrun::isChannelUnreachable(text));

    const std::string sanitized = kestrun::sanitizeAppleLoginFailDetail(text);
    requireCleanDetail(sanitized);
    // The plain steps recurse once per character of a run: keep them short.
    if (text.size() <= 512)
        require(sanitized == kestrun::test::referenceSanitizedDetail(text));

    // The secret-aware detail must keep the same clean shape as the plain one. Both it and the
    // plain masked text must then lack every checkable secret.
    const std::string detail = kestrun::safeAppleLoginFailDetail(text, secrets);
    requireCleanDetail(detail);
    const std::string masked = kestrun::maskSecrets(text, secrets);
    for (const std::string& secret : secrets) {
        if (!isCheckableSecret(secret))
            continue;
        require(detail.find(secret) == std::string::npos);
        require(masked.find(secret) == std::string::npos);
    }
    return 0;
}
