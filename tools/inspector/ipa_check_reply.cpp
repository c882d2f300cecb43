/*
 * Turns an IpaCheckResult into the reply text and exit status, and holds the format checks that
 * decide which values may appear in the reply. ipaCheckReply writes schema_version, then either
 * the error code with its message from ipaCheckMessage or the confirmation's fields. apple_id is
 * left out and minimum_os is emptied unless their checks accept them. ipaCheckExitCode reads the
 * same errorCode, so an empty code means success for both.
 */
#include "tools/inspector/ipa_check_reply.h"

#include "tools/inspector/json_writer.h"

#include <array>
#include <utility>

namespace kestrun::inspector {
namespace {

bool isAsciiLetterOrDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Printable ASCII without blanks and without the at-sign.
bool isAccountCharacter(char c)
{
    return c >= 0x21 && c <= 0x7E && c != '@';
}

} // namespace

IpaCheckResult ipaCheckRefusal(std::string errorCode)
{
    IpaCheckResult result;
    result.errorCode = std::move(errorCode);
    return result;
}

std::string ipaCheckMessage(std::string_view errorCode)
{
    // A linear scan; a code not listed, the empty one included, gets the generic sentence below.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kMessages { {
        { "arguments", "Неверная командная строка проверки IPA." },
        { "open", "Не удалось открыть IPA для чтения." },
        { "too_large", "IPA больше 16 ГиБ." },
        { "read", "Не удалось дочитать IPA." },
        { "archive", "Файл не является целым ZIP-архивом IPA." },
        { "archive_limits", "Архив IPA превышает допустимые размеры." },
        { "archive_names", "В архиве IPA есть недопустимые или двусмысленные имена файлов." },
        { "app_missing", "В IPA нет приложения (Payload/*.app/Info.plist)." },
        { "app_ambiguous", "В IPA больше одного приложения." },
        { "info_plist", "Info.plist приложения не читается или не содержит корректного Bundle ID." },
        { "metadata_missing", "В IPA нет читаемых сведений App Store (iTunesMetadata.plist)." },
        { "metadata_id", "В сведениях App Store нет однозначного Store ID." },
        { "store_mismatch", "Store ID в IPA не совпадает с запрошенным." },
        { "metadata_bundle_mismatch", "Bundle ID в сведениях App Store не совпадает с Info.plist." },
        { "bundle_mismatch", "Bundle ID приложения не совпадает с запрошенным." },
        { "platform_mismatch", "IPA собран не для запрошенного устройства." },
        { "digest_mismatch", "Контрольная сумма файла внутри IPA не сходится: архив повреждён." },
        { "changed", "IPA изменился во время проверки." },
    } };
    for (const auto& [code, message] : kMessages) {
        if (code == errorCode)
            return std::string(message);
    }
    return "IPA не прошёл проверку.";
}

std::string ipaCheckReply(const IpaCheckResult& result)
{
    JsonWriter json;
    json.number("schema_version", 1);
    // A non-empty errorCode wins, so a refusal never carries store_id or size even if they were
    // set.
    if (!result.errorCode.empty()) {
        json.boolean("success", false)
            .text("error_code", result.errorCode)
            .text("message", ipaCheckMessage(result.errorCode));
        return json.finish() + "\n";
    }
    json.boolean("success", true)
        .text("store_id", std::to_string(result.storeId))
        .text("bundle_id", result.bundleId)
        .text("ipa_sha256", result.sha256)
        .text("ipa_size", std::to_string(result.size));
    // An account the reader would not accept is left out rather than
    // spoiling an otherwise sound confirmation.
    if (looksLikeAppleAccount(result.appleId))
        json.text("apple_id", result.appleId);
    // Any platform other than Tvos prints "ios". A version refused by looksLikeOsVersion becomes
    // an empty string, so minimum_os is still present beside platform.
    if (result.platform != TargetPlatform::Unspecified) {
        json.text("platform", result.platform == TargetPlatform::Tvos ? "tvos" : "ios")
            .text("minimum_os", looksLikeOsVersion(result.minimumOs) ? result.minimumOs : std::string());
    }
    return json.finish() + "\n";
}

int ipaCheckExitCode(const IpaCheckResult& result)
{
    if (result.errorCode.empty())
        return 0;
    // Only a command-line refusal gets 2; open, read and every other refusal get 1.
    return result.errorCode == "arguments" ? 2 : 1;
}

bool looksLikeBundleId(std::string_view text)
{
    // "com.example.app" passes; ".app", "a..b" and "app." fail on an empty label, and "a_b" fails
    // on its character.
    if (text.empty() || text.size() > 255)
        return false;
    bool labelEmpty = true;
    for (char c : text) {
        if (c == '.') {
            if (labelEmpty)
                return false;
            labelEmpty = true;
        } else if (isAsciiLetterOrDigit(c) || c == '-') {
            labelEmpty = false;
        } else {
            return false;
        }
    }
    return !labelEmpty;
}

bool looksLikeOsVersion(std::string_view text)
{
    // One to four dot-separated groups of one to four digits. "17.0" passes; "1.2.3.4.5", "12345",
    // "1." and "" fail, the last two because digits is 0 at the end.
    std::size_t groups = 1;
    std::size_t digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || ++groups > 4)
                return false;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 4)
                return false;
        } else {
            return false;
        }
    }
    return digits > 0;
}

bool looksLikeAppleAccount(std::string_view text)
{
    // A second at-sign anywhere after the first refuses the text.
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos)
        return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    // At most 64 + 1 + 189 = 254 bytes in all.
    if (local.empty() || local.size() > 64 || domain.empty() || domain.size() > 189)
        return false;
    // Only the single at-sign is excused from the printable-ASCII test, so spaces and non-ASCII
    // bytes refuse.
    for (char c : text) {
        if (c != '@' && !isAccountCharacter(c))
            return false;
    }
    return true;
}

} // namespace kestrun::inspector
