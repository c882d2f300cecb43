/*
 * Tests the one-line JSON replies of two inspector commands: the IPA check and the device app
 * list. Each reply begins with schema_version and success, then carries either the result fields
 * or an error_code and message, and ends with a newline. Exit codes are 0 on success, 2 for the
 * arguments code and 1 for the other failure codes tested. The form checks for bundle IDs, OS
 * versions and accounts decide which optional fields the IPA check reply keeps. A size cap turns
 * an app list that is too long into a too_large failure.
 */
#include "tools/inspector/device_apps_reply.h"
#include "tools/inspector/ipa_check_reply.h"

#include <gtest/gtest.h>

namespace kestrun::inspector {
namespace {

// Sixty-four characters, the length of a hex SHA-256 digest; the reply copies it unchanged into
// ipa_sha256.
const std::string kDigest(64, 'a');

// A successful result with only the required fields set; the tests add optional fields on top of
// it.
IpaCheckResult confirmation()
{
    IpaCheckResult result;
    result.storeId = 6480136315;
    result.bundleId = "ai.suno.ios";
    result.sha256 = kDigest;
    result.size = 17179869184;
    return result;
}

TEST(IpaCheckReply, ConfirmsWithExactlyTheKeysTheReaderAccepts)
{
    IpaCheckResult result = confirmation();
    // Store ID and size come out as JSON strings, not numbers, and the keys appear in a fixed
    // order with nothing else between them.
    EXPECT_EQ(ipaCheckReply(result),
        R"({"schema_version":1,"success":true,"store_id":"6480136315",)"
        R"("bundle_id":"ai.suno.ios","ipa_sha256":")"
            + kDigest + R"(","ipa_size":"17179869184"})" + "\n");
    EXPECT_EQ(ipaCheckExitCode(result), 0);

    // The optional fields follow ipa_size in the order account, platform, minimum OS. The first
    // reply shows them absent while they keep their defaults.
    result.appleId = "user@example.com";
    result.platform = TargetPlatform::Tvos;
    result.minimumOs = "17.0";
    EXPECT_EQ(ipaCheckReply(result),
        R"({"schema_version":1,"success":true,"store_id":"6480136315",)"
        R"("bundle_id":"ai.suno.ios","ipa_sha256":")"
            + kDigest
            + R"(","ipa_size":"17179869184","apple_id":"user@example.com",)"
              R"("platform":"tvos","minimum_os":"17.0"})"
            + "\n");
}

TEST(IpaCheckReply, LeavesOutWhatTheReaderWouldRefuse)
{
    IpaCheckResult result = confirmation();
    // The account with a space and the five-part version both fail the form checks. The account
    // key is dropped entirely, while minimum_os stays in the reply as an empty string.
    result.appleId = "user name@example.com";
    result.platform = TargetPlatform::Ios;
    result.minimumOs = "17.0.1.2.3";
    const std::string reply = ipaCheckReply(result);
    EXPECT_EQ(reply.find("apple_id"), std::string::npos);
    EXPECT_NE(reply.find(R"("platform":"ios","minimum_os":""})"), std::string::npos) << reply;
}

TEST(IpaCheckReply, RefusesWithCodeAndRussianMessage)
{
    // A refusal carries only the code and the message looked up from it.
    const IpaCheckResult refused = ipaCheckRefusal("store_mismatch");
    EXPECT_EQ(ipaCheckReply(refused),
        R"({"schema_version":1,"success":false,"error_code":"store_mismatch",)"
        R"("message":"Store ID в IPA не совпадает с запрошенным."})"
        "\n");
    EXPECT_EQ(ipaCheckExitCode(refused), 1);
    EXPECT_EQ(ipaCheckExitCode(ipaCheckRefusal("arguments")), 2);
    // Every listed code must have its own message, different from the fallback that an unknown
    // code gets.
    for (const char* code : { "arguments", "open", "too_large", "read", "archive", "archive_limits", "archive_names",
             "app_missing", "app_ambiguous", "info_plist", "metadata_missing", "metadata_id", "store_mismatch",
             "metadata_bundle_mismatch", "bundle_mismatch", "platform_mismatch", "digest_mismatch", "changed" }) {
        EXPECT_NE(ipaCheckMessage(code), ipaCheckMessage("no such code")) << code;
        // The reader takes codes of 1 to 32 lower-case letters and underscores.
        EXPECT_LE(std::string(code).size(), 32u);
        EXPECT_EQ(std::string(code).find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
    }
}

TEST(IpaCheckReply, FormRulesMatchTheReader)
{
    // Bundle IDs are dot-separated, non-empty parts of ASCII letters, digits and hyphens, at most
    // 255 characters in all.
    for (const char* good : { "a", "com.example.App", "ai.suno.ios", "a-b.c-d.0" })
        EXPECT_TRUE(looksLikeBundleId(good)) << good;
    for (const char* bad : { "", ".a", "a.", "a..b", "a b", "a_b", "com.пример", "a/b" })
        EXPECT_FALSE(looksLikeBundleId(bad)) << bad;
    EXPECT_TRUE(looksLikeBundleId(std::string(255, 'a')));
    EXPECT_FALSE(looksLikeBundleId(std::string(256, 'a')));

    // OS versions are one to four dot-separated numbers of at most four digits each, with nothing
    // around them.
    for (const char* good : { "1", "17.0", "16.7.2", "1.2.3.4", "9999.0" })
        EXPECT_TRUE(looksLikeOsVersion(good)) << good;
    for (const char* bad : { "", "17.", ".17", "17..0", "17.0.1.2.3", "10000", "17.0 ", "v17", "17,0" })
        EXPECT_FALSE(looksLikeOsVersion(bad)) << bad;

    // An account has exactly one @ with non-empty sides and no spaces, tabs or non-ASCII letters.
    // The local part may have up to 64 characters and the domain up to 189.
    for (const char* good : { "user@example.com", "a@b", "first.last+tag@mail.example" })
        EXPECT_TRUE(looksLikeAppleAccount(good)) << good;
    for (const char* bad :
        { "", "user", "user@", "@example.com", "us er@example.com", "a@b@c", "юзер@example.com", "user@exa\tmple" })
        EXPECT_FALSE(looksLikeAppleAccount(bad)) << bad;
    EXPECT_TRUE(looksLikeAppleAccount(std::string(64, 'a') + "@" + std::string(189, 'b')));
    EXPECT_FALSE(looksLikeAppleAccount(std::string(65, 'a') + "@b"));
    EXPECT_FALSE(looksLikeAppleAccount("a@" + std::string(190, 'b')));
}

TEST(DeviceAppsReply, ListsAppsAfterTheEnvelopeKeys)
{
    DeviceAppsResult result;
    DeviceApp offloaded;
    offloaded.bundleId = "ai.suno.ios";
    offloaded.name = "Suno \"AI\"";
    offloaded.shortVersion = "1.2";
    offloaded.demoted = true;
    offloaded.storeId = 6480136315;
    DeviceApp plain;
    plain.bundleId = "com.example.App";
    // The reply leaves it out: the expected list holds only the two apps that have bundle IDs.
    DeviceApp nameless; // no bundle identifier: the readers would skip it anyway
    result.apps = { offloaded, nameless, plain };
    // Each app always gives bundle_id, name, short_version and demoted, and store_id only when it
    // is set. Quotes inside names are escaped.
    EXPECT_EQ(deviceAppsReply(result),
        R"({"schema_version":1,"success":true,"apps":[)"
        R"({"bundle_id":"ai.suno.ios","name":"Suno \"AI\"","short_version":"1.2","demoted":true,)"
        R"("store_id":"6480136315"},)"
        R"({"bundle_id":"com.example.App","name":"","short_version":"","demoted":false}]})"
        "\n");
    EXPECT_EQ(deviceAppsExitCode(result), 0);
    // An empty result still carries an empty apps array.
    EXPECT_EQ(deviceAppsReply(DeviceAppsResult {}),
        R"({"schema_version":1,"success":true,"apps":[]})"
        "\n");
}

TEST(DeviceAppsReply, FailuresCarryCodeMessageAndAnEmptyList)
{
    // A failure keeps the apps key, empty, after error_code and message.
    const DeviceAppsResult failed = deviceAppsFailure("not_paired");
    EXPECT_EQ(deviceAppsReply(failed),
        R"({"schema_version":1,"success":false,"error_code":"not_paired","message":")" + deviceAppsMessage("not_paired")
            + R"(","apps":[]})" + "\n");
    EXPECT_EQ(deviceAppsExitCode(failed), 1);
    EXPECT_EQ(deviceAppsExitCode(deviceAppsFailure("arguments")), 2);
    for (const char* code : { "arguments", "usbmuxd", "no_device", "not_paired", "locked", "connection_lost", "timeout",
             "old_ios", "service", "too_large", "unavailable", "internal" })
        EXPECT_NE(deviceAppsMessage(code), deviceAppsMessage("no such code")) << code;
}

TEST(DeviceAppsReply, AListBeyondTheCallersCapBecomesAFailure)
{
    DeviceAppsResult result;
    DeviceApp app;
    app.bundleId = "com.example.big";
    // Sixteen names of 1 MiB each put the list past kMaxDeviceAppsReply, so the whole reply is
    // replaced by a short too_large failure.
    app.name = std::string(1024 * 1024, 'x');
    result.apps.assign(16, app);
    const std::string reply = deviceAppsReply(result);
    EXPECT_LT(reply.size(), 1024u);
    EXPECT_NE(reply.find(R"("error_code":"too_large")"), std::string::npos);
    EXPECT_NE(reply.find(R"("apps":[])"), std::string::npos);

    // Fourteen of them stay under the cap, so the list is written out, and the reply is at most a
    // little over kMaxDeviceAppsReply.
    result.apps.resize(14);
    EXPECT_LT(deviceAppsReply(result).size(), kMaxDeviceAppsReply + 1024);
    EXPECT_EQ(deviceAppsReply(result).find("too_large"), std::string::npos);
}

} // namespace
} // namespace kestrun::inspector
