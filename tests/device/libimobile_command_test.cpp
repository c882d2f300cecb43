/*
 * Checks how ideviceinstaller and idevice_id are driven and read. It covers argument lists in the
 * short-option syntax and in the newer command syntax, and spotting when a tool refuses a syntax
 * or when an install fails. It also covers the order of usbmuxd endpoints to try and combining
 * idevice_id's cable and network listings into one connection type per device. The install-failure
 * check is also run on 8 MiB inputs, so any change to its matching must stay linear.
 */
#include "device/libimobile_command.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

using Arguments = std::vector<std::string>;

TEST(IdeviceListArguments, BuildsBothSyntaxesAndKeepsAnEmptyUdid)
{
    // true selects the short-option form. Both forms keep the udid option with an empty value
    // rather than dropping it.
    EXPECT_EQ(ideviceListArguments("UDID", true), (Arguments{"-u", "UDID", "-l", "-o", "xml", "-o", "list_user"}));
    EXPECT_EQ(ideviceListArguments("", true), (Arguments{"-u", "", "-l", "-o", "xml", "-o", "list_user"}));
    // The newer form asks for exactly the attributes the app list reads, which makes 17 arguments.
    const Arguments modern = {"--udid", "UDID", "list", "--user", "--xml",
                              "--attribute", "CFBundleIdentifier", "--attribute", "CFBundleDisplayName",
                              "--attribute", "CFBundleName", "--attribute", "CFBundleShortVersionString",
                              "--attribute", "IsDemotedApp", "--attribute", "iTunesMetadata"};
    EXPECT_EQ(ideviceListArguments("UDID", false), modern);
    const Arguments modernWithoutUdid = ideviceListArguments("", false);
    ASSERT_EQ(modernWithoutUdid.size(), 17u);
    EXPECT_EQ(modernWithoutUdid[0], "--udid");
    EXPECT_EQ(modernWithoutUdid[1], "");
}

TEST(IdeviceInstallArguments, BuildsBothSyntaxesWithTheUdidOnlyWhenKnown)
{
    const std::string path = "C:\\Temp\\app.ipa";
    EXPECT_EQ(ideviceInstallArguments(path, "UDID", false), (Arguments{"-u", "UDID", "-i", path}));
    EXPECT_EQ(ideviceInstallArguments(path, "UDID", true), (Arguments{"-u", "UDID", "install", path}));
    // Unlike listing, install leaves the udid option out entirely when the udid is empty.
    EXPECT_EQ(ideviceInstallArguments(path, "", false), (Arguments{"-i", path}));
    EXPECT_EQ(ideviceInstallArguments(path, "", true), (Arguments{"install", path}));
}

TEST(IdeviceSyntaxUnsupported, FindsTheRefusalsOfBothGenerations)
{
    // Refusals from both generations are found regardless of case; the bare words "option unknown"
    // do not count.
    for (const char* output : {"ERROR: NO MODE/COMMAND was supplied.", "ideviceinstaller: unrecognized option '--udid'",
                               "ideviceinstaller: invalid option -- 'l'", "Unknown command list",
                               "ERROR: Unknown Option --xml"}) {
        EXPECT_TRUE(ideviceSyntaxUnsupported(output)) << output;
    }
    for (const char* output : {"", "Install: Complete", "ERROR: Device not found", "option unknown"})
        EXPECT_FALSE(ideviceSyntaxUnsupported(output)) << output;
}

TEST(IdeviceTransferFailed, FindsEveryKindOfFailedInstall)
{
    // The failure signs are an installation-failed line, afc followed by one space and error, and
    // "wrote only" with two numbers and bytes. Failures to reach lockdownd, receive, access,
    // upload or write also count, as does "error:" at the start of a line after optional blanks.
    for (const char* output : {
             "Installing 'com.example.app'\nInstall: Installation failed",
             "INSTALLATION FAILED",
             "AFC Write error: 5",
             "afc error",
             "Wrote only 100 of 4096 bytes",
             "ERROR: Could not connect to lockdownd",
             "Uploading app.ipa\n  Error: something went wrong",
             "Error: at the very start",
             "could not receive data",
             "Could not access the file",
             "failed to upload the package",
             "Failed to write file",
             "\n\n\t error:\tunderneath"}) {
        EXPECT_TRUE(ideviceTransferFailed(output)) << output;
    }
}

TEST(IdeviceTransferFailed, LeavesSuccessAndLookAlikesAlone)
{
    // The near misses are "error:" inside a line or with nothing after it, afc with two blanks or
    // a dash, "wrote only" without both numbers, and failures to find or parse.
    for (const char* output : {
             "",
             "Install: Complete",
             "Copying 'app.ipa' to device... DONE.\nInstall: Complete",
             "status: error: inside a line",
             "the very end error:",
             "line\nerror:",
             "afc  error",
             "afc - error",
             "wrote only some of 12",
             "wrote only 12 of x",
             "could not find the app",
             "failed to parse"}) {
        EXPECT_FALSE(ideviceTransferFailed(output)) << output;
    }
}

TEST(IdeviceTransferFailed, SurvivesHugeOutputs)
{
    // A regular-expression engine that recurses per character overflows its
    // stack on runs like these; 16 MiB is the cap of an install run.
    const std::string word(8 << 20, 'a');
    // 8 << 20 is 8 MiB. A long word after afc, and a long run of digits or blanks, must be scanned
    // without failing. An error after the long run must still be found, and so must one at the
    // start of a line after 8 MiB of breaks.
    EXPECT_FALSE(ideviceTransferFailed("afc " + word));
    EXPECT_TRUE(ideviceTransferFailed("afc " + word + " error"));
    EXPECT_FALSE(ideviceTransferFailed("wrote only " + std::string(8 << 20, '7')));
    EXPECT_FALSE(ideviceTransferFailed("\n" + std::string(8 << 20, ' ')));
    EXPECT_FALSE(ideviceTransferFailed(std::string(8 << 20, '\n')));
    EXPECT_TRUE(ideviceTransferFailed(std::string(8 << 20, '\n') + "  error: late"));
}

TEST(UsbmuxStrategies, TryTheToolsOwnWayFirst)
{
    const std::vector<UsbmuxStrategy> strategies = usbmuxStrategies();
    ASSERT_EQ(strategies.size(), 2u);
    EXPECT_TRUE(strategies[0].empty());
    EXPECT_EQ(strategies[1], (UsbmuxStrategy{{"USBMUXD_SOCKET_ADDRESS", "127.0.0.1:27015"}}));
}

TEST(ConnectionTypesFromIdeviceId, CombinesTheCableAndNetworkListings)
{
    // Cable lines may use \r\n and may end with " (USB)"; the network listing holds bare ids.
    const std::string cable = "00008101-000A1B2C3D4E5F60\r\na1b2c3d4e5f60718293a4b5c6d7e8f9012345678 (USB)\n";
    const std::string network = "00008101-000A1B2C3D4E5F60\n00008103-001122334455667A\n00008110-00AA00BB00CC00DD\n";
    const std::vector<std::string> ids = {"00008101-000a1b2c3d4e5f60", "00008103-001122334455667A", "FFFF"};
    // Keys come out upper-cased and without dashes, and a device in both listings is USB. FFFF,
    // which is in neither listing, is absent. The unrequested Apple TV on the cable still appears,
    // but the unrequested network-only device does not.
    const auto types = connectionTypesFromIdeviceId(ids, cable, network);
    ASSERT_TRUE(types);
    const ConnectionTypeMap expected = {
        {"00008101000A1B2C3D4E5F60", "USB"},
        {"00008103001122334455667A", "Network"},
        {"A1B2C3D4E5F60718293A4B5C6D7E8F9012345678", "USB"},
    };
    EXPECT_EQ(*types, expected) << "a network-only device not asked about stays out";
}

TEST(ConnectionTypesFromIdeviceId, NeedsTwoIdentifierListings)
{
    // Empty or blank listings give an empty map. Any line that is not an identifier makes the
    // whole result nullopt.
    const auto empty = connectionTypesFromIdeviceId({"00008101-000A1B2C3D4E5F60"}, "", "\n \n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(connectionTypesFromIdeviceId({}, "ERROR: Unable to retrieve device list!\n", ""));
    EXPECT_FALSE(connectionTypesFromIdeviceId({}, "", "No device found."));
    // 19 bytes are too few, 65 are too many, and a non-hex letter such as G is refused.
    EXPECT_FALSE(connectionTypesFromIdeviceId({}, "00008101-000A1B2C3D", "")) << "19 bytes is too short";
    EXPECT_FALSE(connectionTypesFromIdeviceId({}, std::string(65, 'a'), "")) << "65 bytes is too long";
    EXPECT_FALSE(connectionTypesFromIdeviceId({}, "00008101-000A1B2C3D4E5F6G", ""));
    EXPECT_FALSE(connectionTypesFromIdeviceId({}, "00008101-000A1B2C3D4E5F60\t(USB)", ""))
        << "only a space ends the identifier";
}

} // namespace
} // namespace kestrun
