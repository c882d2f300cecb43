/*
 * Checks parseInspectorCommand on two command lines: the IPA check, needing --ipa and --store-id
 * with optional --bundle-id and --platform in any order, and device-apps with a single-dash -udid.
 * Any refused line yields Kind::Invalid, and invalidDeviceApps tells whether it was a refused
 * device-apps line or a refused IPA-check line.
 */
#include "tools/inspector/inspector_command.h"

#include <gtest/gtest.h>

namespace kestrun::inspector {
namespace {

using Kind = InspectorCommand::Kind;
using Arguments = std::vector<std::string>;

TEST(InspectorCommand, ReadsTheIpaCheckAsTheCallersWriteIt)
{
    // Options left out leave bundleId empty and platform Unspecified.
    const InspectorCommand plain = parseInspectorCommand({ "--ipa", "/tmp/app.ipa", "--store-id", "6480136315" });
    ASSERT_EQ(plain.kind, Kind::IpaCheck);
    EXPECT_EQ(plain.ipaCheck.ipaPath, "/tmp/app.ipa");
    EXPECT_EQ(plain.ipaCheck.storeId, 6480136315);
    EXPECT_EQ(plain.ipaCheck.bundleId, "");
    EXPECT_EQ(plain.ipaCheck.platform, TargetPlatform::Unspecified);

    const InspectorCommand full = parseInspectorCommand(
        { "--ipa", "C:\\Кеструн\\app.ipa", "--store-id", "1", "--bundle-id", "com.example.App", "--platform", "tvos" });
    ASSERT_EQ(full.kind, Kind::IpaCheck);
    EXPECT_EQ(full.ipaCheck.ipaPath, "C:\\Кеструн\\app.ipa");
    EXPECT_EQ(full.ipaCheck.storeId, 1);
    EXPECT_EQ(full.ipaCheck.bundleId, "com.example.App");
    EXPECT_EQ(full.ipaCheck.platform, TargetPlatform::Tvos);

    const InspectorCommand reordered
        = parseInspectorCommand({ "--platform", "ios", "--store-id", "9223372036854775807", "--ipa", "a.ipa" });
    ASSERT_EQ(reordered.kind, Kind::IpaCheck);
    EXPECT_EQ(reordered.ipaCheck.storeId, 9223372036854775807);
    EXPECT_EQ(reordered.ipaCheck.platform, TargetPlatform::Ios);
}

TEST(InspectorCommand, RefusesEveryOtherIpaCheckCommandLine)
{
    // Refused are missing or empty values, store ids that are zero, have a leading zero, a sign or
    // a trailing space, or exceed the signed 64-bit range, repeated options, unknown or upper-case
    // platforms, unknown options, the --name=value form and single dashes.
    const std::vector<Arguments> refused = {
        {},
        { "--ipa", "a.ipa" },
        { "--store-id", "12" },
        { "--ipa", "a.ipa", "--store-id" },
        { "--ipa", "", "--store-id", "12" },
        { "--ipa", "a.ipa", "--store-id", "0" },
        { "--ipa", "a.ipa", "--store-id", "0123" },
        { "--ipa", "a.ipa", "--store-id", "-5" },
        { "--ipa", "a.ipa", "--store-id", "+5" },
        { "--ipa", "a.ipa", "--store-id", "12 " },
        { "--ipa", "a.ipa", "--store-id", "9223372036854775808" },
        { "--ipa", "a.ipa", "--store-id", "99999999999999999999" },
        { "--ipa", "a.ipa", "--store-id", "12", "--store-id", "12" },
        { "--ipa", "a.ipa", "--ipa", "b.ipa", "--store-id", "12" },
        { "--ipa", "a.ipa", "--store-id", "12", "--bundle-id", "" },
        { "--ipa", "a.ipa", "--store-id", "12", "--platform", "macos" },
        { "--ipa", "a.ipa", "--store-id", "12", "--platform", "TVOS" },
        { "--ipa", "a.ipa", "--store-id", "12", "--platform", "ios", "--platform", "tvos" },
        { "--ipa", "a.ipa", "--store-id", "12", "--verbose", "yes" },
        { "--ipa=a.ipa", "--store-id", "12" },
        { "-ipa", "a.ipa", "-store-id", "12" },
    };
    for (const Arguments& arguments : refused) {
        const InspectorCommand command = parseInspectorCommand(arguments);
        EXPECT_EQ(command.kind, Kind::Invalid) << ::testing::PrintToString(arguments);
        // None of these lines starts with device-apps, so the flag stays false.
        EXPECT_FALSE(command.invalidDeviceApps);
    }
}

TEST(InspectorCommand, ReadsTheDeviceListingWithOneDash)
{
    const InspectorCommand command = parseInspectorCommand({ "device-apps", "-udid", "00008101-000A1B2C3D4E5F60" });
    ASSERT_EQ(command.kind, Kind::DeviceApps);
    EXPECT_EQ(command.deviceApps.udid, "00008101-000A1B2C3D4E5F60");

    // Refused are a missing or empty udid, other flag spellings, a space or slash in the udid, a
    // 65-character udid, and an extra argument.
    const std::vector<Arguments> refused = {
        { "device-apps" },
        { "device-apps", "-udid" },
        { "device-apps", "--udid", "abc" },
        { "device-apps", "-u", "abc" },
        { "device-apps", "-udid", "" },
        { "device-apps", "-udid", "abc def" },
        { "device-apps", "-udid", "abc/../x" },
        { "device-apps", "-udid", std::string(65, 'a') },
        { "device-apps", "-udid", "abc", "extra" },
    };
    for (const Arguments& arguments : refused) {
        const InspectorCommand refusedCommand = parseInspectorCommand(arguments);
        EXPECT_EQ(refusedCommand.kind, Kind::Invalid) << ::testing::PrintToString(arguments);
        // Every refused device-apps line must set the flag, unlike the IPA-check refusals above.
        EXPECT_TRUE(refusedCommand.invalidDeviceApps) << ::testing::PrintToString(arguments);
    }
}

} // namespace
} // namespace kestrun::inspector
