/*
 * Turns the output tail of a failed ipatool download into two texts: a short detail for the
 * sign-in channel and a Russian message for the user. Both prefer the tool's JSON "error" field,
 * then its "message" field. downloadFailDetail masks the secrets before reading the tail and
 * otherwise falls back to its first 2048 bytes. downloadFailure tries Apple TV advice, then
 * humanize's advice, then the tool's own words; it masks and cleans the chosen text and cuts it to
 * 1600 characters.
 */
#include "prepare/ipa_download_failure.h"

#include "account/apple_account_reply.h"
#include "account/apple_login_failure.h"
#include "account/ipatool_advice.h"
#include "account/ipatool_output.h"
#include "account/secret_masking.h"
#include "platform/json_scanners.h"
#include "prepare/whole_characters.h"


namespace kestrun::ui {
namespace {

constexpr std::size_t kDetailBytes = 2048;
constexpr qsizetype kFailureCharacters = 1600;

// The tool's "error" field, else its "message" field; empty when neither
// holds text.
std::string toolMessage(const std::string& tail)
{
    // "error" is tried first; an empty string in it is passed over, so "message" can still supply
    // the text.
    for (const char* key : { "error", "message" }) {
        const std::optional<std::string> value = lastJsonStringField(tail, key);
        if (value && !value->empty())
            return *value;
    }
    return {};
}

// maskedTerminalText masks the secrets, and the result is then cut by leftWholeCharacters to 1600.
QString cleaned(const std::string& raw, const std::vector<std::string>& secrets)
{
    return leftWholeCharacters(maskedTerminalText(QString::fromStdString(raw), secrets), kFailureCharacters);
}

} // namespace

QString downloadFailDetail(const std::string& tail, const IpaPreparationRequest& request)
{
    // Masked before the tool's text is read out of it too: the reader turns a
    // JSON-escaped terminal sequence that splits a secret into plain letters.
    const std::vector<std::string> secrets { request.keychainPassphrase.toStdString(), request.proxy.toStdString() };
    const std::string masked = maskSecrets(tail, secrets);
    std::string detail = toolMessage(masked);
    if (detail.empty())
        detail = masked.substr(0, kDetailBytes);
    // The chosen detail passes once more through safeAppleLoginFailDetail with the same secrets.
    return QString::fromStdString(safeAppleLoginFailDetail(detail, secrets));
}

QString downloadFailure(const std::string& tail, int exitCode, int platform, std::optional<bool> builtAfterCutoff,
    const std::vector<std::string>& secrets)
{
    // Only for platform 1 is appleTvDownloadAdvice asked first, and a non-empty answer is returned
    // as it stands, without masking.
    if (platform == 1) {
        const std::string advice = appleTvDownloadAdvice(tail, builtAfterCutoff);
        if (!advice.empty())
            return QString::fromStdString(advice);
    }
    std::string raw = toolMessage(tail);
    // humanize gets the tool's message or, lacking one, the whole tail; its advice replaces the
    // raw text only when non-empty.
    const std::string advice = humanize(raw.empty() ? tail : raw);
    if (!advice.empty())
        raw = advice;
    if (!raw.empty())
        return cleaned(raw, secrets);
    // Reached only when there is no advice and no tool message, which requires humanize to have
    // returned nothing for the whole tail.
    return QStringLiteral("ipatool не смог скачать приложение (код %1). Проверьте Apple Account и доступ к "
                          "приложению.")
        .arg(exitCode);
}

} // namespace kestrun::ui
