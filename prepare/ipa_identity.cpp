/*
 * Checks the JSON reply of the external IPA inspector and turns it into an IpaInspectionResult.
 * parseIpaInspectionReply first checks the reply's size, key uniqueness, schema version and
 * success flag. A reply with success false becomes a refusal that carries a filtered error code
 * and a fixed Russian text. Any structural deviation yields a malformed result with an empty error
 * code. When the check ran for Apple TV or with an iOS platform, the platform and minimum_os
 * fields are checked and removed before the key count is enforced, and the minimum OS is weighed
 * against the device's OS. All checks share regular expressions compiled once in a function-local
 * static.
 */
#include "prepare/ipa_identity.h"

#include "catalog/recommended_catalog_envelope.h"
#include "device/device_info.h"
#include "platform/json_structure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace kestrun::ui {
namespace {

// A reply longer than 16384 bytes is refused before any JSON parsing.
constexpr qsizetype kReplyLimit = 16384;
// A reported ipa_size above this makes the whole reply malformed.
constexpr qint64 kIpaSizeLimit = 17179869184; // 16 GiB

// Compiled once, on first use, and only read afterwards.
struct Patterns {
    // Only lower-case letters and underscores, 1 to 32 of them. Any other error_code is replaced
    // by "unknown", so arbitrary tool text never reaches the user message.
    QRegularExpression safeCode { QStringLiteral("\\A[a-z_]{1,32}\\z") };
    // Exactly 64 lower-case hexadecimal digits. An upper-case digest is refused, which is why the
    // caller's expected digest is lower-cased before it is compared.
    QRegularExpression digest { QStringLiteral("\\A[a-f0-9]{64}\\z") };
    // The character ranges leave out '@', so the value holds exactly one '@', with at most 64
    // characters before it and 189 after it.
    QRegularExpression account { QStringLiteral(
        "\\A[\\x21-\\x3f\\x41-\\x7e]{1,64}@[\\x21-\\x3f\\x41-\\x7e]{1,189}\\z") };
    // Leading zeros are refused. Nineteen digits can still exceed qint64, e.g.
    // "9999999999999999999"; toLongLong then reports failure and decimal() returns false.
    QRegularExpression decimal { QStringLiteral("\\A[1-9][0-9]{0,18}\\z") };
    // One to four dot-separated numeric parts of up to 4 digits each: "17.4.1" matches, while
    // "17." and "v17" do not.
    QRegularExpression osVersion { QStringLiteral("\\A[0-9]{1,4}(?:\\.[0-9]{1,4}){0,3}\\z") };
};

const Patterns& patterns()
{
    // C++ initializes a function-local static once, thread-safely, on the first call.
    static const Patterns compiled;
    return compiled;
}

bool matches(const QRegularExpression& pattern, const QString& text)
{
    // Every pattern is anchored with \A and \z, so a match must cover the whole text rather than a
    // part of it.
    return pattern.match(text).hasMatch();
}

// A decimal string above 0 that fits 64 bits; a JSON number is refused.
bool decimal(const QJsonValue& value, qint64& out)
{
    // out is reset first, so a caller sees 0 after every false return. "0042" fails the pattern,
    // and a JSON number such as 42 fails the string check.
    out = 0;
    if (!value.isString() || !matches(patterns().decimal, value.toString()))
        return false;
    bool converted = false;
    out = value.toString().toLongLong(&converted);
    if (!converted)
        out = 0;
    return converted && out > 0;
}

bool validOsVersion(const QString& text)
{
    return matches(patterns().osVersion, text);
}

QString refusalMessage(const QString& errorCode, bool appleTv)
{
    // The Apple TV cases come first. For Apple TV, "arguments" means the inspector rejected
    // --platform tvos; for iPhone or iPad the same code falls through to the generic last text, as
    // do "unknown" and every unlisted code.
    if (appleTv && errorCode == QLatin1String("platform_mismatch"))
        return QStringLiteral("Скачанный файл собран не для Apple TV: в нём нет tvOS-версии приложения. App Store "
                              "отдал версию для iPhone или iPad; проверьте номер tvOS-версии.");
    if (appleTv && errorCode == QLatin1String("arguments"))
        return QStringLiteral("Проверка IPA в папке программы устарела и не умеет проверять приложения для Apple TV. "
                              "Обновите «Кеструн».");
    if (errorCode == QLatin1String("store_mismatch") || errorCode == QLatin1String("bundle_mismatch")
        || errorCode == QLatin1String("metadata_bundle_mismatch"))
        return QStringLiteral("Скачанный IPA не соответствует выбранному приложению.");
    if (errorCode == QLatin1String("metadata_missing") || errorCode == QLatin1String("metadata_id"))
        return QStringLiteral("В IPA нет достаточных сведений App Store для проверки выбранного приложения.");
    if (errorCode == QLatin1String("digest_mismatch") || errorCode == QLatin1String("changed"))
        return QStringLiteral("Подготовленный IPA изменился. Подготовьте приложение заново.");
    if (errorCode == QLatin1String("open"))
        return QStringLiteral("Не удалось открыть скачанный IPA для проверки.");
    return QStringLiteral("Свойства скачанного IPA повреждены или неоднозначны.");
}

IpaInspectionResult refusal(const QJsonObject& object, bool appleTv)
{
    IpaInspectionResult result;
    const QJsonValue code = object.value(QStringLiteral("error_code"));
    result.errorCode = code.isString() && matches(patterns().safeCode, code.toString()) ? code.toString()
                                                                                        : QStringLiteral("unknown");
    // The code is appended in parentheses, e.g. error_code "open" gives the open-failure text
    // followed by " (код: open)".
    result.message = refusalMessage(result.errorCode, appleTv) + QStringLiteral(" (код: %1)").arg(result.errorCode);
    return result;
}

IpaInspectionResult osTooOld(const QString& minimumOs, const IpaPlatformExpectation& expectation, bool appleTv)
{
    IpaInspectionResult result;
    // os_too_old is set by this file, not by the tool, and isFileDisproved does not list it, so a
    // too-old device never counts against the file.
    result.errorCode = QStringLiteral("os_too_old");
    result.minimumOs = minimumOs;
    result.message = appleTv
        ? QStringLiteral("Эта версия приложения требует tvOS %1 или новее, а на Apple TV стоит tvOS %2. Обновите tvOS "
                         "в настройках приставки или поставьте более старую версию приложения. (код: os_too_old)")
              .arg(minimumOs, expectation.deviceOsVersion)
        : QStringLiteral("Эта версия приложения требует iOS %1 или новее, а на %2 стоит iOS %3, и %2 её не примет. "
                         "Обновите iOS в «Настройках», если для этой модели есть обновление, или поставьте приложение "
                         "на другое устройство. (код: os_too_old)")
              .arg(minimumOs, expectation.deviceName, expectation.deviceOsVersion);
    return result;
}

IpaInspectionResult malformed()
{
    IpaInspectionResult result;
    // errorCode stays empty here, which tells a malformed reply apart from a tool refusal and
    // makes isFileDisproved return false.
    result.message = QStringLiteral("Инспектор не подтвердил свойства скачанного IPA.");
    return result;
}

} // namespace

IpaInspectionResult parseIpaInspectionReply(const QByteArray& reply, int exitCode, qint64 expectedStoreId,
    const QString& expectedBundleId, const QString& expectedSha256, const IpaPlatformExpectation& expectation)
{
    // decimal() accepts only values of 1 or more, so an expectedStoreId below 1 could never match
    // and is refused at once.
    if (reply.isEmpty() || reply.size() > kReplyLimit || expectedStoreId < 1)
        return malformed();
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    // A QJsonObject holds one value per key, so a duplicate key is detected by scanning the raw
    // bytes.
    if (!document.isObject() || !detail::jsonHasUniqueObjectKeys(reply))
        return malformed();
    QJsonObject object = document.object();
    const QJsonValue schema = object.value(QStringLiteral("schema_version"));
    const QJsonValue success = object.value(QStringLiteral("success"));
    // schema_version must be the JSON number 1; the string "1" is refused.
    if (!schema.isDouble() || schema.toDouble() != 1.0 || !success.isBool())
        return malformed();
    const bool appleTv = expectation.platform == static_cast<int>(DevicePlatform::AppleTv);
    // A refusal is read before the exit code is checked, so a failed check that exits non-zero
    // still reports its error code.
    if (!success.toBool())
        return refusal(object, appleTv);

    QString minimumOs;
    // minimum_os may be an empty string, meaning no minimum stated; otherwise it must look like a
    // version. Both fields are removed so that the count of 6 or 7 below holds for either kind of
    // reply. Without a platform check, a reply that carries these fields exceeds the count and is
    // refused.
    if (appleTv || expectation.platformRequested) {
        const QJsonValue platform = object.value(QStringLiteral("platform"));
        const QJsonValue stated = object.value(QStringLiteral("minimum_os"));
        const QString wanted = appleTv ? QStringLiteral("tvos") : QStringLiteral("ios");
        if (!platform.isString() || platform.toString() != wanted || !stated.isString()
            || (!stated.toString().isEmpty() && !validOsVersion(stated.toString())))
            return malformed();
        minimumOs = stated.toString();
        object.remove(QStringLiteral("platform"));
        object.remove(QStringLiteral("minimum_os"));
    }
    // A success reply with a non-zero exit code is not trusted.
    if (exitCode != 0)
        return malformed();

    static const QStringList fields { QStringLiteral("schema_version"), QStringLiteral("success"),
        QStringLiteral("store_id"), QStringLiteral("bundle_id"), QStringLiteral("ipa_sha256"),
        QStringLiteral("ipa_size") };
    // The six required fields plus an optional apple_id. A seventh key with any other name, e.g.
    // "note", makes the reply malformed.
    if (object.size() != 6 && object.size() != 7)
        return malformed();
    for (const QString& field : fields) {
        if (!object.contains(field))
            return malformed();
    }
    const bool hasAppleId = object.contains(QStringLiteral("apple_id"));
    if (object.size() == 7 && !hasAppleId)
        return malformed();
    const QJsonValue appleId = object.value(QStringLiteral("apple_id"));
    if (hasAppleId && (!appleId.isString() || !matches(patterns().account, appleId.toString())))
        return malformed();

    qint64 storeId = 0;
    qint64 ipaSize = 0;
    // store_id must be a decimal string equal to the expected value: "123" matches 123, while the
    // number 123 is refused.
    if (!decimal(object.value(QStringLiteral("store_id")), storeId) || storeId != expectedStoreId)
        return malformed();
    if (!decimal(object.value(QStringLiteral("ipa_size")), ipaSize) || ipaSize > kIpaSizeLimit)
        return malformed();
    // toString() of a non-string value gives an empty QString, which the checks below then judge.
    const QString bundleId = object.value(QStringLiteral("bundle_id")).toString();
    const QString sha256 = object.value(QStringLiteral("ipa_sha256")).toString();
    if (!validBundleIdentifier(bundleId.toStdString()) || !matches(patterns().digest, sha256))
        return malformed();
    // An empty expectation is not compared.
    if (!expectedBundleId.isEmpty() && expectedBundleId != bundleId)
        return malformed();
    if (!expectedSha256.isEmpty() && expectedSha256.toLower() != sha256)
        return malformed();

    // The comparison is only taken into account when both versions are present. Only a result that
    // exists and is above zero refuses; no result, or zero or below, lets the IPA through.
    const bool gateApplies = appleTv || expectation.platformRequested;
    if (gateApplies && !minimumOs.isEmpty() && !expectation.deviceOsVersion.isEmpty()) {
        const std::optional<int> newer
            = compareOsVersions(minimumOs.toStdString(), expectation.deviceOsVersion.toStdString());
        if (newer && *newer > 0)
            return osTooOld(minimumOs, expectation, appleTv);
    }

    IpaInspectionResult result;
    result.ok = true;
    result.storeId = storeId;
    result.bundleId = bundleId;
    result.sha256 = sha256;
    result.ipaSize = ipaSize;
    result.appleId = hasAppleId ? appleId.toString() : QString();
    result.minimumOs = minimumOs;
    return result;
}

bool isFileDisproved(const QString& errorCode)
{
    static const QStringList disproving { QStringLiteral("store_mismatch"), QStringLiteral("bundle_mismatch"),
        QStringLiteral("metadata_bundle_mismatch"), QStringLiteral("metadata_id"), QStringLiteral("metadata_missing"),
        QStringLiteral("info_plist"), QStringLiteral("app_missing"), QStringLiteral("app_ambiguous"),
        QStringLiteral("archive_names"), QStringLiteral("digest_mismatch"), QStringLiteral("platform_mismatch") };
    // An exact match is required, so "unknown", "open", "arguments", "os_too_old" and an empty
    // code do not disprove the file.
    return disproving.contains(errorCode);
}

} // namespace kestrun::ui
