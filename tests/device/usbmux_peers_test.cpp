// Real peers check our reading of usbmuxd's protocol: the fake usbmuxd
// serves the same device list to libimobiledevice's idevice_id, to go-ios and
// to our own request and parser, and all of them must see the same devices.

#include "device/device_info.h"
#include "device/libimobile_command.h"
#include "device/usbmux.h"
#include "platform/tool_locator.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_usbmuxd.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrun {
namespace {

using test::FakeUsbmuxd;
using test::FakeUsbmuxDevice;
using test::PlistFormat;

// An iPhone-style id with a dash, a 40-hex-digit id for the Apple TV, and an iPad id.
const std::string kIphone = "00008101-000A1B2C3D4E5F60";
const std::string kAppleTv = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
const std::string kIpad = "00008103-001122334455667A";

// An iPhone on the cable and on Wi-Fi, an Apple TV on the cable, an iPad on
// Wi-Fi only.
std::vector<FakeUsbmuxDevice> connectedDevices()
{
    // Each entry holds the id, the connection type and the product id, with 0 for network entries.
    // The iPhone appears twice, once per connection.
    return {{kIphone, "Network", 0}, {kIphone, "USB", 0x12A8}, {kAppleTv, "USB", 0x12A7}, {kIpad, "Network", 0}};
}

// Our parser must produce one entry per normalized udid, and the twice-listed iPhone must keep its
// USB entry and product id.
const UsbmuxDeviceMap kExpected = {
    {normalizedUdid(kIphone), {"USB", 0x12A8}},
    {normalizedUdid(kAppleTv), {"USB", 0x12A7}},
    {normalizedUdid(kIpad), {"Network", 0}},
};

// Sends our ListDevices request to the fake and parses the plist after the 16-byte header. It
// gives nullopt when no reply comes or when the length in the header differs from the bytes
// received.
std::optional<UsbmuxDeviceMap> askUsbmuxd(const FakeUsbmuxd& fake)
{
    const std::optional<std::string> reply = test::usbmuxExchange(fake.port(), usbmuxListDevicesRequest());
    if (!reply || usbmuxPacketLength(*reply) != reply->size())
        return std::nullopt;
    return parseUsbmuxDevices(reply->substr(16));
}

// On Windows both helpers return empty, which makes every real-client test skip.
std::string realTool(const std::string& name)
{
#ifdef _WIN32
    (void)name;
    return {};
#else
    return locateTool(name);
#endif
}

std::string goIos()
{
#ifdef _WIN32
    return {};
#else
    // KESTRUN_GO_IOS is a path fixed when the tests are compiled; it counts only when it names a
    // tool file.
    return isToolFile(KESTRUN_GO_IOS) ? std::string(KESTRUN_GO_IOS) : std::string();
#endif
}

TEST(UsbmuxExchange, OurRequestGetsTheServedListInBothForms)
{
    // XML and binary replies must both parse to the same map.
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        FakeUsbmuxd fake(connectedDevices(), format);
        const std::optional<std::string> reply = test::usbmuxExchange(fake.port(), usbmuxListDevicesRequest());
        ASSERT_TRUE(reply);
        // The twelve bytes after the length field are version 1, message type 8 and tag 1,
        // little-endian. The reply must echo our tag.
        EXPECT_EQ(reply->substr(4, 12), std::string("\x01\0\0\0\x08\0\0\0\x01\0\0\0", 12)) << "the tag comes back";
        EXPECT_EQ(usbmuxPacketLength(*reply), reply->size());
        EXPECT_EQ(parseUsbmuxDevices(reply->substr(16)), kExpected);
        // One exchange makes exactly one list request, byte for byte the same as ours.
        EXPECT_EQ(fake.listRequests(), 1);
        EXPECT_EQ(fake.requests(), std::vector<std::string>{usbmuxListDevicesRequest()});
    }
}

TEST(UsbmuxExchange, AnEmptyListAndAReplyInPieces)
{
    // Empty lists in both forms parse to an empty map, not nullopt. The fake keeps counting
    // requests across setDevices, so three asks make three requests.
    FakeUsbmuxd fake({}, PlistFormat::Xml);
    EXPECT_EQ(askUsbmuxd(fake), UsbmuxDeviceMap());
    fake.setDevices({}, PlistFormat::Binary);
    EXPECT_EQ(askUsbmuxd(fake), UsbmuxDeviceMap());
    fake.setDevices(connectedDevices());
    // Even when the fake sends the reply in pieces, askUsbmuxd must still receive the whole
    // packet.
    fake.setSplitReply(true);
    EXPECT_EQ(askUsbmuxd(fake), kExpected);
    EXPECT_EQ(fake.listRequests(), 3);
}

TEST(RealClients, SendTheRequestWeSend)
{
    const std::string ideviceId = realTool("idevice_id");
    const std::string ios = goIos();
    if (ideviceId.empty() || ios.empty())
        GTEST_SKIP() << "needs idevice_id (libimobiledevice-utils) and go-ios (scripts/setup) on Linux";
    test::IsolatedFolders folders;
    FakeUsbmuxd fake(connectedDevices());
    // Both tools find the fake through USBMUXD_SOCKET_ADDRESS while endpoint lives.
    test::ScopedEnv endpoint("USBMUXD_SOCKET_ADDRESS", fake.address());
    ASSERT_EQ(test::runChild(ideviceId, {"-l"}).exitCode, 0);
    ASSERT_EQ(test::runChild(ios, {"list"}).exitCode, 0);

    const std::vector<std::string> requests = fake.requests();
    // Each tool sends one request, idevice_id's first, which the comparison below relies on.
    ASSERT_EQ(requests.size(), 2u);
    const std::string ours = usbmuxListDevicesRequest();
    for (const std::string& request : requests) {
        EXPECT_EQ(usbmuxPacketLength(request), request.size());
        // The header must match ours, and the body must carry the ListDevices message type.
        EXPECT_EQ(request.substr(4, 12), ours.substr(4, 12)) << "version 1, plist message, tag 1";
        EXPECT_NE(request.find("<key>MessageType</key>"), std::string::npos);
        EXPECT_NE(request.find("<string>ListDevices</string>"), std::string::npos);
    }
    // libusbmuxd writes the same document as ours but for its own names and
    // one key more.
    std::string libusbmuxd = requests[0].substr(16);
    // The program names in the libusbmuxd request are replaced with "Kestrun" and its version key
    // is removed. After that, the body must equal ours byte for byte.
    for (const char* name : {"libusbmuxd 2.0.2", "idevice_id"}) {
        const std::size_t at = libusbmuxd.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        libusbmuxd.replace(at, std::string(name).size(), "Kestrun");
    }
    const std::string versionKey = "\t<key>kLibUSBMuxVersion</key>\n\t<integer>3</integer>\n";
    const std::size_t at = libusbmuxd.find(versionKey);
    ASSERT_NE(at, std::string::npos);
    libusbmuxd.erase(at, versionKey.size());
    EXPECT_EQ(libusbmuxd, ours.substr(16));
}

TEST(RealClients, IdeviceIdSeesWhatWeSee)
{
    const std::string ideviceId = realTool("idevice_id");
    if (ideviceId.empty())
        GTEST_SKIP() << "needs idevice_id (Debian libimobiledevice-utils) on Linux";
    FakeUsbmuxd fake(connectedDevices());
    test::ScopedEnv endpoint("USBMUXD_SOCKET_ADDRESS", fake.address());

    // -l lists cable devices and -n lists network ones. Read through connectionTypesFromIdeviceId,
    // they must match the connection types of our own parse.
    const test::ChildResult cable = test::runChild(ideviceId, {"-l"});
    const test::ChildResult network = test::runChild(ideviceId, {"-n"});
    ASSERT_EQ(cable.exitCode, 0);
    ASSERT_EQ(network.exitCode, 0);
    const std::vector<std::string> ids = {kIphone, kAppleTv, kIpad};
    const std::optional<ConnectionTypeMap> theirs = connectionTypesFromIdeviceId(ids, cable.output, network.output);
    ASSERT_TRUE(theirs) << cable.output << network.output;
    const std::optional<UsbmuxDeviceMap> ours = askUsbmuxd(fake);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*theirs, connectionTypesOf(*ours));

    // Without options, idevice_id marks the Apple TV on the cable with " (USB)".
    const test::ChildResult plain = test::runChild(ideviceId, {});
    EXPECT_NE(plain.output.find(kAppleTv + " (USB)"), std::string::npos) << plain.output;
}

TEST(RealClients, IdeviceIdFailsWithoutUsbmuxdAndWeReadNoListing)
{
    const std::string ideviceId = realTool("idevice_id");
    if (ideviceId.empty())
        GTEST_SKIP() << "needs idevice_id (Debian libimobiledevice-utils) on Linux";
    // A loopback port with nothing listening makes idevice_id fail. Its error line, merged into
    // the output as a runner would do, must read as no listing.
    test::ScopedEnv endpoint("USBMUXD_SOCKET_ADDRESS", "127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    const test::ChildResult cable = test::runChild(ideviceId, {"-l"});
    EXPECT_NE(cable.exitCode, 0);
    // Its complaint goes to standard error; a runner merges it in.
    EXPECT_FALSE(connectionTypesFromIdeviceId({kIphone}, "ERROR: Unable to retrieve device list!\n", ""));
}

TEST(RealClients, GoIosListsWhatWeSeeInBothForms)
{
    const std::string ios = goIos();
    if (ios.empty())
        GTEST_SKIP() << "needs go-ios (fetched by scripts/setup) on Linux";
    test::IsolatedFolders folders;
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        FakeUsbmuxd fake(connectedDevices(), format);
        test::ScopedEnv endpoint("USBMUXD_SOCKET_ADDRESS", fake.address());
        const test::ChildResult run = test::runChild(ios, {"list"});
        ASSERT_EQ(run.exitCode, 0);
        // go-ios lists every entry, the network ones and repeats included.
        const std::vector<std::string> listed = parseDeviceList(run.output);
        EXPECT_EQ(listed, (std::vector<std::string>{kIphone, kIphone, kAppleTv, kIpad})) << run.output;
        std::set<std::string> theirs;
        for (const std::string& id : uniqueUdids(listed))
            theirs.insert(normalizedUdid(id));
        std::set<std::string> ours;
        const std::optional<UsbmuxDeviceMap> devices = askUsbmuxd(fake);
        ASSERT_TRUE(devices);
        for (const auto& entry : *devices)
            ours.insert(entry.first);
        EXPECT_EQ(theirs, ours);
    }
}

TEST(RealClients, PlistutilReadsOurRequestAndBothFormsOfTheReply)
{
    const std::string plistutil = realTool("plistutil");
    if (plistutil.empty())
        GTEST_SKIP() << "needs plistutil (Debian libplist-utils) on Linux";
    test::TempDir temp;
    // Writes the bytes to a temp file, converts them with plistutil into the given format and
    // returns the result, or empty when plistutil fails.
    auto convert = [&](const std::string& bytes, const std::string& name, const std::string& format) {
        const std::string in = temp.file(name);
        const std::string out = temp.file(name + "." + format);
        test::writeFileBytes(in, bytes);
        const test::ChildResult run = test::runChild(plistutil, {"-i", in, "-o", out, "-f", format});
        return run.exitCode == 0 ? test::readFileBytes(out) : std::string();
    };
    // plistutil copies a document already in the wanted form; a round trip
    // makes it write its own.
    auto toXml = [&](const std::string& bytes, const std::string& name) {
        return convert(convert(bytes, name, "bin"), name + ".bin", "xml");
    };
    // Our request body after the 16-byte header must be a plist that plistutil understands, with
    // MessageType set to ListDevices.
    const std::string request = toXml(usbmuxListDevicesRequest().substr(16), "request.xml");
    EXPECT_NE(request.find("<key>MessageType</key>\n\t<string>ListDevices</string>"), std::string::npos) << request;

    // The fake's XML and binary documents must convert to the same XML, and our parser must read
    // that XML as kExpected.
    const std::string fromXml = toXml(test::deviceListPlist(connectedDevices(), PlistFormat::Xml), "reply.xml");
    const std::string fromBinary = toXml(test::deviceListPlist(connectedDevices(), PlistFormat::Binary), "reply.bin");
    ASSERT_FALSE(fromXml.empty());
    EXPECT_EQ(fromXml, fromBinary) << "the fake's two forms hold the same document";
    EXPECT_EQ(parseUsbmuxDevices(fromXml), kExpected);
}

} // namespace
} // namespace kestrun
