/*
 * Checks the usbmux helpers that need no socket: the fixed ListDevices request, the packet length
 * check, the device-list plist parser and the UDID and connection-type helpers. The small builders
 * compose XML replies piece by piece, so each case changes one part of an otherwise valid reply.
 * The parser cases set out how entries for one device merge, which serials and product ids count,
 * and when a reply is refused rather than read as an empty list.
 */
#include "device/usbmux.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// Opens the plist and its top dictionary only; every caller must close both itself.
const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";

// A 16-byte packet header: the length field lowest byte first, then the same twelve fixed bytes
// the ListDevices request carries, so only the length differs between cases.
std::string header(std::uint32_t length)
{
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += static_cast<char>((length >> shift) & 0xFF);
    return bytes + std::string("\x01\0\0\0\x08\0\0\0\x01\0\0\0", 12);
}

// One element of a DeviceList array with the given Properties body.
std::string element(const std::string& properties)
{
    // DeviceID is always 1 here; the parser keys devices by serial, so duplicate ids do not
    // matter.
    return "<dict><key>DeviceID</key><integer>1</integer><key>Properties</key>\n<dict>\n" + properties
        + "</dict>\n</dict>\n";
}

std::string property(const std::string& key, const std::string& value)
{
    // The tabs and line feeds around each item make every case also check that the parser skips
    // whitespace between elements.
    return "\t<key>" + key + "</key>\n\t" + value + "\n";
}

// An empty type or productId leaves that key out entirely. productId is a whole plist element, so
// a case can pass a wrong element type or a malformed value.
std::string device(const std::string& serial, const std::string& type, const std::string& productId = "")
{
    std::string body;
    if (!type.empty())
        body += property("ConnectionType", "<string>" + type + "</string>");
    if (!productId.empty())
        body += property("ProductID", productId);
    return element(body + property("SerialNumber", "<string>" + serial + "</string>"));
}

// Wraps the elements in a complete reply, so an empty string yields an empty but well-formed
// DeviceList array.
std::string deviceList(const std::string& elements)
{
    return kXmlHead + "<key>DeviceList</key>\n<array>\n" + elements + "</array>\n</dict>\n</plist>\n";
}

// A 16-byte header followed by a 347-byte XML payload.
TEST(UsbmuxRequest, IsTheListDevicesPacketOf363Bytes)
{
    const std::string request = usbmuxListDevicesRequest();
    ASSERT_EQ(request.size(), 363u);
    EXPECT_EQ(request.substr(0, 16), std::string("\x6B\x01\0\0\x01\0\0\0\x08\0\0\0\x01\0\0\0", 16));
    const std::string payload = request.substr(16);
    EXPECT_EQ(payload,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>ClientVersionString</key>\n"
              "\t<string>Kestrun</string>\n"
              "\t<key>MessageType</key>\n"
              "\t<string>ListDevices</string>\n"
              "\t<key>ProgName</key>\n"
              "\t<string>Kestrun</string>\n"
              "</dict>\n"
              "</plist>\n");
    // The payload uses bare line feeds on every platform, never CR LF.
    EXPECT_EQ(payload.find('\r'), std::string::npos);
}

// 0 means refused: below 16 a packet cannot even hold its header, and above 16 MiB it is too
// large; both bounds themselves are accepted.
TEST(UsbmuxPacketLength, AcceptsSixteenBytesToSixteenMebibytes)
{
    struct Case {
        std::uint32_t field;
        std::uint64_t expected;
    };
    for (const Case& c : {Case{0, 0}, Case{15, 0}, Case{16, 16}, Case{363, 363}, Case{16777216, 16777216},
                          Case{16777217, 0}, Case{0xFFFFFFFF, 0}}) {
        EXPECT_EQ(usbmuxPacketLength(header(c.field)), c.expected) << c.field;
    }
    // Fifteen bytes are too few to read the length, so the result is 0 rather than a guess.
    EXPECT_EQ(usbmuxPacketLength(header(363).substr(0, 15)), 0u) << "a header needs all 16 bytes";
    // Bytes after the header do not change the result; only the first 16 are read.
    EXPECT_EQ(usbmuxPacketLength(header(363) + "payload"), 363u);
}

// Keys lose their dashes and are upper-cased. An entry without ProductID gets id 0, and the id
// 4775 read here is what marks the Apple TV.
TEST(UsbmuxDevices, ReadsEveryDeviceOfAnXmlReply)
{
    const auto devices = parseUsbmuxDevices(deviceList(
        device("00008101-000a1b2c3d4e5f60", "USB", "<integer>4776</integer>")
        + device("a1b2c3d4e5f60718293a4b5c6d7e8f9012345678", "USB", "<integer>4775</integer>")
        + device("00008103-001122334455667A", "Network")));
    ASSERT_TRUE(devices);
    const UsbmuxDeviceMap expected = {
        {"00008101000A1B2C3D4E5F60", {"USB", 4776}},
        {"A1B2C3D4E5F60718293A4B5C6D7E8F9012345678", {"USB", 4775}},
        {"00008103001122334455667A", {"Network", 0}},
    };
    EXPECT_EQ(*devices, expected);
    EXPECT_EQ(appleDeviceKindForProductId(devices->at("A1B2C3D4E5F60718293A4B5C6D7E8F9012345678").productId),
              AppleDeviceKind::AppleTv);
}

// A DeviceList key holding an array, even an empty one, gives an empty map. A missing key, a
// non-array value, a truncated array, an empty payload or a lone bplist00 prefix gives no value.
TEST(UsbmuxDevices, TellsAnEmptyListFromAnUnreadableOne)
{
    struct Case {
        const char* name;
        std::string payload;
        std::optional<UsbmuxDeviceMap> expected;
    };
    const std::vector<Case> cases = {
        {"empty array", kXmlHead + "<key>DeviceList</key>\n\t<array/>\n</dict></plist>", UsbmuxDeviceMap()},
        {"array without devices", deviceList(""), UsbmuxDeviceMap()},
        {"no DeviceList key", kXmlHead + "<key>MessageType</key><string>Result</string></dict></plist>",
         std::nullopt},
        {"DeviceList holds a dictionary", kXmlHead + "<key>DeviceList</key><dict></dict></dict></plist>",
         std::nullopt},
        {"nothing after the key", "<key>DeviceList</key> \n\t", std::nullopt},
        {"array never closed", kXmlHead + "<key>DeviceList</key><array>" + device("00008101-000A1B2C3D4E5F60", "USB"),
         std::nullopt},
        {"empty payload", "", std::nullopt},
        {"bplist00 prefix alone", "bplist00", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseUsbmuxDevices(c.payload), c.expected) << c.name;
}

// Cable and network entries with the same normalized serial become one device. The cable entry's
// type wins, a non-zero id fills in a zero one, and a cable entry's own non-zero id is kept. A
// later network entry replaces an earlier one but keeps its id when it brings none. Lower-case
// "usb" still counts as cable.
TEST(UsbmuxDevices, MergesTheCableAndNetworkEntriesOfOneDevice)
{
    const std::string serial = "00008101-000A1B2C3D4E5F60";
    const std::string key = "00008101000A1B2C3D4E5F60";
    struct Case {
        const char* name;
        std::string elements;
        UsbmuxDevice expected;
    };
    const std::vector<Case> cases = {
        {"network with id, then cable without",
         device(serial, "Network", "<integer>4776</integer>") + device(serial, "USB"), {"USB", 4776}},
        {"cable with id 0, then network with id",
         device(serial, "USB", "<integer>0</integer>") + device(serial, "Network", "<integer>4776</integer>"),
         {"USB", 4776}},
        {"cable first keeps its type and id",
         device(serial, "usb", "<integer>4779</integer>") + device(serial, "Network", "<integer>4776</integer>"),
         {"usb", 4779}},
        {"a later network entry replaces an earlier one",
         device(serial, "Network", "<integer>4776</integer>") + device("00008101000a1b2c3d4e5f60", "Wi-Fi"),
         {"Wi-Fi", 4776}},
    };
    for (const Case& c : cases) {
        const auto devices = parseUsbmuxDevices(deviceList(c.elements));
        ASSERT_TRUE(devices) << c.name;
        ASSERT_EQ(devices->size(), 1u) << c.name;
        EXPECT_EQ(devices->at(key), c.expected) << c.name;
    }
}

// Only an integer element holding plain decimal digits from 0 to 65535 counts. Blanks inside the
// element, a sign, overflow, an empty element or another element type all give 0. Whitespace
// before the element is skipped.
TEST(UsbmuxDevices, ReadsOnlyPlainDecimalProductIds)
{
    const std::string serial = "00008101-000A1B2C3D4E5F60";
    struct Case {
        std::string value;
        std::uint32_t expected;
    };
    for (const Case& c : {Case{"<integer>4775</integer>", 4775}, Case{"<integer>65535</integer>", 65535},
                          Case{"<integer>65536</integer>", 0}, Case{"<integer>-1</integer>", 0},
                          Case{"<integer> 4776</integer>", 0}, Case{"<integer></integer>", 0},
                          Case{"<integer>99999999999999999999999</integer>", 0}, Case{"<real>4776</real>", 0},
                          Case{"<string>4776</string>", 0}, Case{"\n\t <integer>4776</integer>", 4776}}) {
        const auto devices = parseUsbmuxDevices(deviceList(device(serial, "USB", c.value)));
        ASSERT_TRUE(devices) << c.value;
        EXPECT_EQ(devices->at("00008101000A1B2C3D4E5F60").productId, c.expected) << c.value;
    }
}

// Entries with an empty serial, a serial that normalizes to nothing, or no SerialNumber key are
// dropped without failing the reply. An entry with no ConnectionType is kept with an empty type.
TEST(UsbmuxDevices, SkipsEntriesWithoutAUsableSerialAndKeepsTheOthers)
{
    const std::string good = device("00008101-000A1B2C3D4E5F60", "USB", "<integer>4776</integer>");
    const auto devices = parseUsbmuxDevices(deviceList(
        element(property("SerialNumber", "<string/>")) + element(property("SerialNumber", "<string> - -\t</string>"))
        + element(property("ConnectionType", "<string>USB</string>")) + good
        + device("00008110-00AA00BB00CC00DD", "")));
    ASSERT_TRUE(devices);
    const UsbmuxDeviceMap expected = {
        {"00008101000A1B2C3D4E5F60", {"USB", 4776}},
        {"0000811000AA00BB00CC00DD", {"", 0}},
    };
    EXPECT_EQ(*devices, expected);
}

// Text between the tags is taken byte for byte: the leading blank stays and &amp; is not turned
// into &.
TEST(UsbmuxDevices, KeepsValuesAsWrittenWithoutEntityDecoding)
{
    const auto devices = parseUsbmuxDevices(
        deviceList(element(property("ConnectionType", "<string> USB&amp;</string>")
                           + property("SerialNumber", "<string>00008101-000A1B2C3D4E5F60</string>"))));
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->at("00008101000A1B2C3D4E5F60").connectionType, " USB&amp;");
}

TEST(UsbmuxDevices, ReadsAReplyOfManyEntriesInLinearTime)
{
    // Entries without a serial make every key search fail; a search that ran
    // to the end of the payload each time would take minutes here.
    std::string elements;
    // Each filler has a Properties dictionary but no SerialNumber, so each one is a failed search.
    for (int i = 0; i < 200000; ++i)
        elements += "<key>Properties</key><dict><key>X</key><string/></dict>";
    elements += device("00008101-000A1B2C3D4E5F60", "USB");
    const auto devices = parseUsbmuxDevices(deviceList(elements));
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->size(), 1u);
}

// Drops the product ids and keeps every key, including one with an empty type; an empty map gives
// an empty map.
TEST(ConnectionTypesOf, MapsEachDeviceToItsType)
{
    const UsbmuxDeviceMap devices = {{"A", {"USB", 4776}}, {"B", {"Network", 0}}, {"C", {"", 0}}};
    const ConnectionTypeMap expected = {{"A", "USB"}, {"B", "Network"}, {"C", ""}};
    EXPECT_EQ(connectionTypesOf(devices), expected);
    EXPECT_TRUE(connectionTypesOf({}).empty());
}

// Only dashes and the blanks space, tab, CR, LF, VT and FF are removed, and only ASCII letters are
// upper-cased. Anything else, such as é or _, is kept as it is.
TEST(NormalizedUdid, DropsDashesAndBlanksAndUpperCases)
{
    EXPECT_EQ(normalizedUdid("00008101-000a1b2c3d4e5f60"), "00008101000A1B2C3D4E5F60");
    EXPECT_EQ(normalizedUdid(" \t00-ab\r\n\v\f-cd "), "00ABCD");
    EXPECT_EQ(normalizedUdid("- -\t-"), "");
    EXPECT_EQ(normalizedUdid("é_x"), "é_X") << "bytes other than ASCII letters stay";
}

// Exactly forty hex digits once dashes are removed: a 24-digit UDID, a non-hex letter or 39 digits
// all fail.
TEST(IsLegacyUdid, WantsFortyHexDigits)
{
    EXPECT_TRUE(isLegacyUdid("a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"));
    EXPECT_TRUE(isLegacyUdid("a1b2c3d4-e5f60718-293a4b5c-6d7e8f90-12345678"));
    EXPECT_FALSE(isLegacyUdid("00008101-000a1b2c3d4e5f60"));
    EXPECT_FALSE(isLegacyUdid("g1b2c3d4e5f60718293a4b5c6d7e8f9012345678"));
    EXPECT_FALSE(isLegacyUdid("a1b2c3d4e5f60718293a4b5c6d7e8f901234567"));
}

// A case-blind comparison with no trimming, so a trailing blank already fails.
TEST(IsUsbConnectionType, IsExactlyUsbInAnyCase)
{
    EXPECT_TRUE(isUsbConnectionType("USB"));
    EXPECT_TRUE(isUsbConnectionType("uSb"));
    EXPECT_FALSE(isUsbConnectionType("USB "));
    EXPECT_FALSE(isUsbConnectionType("Network"));
    EXPECT_FALSE(isUsbConnectionType(""));
}

// The kinds follow single ids rather than one range: 0x12A9, which lies between two iPhone or iPad
// ids, is Other.
TEST(AppleDeviceKind, FollowsTheUsbProductId)
{
    EXPECT_EQ(appleDeviceKindForProductId(0x12A8), AppleDeviceKind::IPhoneOrIPad);
    EXPECT_EQ(appleDeviceKindForProductId(0x12AB), AppleDeviceKind::IPhoneOrIPad);
    EXPECT_EQ(appleDeviceKindForProductId(0x12A7), AppleDeviceKind::AppleTv);
    EXPECT_EQ(appleDeviceKindForProductId(0), AppleDeviceKind::Other);
    EXPECT_EQ(appleDeviceKindForProductId(0x12A9), AppleDeviceKind::Other);
}

// Duplicates are found by normalized form while the first spelling is kept. Ids that normalize to
// nothing, such as "---" or "", are dropped.
TEST(UniqueUdids, KeepsTheFirstWrittenFormOfEachDevice)
{
    const std::vector<std::string> ids = {"00008101-000a1b2c3d4e5f60", "---", "", "00008101000A1B2C3D4E5F60",
                                          "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678", "00008101-000a1b2c3d4e5f60"};
    const std::vector<std::string> expected = {"00008101-000a1b2c3d4e5f60", "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"};
    EXPECT_EQ(uniqueUdids(ids), expected);
}

// Ids are looked up by normalized form. USB, an empty type and an id missing from the map are all
// kept; "NETWORK" and "Network" are dropped and counted. With no map at all, every id is kept and
// the count is 0.
TEST(KeepCabledDevices, DropsAndCountsNetworkOnlyDevices)
{
    const std::vector<std::string> ids = {"aa-11", "BB22", "cc33", "dd44", "ee55"};
    const ConnectionTypeMap types = {{"AA11", "USB"}, {"BB22", "NETWORK"}, {"CC33", ""}, {"EE55", "Network"}};
    const CabledDevices kept = keepCabledDevices(ids, types);
    EXPECT_EQ(kept.udids, (std::vector<std::string>{"aa-11", "cc33", "dd44"}));
    EXPECT_EQ(kept.networkCount, 2u);

    const CabledDevices unknown = keepCabledDevices(ids, std::nullopt);
    EXPECT_EQ(unknown.udids, ids);
    EXPECT_EQ(unknown.networkCount, 0u);
}

} // namespace
} // namespace kestrun
