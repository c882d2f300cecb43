/*
 * Checks how the text that go-ios prints for a device is read into DeviceInfo, and how the
 * device's kind, platform and marketing name come from it. The outputs start with the tool's
 * warning line, which the readers must skip before they find the JSON they want. Further cases
 * cover reading UDIDs from a device list and comparing OS version strings group by group. One case
 * fixes the refusal text for devices that are neither iPhone nor iPad.
 */
#include "device/device_info.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

// go-ios writes its agent notice first on every run; the runner merges it in.
const std::string kAgentNotice
    = "{\"time\":\"2026-01-01T10:00:00.000Z\",\"level\":\"WARN\",\"msg\":\"go-ios agent is not running. You might need "
      "to start it with 'ios tunnel start' for ios17+. Use ENABLE_GO_IOS_AGENT=user for userspace tunnel or "
      "ENABLE_GO_IOS_AGENT=kernel for kernel tunnel for the experimental daemon mode.\"}\n";

// Sets only the class and product type, so every predicate sees no other field.
DeviceInfo withClass(const std::string& deviceClass, const std::string& productType = "")
{
    DeviceInfo info;
    info.deviceClass = deviceClass;
    info.productType = productType;
    return info;
}

// Escaped quotes in the name are decoded, and UniqueChipID, a JSON number, is written as uppercase
// hexadecimal with 0x.
TEST(ParseDeviceInfo, ReadsTheFieldsOfIosInfo)
{
    const std::string output = kAgentNotice
        + "{\"BasebandVersion\":\"1.50.02\",\"BuildVersion\":\"21F90\",\"DeviceClass\":\"iPhone\",\"DeviceColor\":\"1\","
          "\"DeviceName\":\"Иван \\\"Рабочий\\\"\",\"HardwareModel\":\"D73AP\",\"ProductType\":\"iPhone15,2\","
          "\"ProductVersion\":\"17.5.1\",\"UniqueChipID\":6633012406722606,"
          "\"UniqueDeviceID\":\"00008120-00179DA23C78A01E\",\"WiFiAddress\":\"aa:bb:cc:dd:ee:ff\"}\n";
    const DeviceInfo info = parseDeviceInfo(output);
    EXPECT_EQ(info.udid, "00008120-00179DA23C78A01E");
    // For instance, 255 becomes "0xFF" in the next test.
    EXPECT_EQ(info.chipId, "0x1790B08C4B202E");
    EXPECT_EQ(info.name, "Иван \"Рабочий\"");
    EXPECT_EQ(info.productType, "iPhone15,2");
    EXPECT_EQ(info.osVersion, "17.5.1");
    EXPECT_EQ(info.deviceClass, "iPhone");
    EXPECT_EQ(info.marketingName(), "iPhone 14 Pro");
}

// A chip ID of zero or less is left empty, as is an empty DeviceName, and text with no JSON gives
// a default DeviceInfo.
TEST(ParseDeviceInfo, LeavesMissingFieldsEmpty)
{
    DeviceInfo expected;
    expected.deviceClass = "iPad";
    expected.chipId = "0xFF";
    EXPECT_EQ(parseDeviceInfo("{\"DeviceClass\":\"iPad\",\"UniqueChipID\":255}"), expected);
    expected.chipId.clear();
    EXPECT_EQ(parseDeviceInfo("{\"DeviceClass\":\"iPad\",\"UniqueChipID\":0}"), expected);
    EXPECT_EQ(parseDeviceInfo("{\"DeviceClass\":\"iPad\",\"UniqueChipID\":-5}"), expected);
    EXPECT_EQ(parseDeviceInfo("{\"DeviceClass\":\"iPad\",\"DeviceName\":\"\"}"), expected);
    EXPECT_EQ(parseDeviceInfo("no device here"), DeviceInfo());
    EXPECT_EQ(parseDeviceInfo(""), DeviceInfo());
}

// The class is compared ignoring case but otherwise exactly, so a trailing space matches nothing.
// An Apple TV is also known by its product type in any case. Anything that is not an iPad or Apple
// TV reports "iOS", including an iPod and an empty class.
TEST(DeviceInfo, TellsTheKindOfDevice)
{
    struct Case {
        DeviceInfo info;
        bool iPhone;
        bool iPad;
        bool appleTv;
        const char* platform;
    };
    const std::vector<Case> cases = {
        {withClass("iPhone"), true, false, false, "iOS"},
        {withClass("IPHONE"), true, false, false, "iOS"},
        {withClass("iPad"), false, true, false, "iPadOS"},
        {withClass("AppleTV"), false, false, true, "tvOS"},
        {withClass("APPLETV"), false, false, true, "tvOS"},
        {withClass("", "AppleTV11,1"), false, false, true, "tvOS"},
        {withClass("", "appletv6,2"), false, false, true, "tvOS"},
        {withClass("iPod"), false, false, false, "iOS"},
        {withClass(""), false, false, false, "iOS"},
        {withClass("iPhone "), false, false, false, "iOS"},
    };
    for (const Case& c : cases) {
        const std::string name = c.info.deviceClass + "/" + c.info.productType;
        EXPECT_EQ(c.info.isIPhone(), c.iPhone) << name;
        EXPECT_EQ(c.info.isIPad(), c.iPad) << name;
        EXPECT_EQ(c.info.isAppleTV(), c.appleTv) << name;
        EXPECT_EQ(c.info.platformName(), c.platform) << name;
    }
}

TEST(DeviceInfo, NamesEveryModelOfTheTable)
{
    const std::vector<std::pair<const char*, const char*>> table = {
        {"iPhone14,7", "iPhone 14"},
        {"iPhone14,8", "iPhone 14 Plus"},
        {"iPhone15,2", "iPhone 14 Pro"},
        {"iPhone15,3", "iPhone 14 Pro Max"},
        {"iPhone15,4", "iPhone 15"},
        {"iPhone15,5", "iPhone 15 Plus"},
        {"iPhone16,1", "iPhone 15 Pro"},
        {"iPhone16,2", "iPhone 15 Pro Max"},
        {"iPhone17,1", "iPhone 16 Pro"},
        {"iPhone17,2", "iPhone 16 Pro Max"},
        {"iPhone17,3", "iPhone 16"},
        {"iPhone17,4", "iPhone 16 Plus"},
        {"iPhone14,6", "iPhone SE (3-го поколения)"},
        {"iPhone12,8", "iPhone SE (2-го поколения)"},
        {"iPad11,6", "iPad (8-го поколения)"},
        {"iPad11,7", "iPad (8-го поколения)"},
        {"iPad12,1", "iPad (9-го поколения)"},
        {"iPad12,2", "iPad (9-го поколения)"},
        {"iPad13,18", "iPad (10-го поколения)"},
        {"iPad13,19", "iPad (10-го поколения)"},
        {"iPad11,3", "iPad Air (3-го поколения)"},
        {"iPad11,4", "iPad Air (3-го поколения)"},
        {"iPad13,1", "iPad Air (4-го поколения)"},
        {"iPad13,2", "iPad Air (4-го поколения)"},
        {"iPad13,16", "iPad Air (5-го поколения)"},
        {"iPad13,17", "iPad Air (5-го поколения)"},
        {"iPad11,1", "iPad mini (5-го поколения)"},
        {"iPad11,2", "iPad mini (5-го поколения)"},
        {"iPad14,1", "iPad mini (6-го поколения)"},
        {"iPad14,2", "iPad mini (6-го поколения)"},
        {"iPad14,3", "iPad Pro 11\u2033 (4-го поколения)"},
        {"iPad14,4", "iPad Pro 11\u2033 (4-го поколения)"},
        {"iPad14,5", "iPad Pro 12,9\u2033 (6-го поколения)"},
        {"iPad14,6", "iPad Pro 12,9\u2033 (6-го поколения)"},
        {"AppleTV5,3", "Apple TV HD"},
        {"AppleTV6,2", "Apple TV 4K"},
        {"AppleTV11,1", "Apple TV 4K (2-го поколения)"},
        {"AppleTV14,1", "Apple TV 4K (3-го поколения)"},
    };
    // Pins the entry count so that losing a row of the list fails here.
    ASSERT_EQ(table.size(), 38u);
    for (const auto& [productType, name] : table)
        EXPECT_EQ(withClass("", productType).marketingName(), name) << productType;
    // An unknown or wrongly cased product type comes back as written, and an empty one gives an
    // empty name.
    EXPECT_EQ(withClass("", "iphone17,1").marketingName(), "iphone17,1") << "the table is case-sensitive";
    EXPECT_EQ(withClass("", "iPhone18,1").marketingName(), "iPhone18,1");
    EXPECT_EQ(withClass("").marketingName(), "");
}

// Empty UDIDs are dropped while duplicates and order are kept. A missing closing bracket or a
// value that is not an array yields nothing.
TEST(ParseDeviceList, ReadsTheUdidsOfIosList)
{
    EXPECT_EQ(parseDeviceList(kAgentNotice + "{\"deviceList\":[\"00008101-000A1B2C3D4E5F60\","
                                             "\"a1b2c3d4e5f60718293a4b5c6d7e8f9012345678\"]}\n"),
              (std::vector<std::string>{"00008101-000A1B2C3D4E5F60", "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"}));
    EXPECT_EQ(parseDeviceList("{\"deviceList\":[\"A\",\"\",\"A\",\"B\"]}"), (std::vector<std::string>{"A", "A", "B"}));
    EXPECT_TRUE(parseDeviceList("{\"deviceList\":[]}").empty());
    EXPECT_TRUE(parseDeviceList(kAgentNotice).empty());
    EXPECT_TRUE(parseDeviceList("{\"deviceList\":[\"A\"").empty()) << "no closing bracket";
    EXPECT_TRUE(parseDeviceList("{\"deviceList\":\"A\"}").empty()) << "no array";
    // The list ends at the first ']', so the string "B, whose closing quote lies past the bracket,
    // is lost.
    EXPECT_EQ(parseDeviceList("{\"deviceList\":[\"A\",\"B]}"), (std::vector<std::string>{"A"}))
        << "a quote past the bracket ends the list";
}

// The result is 1, 0 or -1, or nullopt when either side is malformed. Missing groups count as
// zero, so "18" equals "18.0", and leading zeros are ignored. At most four groups of up to six
// digits are allowed. An empty group, a letter, a sign, a comma or empty text is refused.
TEST(CompareOsVersions, ComparesGroupByGroup)
{
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> expected;
    };
    for (const Case& c : {
             Case{"17.5", "17.4.1", 1},
             Case{"18", "18.0", 0},
             Case{"9.3", "10", -1},
             Case{"1.2.3.4", "1.2.3.4", 0},
             Case{"17.0.0.1", "17", 1},
             Case{"000017.5", "17.05", 0},
             Case{"999999", "1", 1},
             Case{"17.5 beta", "17", std::nullopt},
             Case{"1.2.3.4.5", "1", std::nullopt},
             Case{"1234567", "1", std::nullopt},
             Case{"17.", "17", std::nullopt},
             Case{".17", "17", std::nullopt},
             Case{"17..1", "17", std::nullopt},
             Case{"v17", "17", std::nullopt},
             Case{"17", "", std::nullopt},
             Case{"", "", std::nullopt},
             Case{"17,5", "17", std::nullopt},
             Case{"-1", "1", std::nullopt},
         }) {
        EXPECT_EQ(compareOsVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(UnsupportedDeviceMessage, IsTheFixedRefusal)
{
    // The text is compared whole, so any change to the wording fails here.
    EXPECT_EQ(unsupportedDeviceMessage(withClass("iPod")),
              "Подключено устройство Apple, но это не iPhone и не iPad. «Кеструн» ставит приложения только на "
              "iPhone и iPad.");
}

} // namespace
} // namespace kestrun
