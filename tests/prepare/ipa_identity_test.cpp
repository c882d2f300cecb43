#include "prepare/ipa_identity.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

const QString kMalformed = QStringLiteral("Инспектор не подтвердил свойства скачанного IPA.");
const QString kSha = QString(64, QLatin1Char('a'));

QJsonObject confirmation()
{
    return QJsonObject {
        { QStringLiteral("schema_version"), 1 },
        { QStringLiteral("success"), true },
        { QStringLiteral("store_id"), QStringLiteral("1532482376") },
        { QStringLiteral("bundle_id"), QStringLiteral("ai.polycam.polycam") },
        { QStringLiteral("ipa_sha256"), kSha },
        { QStringLiteral("ipa_size"), QStringLiteral("123456") },
    };
}

QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    object.insert(key, value);
    return object;
}

QJsonObject without(QJsonObject object, const QString& key)
{
    object.remove(key);
    return object;
}

QJsonObject onPlatform(const QString& platform, const QString& minimumOs)
{
    return with(with(confirmation(), QStringLiteral("platform"), platform), QStringLiteral("minimum_os"), minimumOs);
}

QByteArray bytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

IpaPlatformExpectation phone(const QString& osVersion = QString(), bool platformRequested = false)
{
    return { 0, osVersion, platformRequested, QStringLiteral("iPhone") };
}

IpaPlatformExpectation appleTv(const QString& osVersion = QString())
{
    return { 1, osVersion, false, QStringLiteral("iPhone") };
}

IpaInspectionResult read(const QByteArray& reply, const IpaPlatformExpectation& expectation = phone(), int exitCode = 0,
    const QString& bundleId = QString(), const QString& sha = QString())
{
    return parseIpaInspectionReply(reply, exitCode, 1532482376, bundleId, sha, expectation);
}

TEST(IpaInspectionReply, ConfirmsTheExpectedApp)
{
    const IpaInspectionResult result
        = read(bytes(with(confirmation(), QStringLiteral("apple_id"), QStringLiteral("buyer@example.com"))), phone(), 0,
            QStringLiteral("ai.polycam.polycam"), kSha.toUpper());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.storeId, 1532482376);
    EXPECT_EQ(result.bundleId, QStringLiteral("ai.polycam.polycam"));
    EXPECT_EQ(result.sha256, kSha);
    EXPECT_EQ(result.ipaSize, 123456);
    EXPECT_EQ(result.appleId, QStringLiteral("buyer@example.com"));
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_TRUE(result.errorCode.isEmpty());
    EXPECT_TRUE(result.minimumOs.isEmpty());

    const IpaInspectionResult tv
        = read(bytes(onPlatform(QStringLiteral("tvos"), QStringLiteral("17.0"))), appleTv(QStringLiteral("17.0")));
    EXPECT_TRUE(tv.ok);
    EXPECT_EQ(tv.minimumOs, QStringLiteral("17.0"));
}

// Every row is one deviation from a good reply; each must be refused as
// malformed, with the initial result.
TEST(IpaInspectionReply, RefusesEveryDeviationFromTheSchema)
{
    const QByteArray good = bytes(confirmation());
    QByteArray repeated = good;
    repeated.replace("\"ipa_size\"", "\"ipa_size\":\"10\",\"ipa_size\"");
    const QByteArray longest = good.left(good.size() - 2) + QByteArray(16384 - good.size() + 1, ' ') + "}";
    ASSERT_EQ(longest.size(), 16384);

    const struct {
        const char* what;
        QByteArray reply;
        IpaPlatformExpectation expectation;
        int exitCode;
        QString bundleId;
    } cases[] = {
        { "empty", QByteArray(), phone(), 0, {} },
        { "over 16384 bytes", longest + ' ', phone(), 0, {} },
        { "two objects", good + good, phone(), 0, {} },
        { "trailing text", good + "ok", phone(), 0, {} },
        { "an array", "[" + good + "]", phone(), 0, {} },
        { "a repeated key", repeated, phone(), 0, {} },
        { "schema as a string", bytes(with(confirmation(), QStringLiteral("schema_version"), QStringLiteral("1"))),
            phone(), 0, {} },
        { "schema 2", bytes(with(confirmation(), QStringLiteral("schema_version"), 2)), phone(), 0, {} },
        { "no schema", bytes(without(confirmation(), QStringLiteral("schema_version"))), phone(), 0, {} },
        { "success as a string", bytes(with(confirmation(), QStringLiteral("success"), QStringLiteral("true"))),
            phone(), 0, {} },
        { "exit code 1", good, phone(), 1, {} },
        { "store_id as a number", bytes(with(confirmation(), QStringLiteral("store_id"), 1532482376.0)), phone(), 0,
            {} },
        { "store_id 0123", bytes(with(confirmation(), QStringLiteral("store_id"), QStringLiteral("01532482376"))),
            phone(), 0, {} },
        { "store_id 0", bytes(with(confirmation(), QStringLiteral("store_id"), QStringLiteral("0"))), phone(), 0, {} },
        { "store_id too large",
            bytes(with(confirmation(), QStringLiteral("store_id"), QStringLiteral("9223372036854775808"))), phone(), 0,
            {} },
        { "another app", bytes(with(confirmation(), QStringLiteral("store_id"), QStringLiteral("1532482377"))), phone(),
            0, {} },
        { "ipa_size over 16 GiB",
            bytes(with(confirmation(), QStringLiteral("ipa_size"), QStringLiteral("17179869185"))), phone(), 0, {} },
        { "ipa_size as a number", bytes(with(confirmation(), QStringLiteral("ipa_size"), 10)), phone(), 0, {} },
        { "bundle with a space",
            bytes(with(confirmation(), QStringLiteral("bundle_id"), QStringLiteral("ai.poly cam"))), phone(), 0, {} },
        { "bundle with two dots",
            bytes(with(confirmation(), QStringLiteral("bundle_id"), QStringLiteral("ai..polycam"))), phone(), 0, {} },
        { "bundle of 256", bytes(with(confirmation(), QStringLiteral("bundle_id"), QString(256, QLatin1Char('a')))),
            phone(), 0, {} },
        { "bundle as a number", bytes(with(confirmation(), QStringLiteral("bundle_id"), 5)), phone(), 0, {} },
        { "upper-case digest", bytes(with(confirmation(), QStringLiteral("ipa_sha256"), kSha.toUpper())), phone(), 0,
            {} },
        { "short digest", bytes(with(confirmation(), QStringLiteral("ipa_sha256"), QString(63, QLatin1Char('a')))),
            phone(), 0, {} },
        { "bundle differs in case", good, phone(), 0, QStringLiteral("AI.polycam.polycam") },
        { "a key too many", bytes(with(confirmation(), QStringLiteral("note"), QStringLiteral("x"))), phone(), 0, {} },
        { "a key missing", bytes(without(confirmation(), QStringLiteral("ipa_sha256"))), phone(), 0, {} },
        { "platform keys unasked", bytes(onPlatform(QStringLiteral("ios"), QStringLiteral("15.0"))), phone(), 0, {} },
        { "one platform key unasked", bytes(with(confirmation(), QStringLiteral("minimum_os"), QStringLiteral("15.0"))),
            phone(), 0, {} },
        { "platform keys missing", good, phone(QStringLiteral("17.0"), true), 0, {} },
        { "tvos for an iPhone", bytes(onPlatform(QStringLiteral("tvos"), QStringLiteral("15.0"))),
            phone(QStringLiteral("17.0"), true), 0, {} },
        { "ios for an Apple TV", bytes(onPlatform(QStringLiteral("ios"), QStringLiteral("15.0"))), appleTv(), 0, {} },
        { "five version groups", bytes(onPlatform(QStringLiteral("ios"), QStringLiteral("17.0.1.2.3"))),
            phone(QStringLiteral("17.0"), true), 0, {} },
        { "minimum_os as a number",
            bytes(with(onPlatform(QStringLiteral("tvos"), QString()), QStringLiteral("minimum_os"), 17)), appleTv(), 0,
            {} },
        { "apple_id with a space",
            bytes(with(confirmation(), QStringLiteral("apple_id"), QStringLiteral("a b@example.com"))), phone(), 0,
            {} },
        { "apple_id without @", bytes(with(confirmation(), QStringLiteral("apple_id"), QStringLiteral("example.com"))),
            phone(), 0, {} },
        { "apple_id with two",
            bytes(with(confirmation(), QStringLiteral("apple_id"), QStringLiteral("a@b@example.com"))), phone(), 0,
            {} },
        { "apple_id empty", bytes(with(confirmation(), QStringLiteral("apple_id"), QString())), phone(), 0, {} },
        { "apple_id as null", bytes(with(confirmation(), QStringLiteral("apple_id"), QJsonValue())), phone(), 0, {} },
    };
    for (const auto& c : cases) {
        const IpaInspectionResult result = read(c.reply, c.expectation, c.exitCode, c.bundleId);
        EXPECT_FALSE(result.ok) << c.what;
        EXPECT_EQ(result.message, kMalformed) << c.what;
        EXPECT_TRUE(result.errorCode.isEmpty()) << c.what;
        EXPECT_EQ(result.storeId, 0) << c.what;
        EXPECT_TRUE(result.sha256.isEmpty()) << c.what;
    }
    EXPECT_EQ(parseIpaInspectionReply(good, 0, 0, {}, {}, phone()).message, kMalformed) << "no Store ID asked for";
    EXPECT_FALSE(read(good, phone(), 0, {}, QString(64, QLatin1Char('b'))).ok) << "another digest";
}

TEST(IpaInspectionReply, AcceptsTheEdgesOfEachForm)
{
    QByteArray good = bytes(confirmation());
    const QByteArray longest = good.left(good.size() - 2) + QByteArray(16384 - good.size() + 1, ' ') + "}";
    EXPECT_TRUE(read(longest).ok) << "16384 bytes";
    QByteArray decimalOne = good;
    decimalOne.replace("\"schema_version\":1", "\"schema_version\":1.0");
    ASSERT_NE(decimalOne, good);
    EXPECT_TRUE(read(decimalOne).ok) << "1.0";
    EXPECT_TRUE(read(bytes(with(confirmation(), QStringLiteral("ipa_size"), QStringLiteral("17179869184")))).ok);
    EXPECT_TRUE(read(bytes(with(confirmation(), QStringLiteral("bundle_id"), QString(255, QLatin1Char('a'))))).ok);
    EXPECT_TRUE(parseIpaInspectionReply(
        bytes(with(confirmation(), QStringLiteral("store_id"), QStringLiteral("9223372036854775807"))), 0,
        9223372036854775807LL, {}, {}, phone())
                    .ok);
    EXPECT_TRUE(read(bytes(onPlatform(QStringLiteral("ios"), QString())), phone(QStringLiteral("12.0"), true)).ok)
        << "an empty minimum_os skips the OS gate";
    EXPECT_TRUE(read(bytes(onPlatform(QStringLiteral("tvos"), QStringLiteral("99.0"))), appleTv()).ok)
        << "an Apple TV that reported no version skips the gate";
    EXPECT_TRUE(
        read(bytes(onPlatform(QStringLiteral("ios"), QStringLiteral("17.0"))), phone(QStringLiteral("beta"), true)).ok)
        << "an unreadable device version lets the IPA pass";
}

TEST(IpaInspectionReply, StopsAnAppTheDeviceCannotRun)
{
    const IpaInspectionResult phoneResult = read(bytes(onPlatform(QStringLiteral("ios"), QStringLiteral("17.0"))),
        { 0, QStringLiteral("16.7.2"), true, QStringLiteral("iPad") });
    EXPECT_FALSE(phoneResult.ok);
    EXPECT_EQ(phoneResult.errorCode, QStringLiteral("os_too_old"));
    EXPECT_EQ(phoneResult.minimumOs, QStringLiteral("17.0"));
    EXPECT_EQ(phoneResult.storeId, 0);
    EXPECT_TRUE(phoneResult.bundleId.isEmpty());
    EXPECT_EQ(phoneResult.message,
        QStringLiteral("Эта версия приложения требует iOS 17.0 или новее, а на iPad стоит iOS 16.7.2, и iPad её не "
                       "примет. Обновите iOS в «Настройках», если для этой модели есть обновление, или поставьте "
                       "приложение на другое устройство. (код: os_too_old)"));
    EXPECT_TRUE(
        read(bytes(onPlatform(QStringLiteral("ios"), QStringLiteral("17.0"))), phone(QStringLiteral("17.0"), true)).ok);

    const IpaInspectionResult tv
        = read(bytes(onPlatform(QStringLiteral("tvos"), QStringLiteral("18.0"))), appleTv(QStringLiteral("17.4")));
    EXPECT_EQ(tv.errorCode, QStringLiteral("os_too_old"));
    EXPECT_EQ(tv.message,
        QStringLiteral("Эта версия приложения требует tvOS 18.0 или новее, а на Apple TV стоит tvOS 17.4. Обновите "
                       "tvOS в настройках приставки или поставьте более старую версию приложения. (код: os_too_old)"));
}

TEST(IpaInspectionReply, ExplainsEachRefusalByItsCode)
{
    const auto refusal = [](const QJsonValue& code) {
        QJsonObject object { { QStringLiteral("schema_version"), 1 }, { QStringLiteral("success"), false },
            { QStringLiteral("message"), QStringLiteral("anything") } };
        if (!code.isUndefined())
            object.insert(QStringLiteral("error_code"), code);
        return bytes(object);
    };
    const QString mismatch = QStringLiteral("Скачанный IPA не соответствует выбранному приложению.");
    const QString metadata
        = QStringLiteral("В IPA нет достаточных сведений App Store для проверки выбранного приложения.");
    const QString changed = QStringLiteral("Подготовленный IPA изменился. Подготовьте приложение заново.");
    const QString damaged = QStringLiteral("Свойства скачанного IPA повреждены или неоднозначны.");
    const struct {
        QJsonValue code;
        bool onAppleTv;
        QString errorCode;
        QString message;
    } cases[] = {
        { QStringLiteral("store_mismatch"), false, QStringLiteral("store_mismatch"), mismatch },
        { QStringLiteral("bundle_mismatch"), false, QStringLiteral("bundle_mismatch"), mismatch },
        { QStringLiteral("metadata_bundle_mismatch"), false, QStringLiteral("metadata_bundle_mismatch"), mismatch },
        { QStringLiteral("metadata_missing"), false, QStringLiteral("metadata_missing"), metadata },
        { QStringLiteral("metadata_id"), false, QStringLiteral("metadata_id"), metadata },
        { QStringLiteral("digest_mismatch"), false, QStringLiteral("digest_mismatch"), changed },
        { QStringLiteral("changed"), false, QStringLiteral("changed"), changed },
        { QStringLiteral("open"), false, QStringLiteral("open"),
            QStringLiteral("Не удалось открыть скачанный IPA для проверки.") },
        { QStringLiteral("archive"), false, QStringLiteral("archive"), damaged },
        { QStringLiteral("platform_mismatch"), false, QStringLiteral("platform_mismatch"), damaged },
        { QStringLiteral("arguments"), false, QStringLiteral("arguments"), damaged },
        { QStringLiteral("platform_mismatch"), true, QStringLiteral("platform_mismatch"),
            QStringLiteral("Скачанный файл собран не для Apple TV: в нём нет tvOS-версии приложения. App Store отдал "
                           "версию для iPhone или iPad; проверьте номер tvOS-версии.") },
        { QStringLiteral("arguments"), true, QStringLiteral("arguments"),
            QStringLiteral("Проверка IPA в папке программы устарела и не умеет проверять приложения для Apple TV. "
                           "Обновите «Кеструн».") },
        { QStringLiteral("Store_mismatch"), false, QStringLiteral("unknown"), damaged },
        { QString(33, QLatin1Char('a')), false, QStringLiteral("unknown"), damaged },
        { QString(), false, QStringLiteral("unknown"), damaged },
        { 7, false, QStringLiteral("unknown"), damaged },
        { QJsonValue(QJsonValue::Undefined), false, QStringLiteral("unknown"), damaged },
    };
    for (const auto& c : cases) {
        for (const int exitCode : { 0, 1, 2 }) {
            const IpaInspectionResult result
                = read(refusal(c.code), c.onAppleTv ? appleTv() : phone(QStringLiteral("17.0"), true), exitCode);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.errorCode, c.errorCode) << c.code.toString().toStdString();
            EXPECT_EQ(result.message, c.message + QStringLiteral(" (код: %1)").arg(c.errorCode))
                << c.code.toString().toStdString();
        }
    }
}

} // namespace
} // namespace kestrun::ui
