// The bplist00 reader behind parseUsbmuxDevices: files written by the real
// plistutil, and hand-built files that break one rule at a time.

#include "device/usbmux.h"
#include "platform/tool_locator.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrun {
namespace {

// The fixture folder path is supplied to the build through the KESTRUN_DEVICE_FIXTURES definition.
const std::string kFixtures = KESTRUN_DEVICE_FIXTURES;
// This is the parser's form of the serial: dashes are dropped and hex letters upper-cased, as the
// hand-built base's "00008101-000A1B2C3D4E5F60" shows.
const std::string kIphone = "00008101000A1B2C3D4E5F60";

std::string fixture(const std::string& name) { return test::readFileBytes(kFixtures + "/" + name); }

// Each fixture pairs NAME.bplist with its NAME.xml source. An expected value of nullopt means the
// parser must refuse the file, and expectedFromXml, when set, overrides the expectation for the
// XML reading only.
struct FixtureCase {
    const char* name;
    std::optional<UsbmuxDeviceMap> expected;
    // Where the XML source reads differently from its binary form.
    std::optional<std::optional<UsbmuxDeviceMap>> expectedFromXml = std::nullopt;
};

std::vector<FixtureCase> fixtureCases()
{
    UsbmuxDeviceMap many;
    for (int i = 0; i < 20; ++i) {
        char serial[40];
        // The serial is the prefix plus a three-digit zero-padded index: i = 7 gives
        // "000081010000000000000007", 24 characters like a real serial.
        std::snprintf(serial, sizeof serial, "000081010000000000000%03d", i);
        many.emplace(serial, UsbmuxDevice{"USB", 4776});
    }
    return {
        {"one_usb_iphone", UsbmuxDeviceMap{{kIphone, {"USB", 4776}}}},
        {"empty_device_list", UsbmuxDeviceMap{}},
        {"network_then_usb", UsbmuxDeviceMap{{kIphone, {"USB", 4776}}}},
        {"usb_then_network", UsbmuxDeviceMap{{kIphone, {"USB", 4776}}}},
        {"several_devices", UsbmuxDeviceMap{{kIphone, {"USB", 4776}},
                                            {"A1B2C3D4E5F60718293A4B5C6D7E8F9012345678", {"USB", 4775}},
                                            {"00008103001122334455667A", {"Network", 0}},
                                            {"0000811000AA00BB00CC00DD", {"", 4779}}}},
        // plistutil writes text beyond ASCII as UTF-16: U+00DC becomes the
        // single byte 0xDC, a Cyrillic serial cannot be read, and the
        // Cyrillic top-level key is passed over.
        {"non_latin_strings", UsbmuxDeviceMap{{kIphone, {"\xDCnknown", 4776}}},
         UsbmuxDeviceMap{{kIphone, {"Ünknown", 4776}}, {"00008120ЖЖ0011223344", {"USB", 4776}}}},
        {"many_devices", many},
        {"product_id_forms", UsbmuxDeviceMap{{"0000810100000000000000A1", {"USB", 255}},
                                             {"0000810100000000000000A2", {"USB", 4776}},
                                             {"0000810100000000000000A3", {"USB", 0}},
                                             {"0000810100000000000000A4", {"USB", 0}},
                                             {"0000810100000000000000A5", {"USB", 0}},
                                             {"0000810100000000000000A6", {"USB", 0}},
                                             {"0000810100000000000000A7", {"USB", 0}}}},
        {"device_list_not_first", UsbmuxDeviceMap{{kIphone, {"USB", 4776}}}},
        {"top_is_array", std::nullopt},
        {"device_list_is_dictionary", std::nullopt},
        {"odd_elements", UsbmuxDeviceMap{{kIphone, {"USB", 4776}}}},
    };
}

TEST(BinaryPlistFixtures, ReadAsTheirXmlSourcesSay)
{
    // Every case is read twice: once as the binary file, which must carry the bplist00 magic, and
    // once as its XML source, which must give the same map unless expectedFromXml says otherwise.
    for (const FixtureCase& c : fixtureCases()) {
        const std::string binary = fixture(std::string(c.name) + ".bplist");
        ASSERT_TRUE(binary.starts_with("bplist00")) << c.name;
        EXPECT_EQ(parseUsbmuxDevices(binary), c.expected) << c.name;
        const std::string xml = fixture(std::string(c.name) + ".xml");
        ASSERT_FALSE(xml.empty()) << c.name;
        EXPECT_EQ(parseUsbmuxDevices(xml), c.expectedFromXml.value_or(c.expected)) << c.name << ".xml";
    }
}

// Regenerates each binary fixture from its XML with plistutil and compares the two byte for byte,
// so the fixtures are real writer output; skipped on Windows and where plistutil is absent.
TEST(BinaryPlistFixtures, AreWhatPlistutilWrites)
{
#ifdef _WIN32
    GTEST_SKIP() << "plistutil is a Linux tool";
#else
    const std::string plistutil = locateTool("plistutil");
    if (plistutil.empty())
        GTEST_SKIP() << "plistutil is not installed (Debian libplist-utils)";
    test::TempDir temp;
    for (const FixtureCase& c : fixtureCases()) {
        const std::string out = temp.file(std::string(c.name) + ".bplist");
        const test::ChildResult run = test::runChild(
            plistutil, {"-i", kFixtures + "/" + c.name + ".xml", "-o", out, "-f", "bin"});
        ASSERT_EQ(run.exitCode, 0) << c.name;
        EXPECT_EQ(test::readFileBytes(out), fixture(std::string(c.name) + ".bplist")) << c.name;
    }
#endif
}

// The densest realistic file must still be accepted, so the parser's work limit has to leave room
// for three thousand devices.
TEST(BinaryPlistFixtures, ThreeThousandDevicesFromPlistutilFitTheWorkBudget)
{
#ifdef _WIN32
    GTEST_SKIP() << "plistutil is a Linux tool";
#else
    const std::string plistutil = locateTool("plistutil");
    if (plistutil.empty())
        GTEST_SKIP() << "plistutil is not installed (Debian libplist-utils)";
    // plistutil shares equal strings between entries, so its files are the
    // densest a real writer makes.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>DeviceList</key><array>";
    for (int i = 0; i < 3000; ++i) {
        char serial[40];
        // %016X gives sixteen upper-case hex digits, so i = 255 becomes
        // "00008101-00000000000000FF" and every serial stays distinct.
        std::snprintf(serial, sizeof serial, "00008101-%016X", i);
        xml += "<dict><key>DeviceID</key><integer>" + std::to_string(i)
            + "</integer><key>MessageType</key><string>Attached</string><key>Properties</key><dict>"
              "<key>ConnectionSpeed</key><integer>480000000</integer><key>ConnectionType</key><string>USB</string>"
              "<key>DeviceID</key><integer>"
            + std::to_string(i)
            + "</integer><key>ProductID</key><integer>4776</integer><key>SerialNumber</key><string>" + serial
            + "</string></dict></dict>";
    }
    xml += "</array></dict></plist>\n";
    test::TempDir temp;
    ASSERT_TRUE(test::writeFileBytes(temp.file("list.xml"), xml));
    ASSERT_EQ(test::runChild(plistutil, {"-i", temp.file("list.xml"), "-o", temp.file("list.bplist"), "-f", "bin"})
                  .exitCode,
              0);
    const auto devices = parseUsbmuxDevices(test::readFileBytes(temp.file("list.bplist")));
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->size(), 3000u);
    // Reading the XML text directly must give the same map as reading the binary.
    EXPECT_EQ(parseUsbmuxDevices(xml), devices);
#endif
}

// Hand-built files: object i is objects[i], references are one byte.
std::string marker(unsigned type, std::uint64_t count)
{
    if (count < 15)
        return std::string(1, static_cast<char>((type << 4) | count));
    std::string out(1, static_cast<char>((type << 4) | 0x0F));
    // The width is the smallest of 1, 2, 4 or 8 bytes that holds the count.
    const int width = count < 0x100 ? 1 : count < 0x10000 ? 2 : count < 0x100000000ULL ? 4 : 8;
    out += static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
    for (int i = width - 1; i >= 0; --i)
        out += static_cast<char>((count >> (8 * i)) & 0xFF);
    return out;
}

std::string ascii(const std::string& text) { return marker(0x5, text.size()) + text; }

// Type 6 counts UTF-16 units, each written as two big-endian bytes.
std::string utf16(const std::u16string& text)
{
    std::string out = marker(0x6, text.size());
    for (char16_t unit : text) {
        out += static_cast<char>(unit >> 8);
        out += static_cast<char>(unit & 0xFF);
    }
    return out;
}

// Writes one byte per reference, matching the reference size of 1 that assemble puts in the
// trailer.
std::string refs(const std::vector<int>& indices)
{
    std::string out;
    for (int index : indices)
        out += static_cast<char>(index);
    return out;
}

// Dictionary layout: all key references first, then all value references in the same order.
std::string dict(const std::vector<int>& keys, const std::vector<int>& values)
{
    return marker(0xD, keys.size()) + refs(keys) + refs(values);
}

std::string arr(const std::vector<int>& items) { return marker(0xA, items.size()) + refs(items); }

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out += static_cast<char>(value);
    return out;
}

void putBigEndian(std::string& file, std::size_t at, std::uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        file[at++] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Lays out the magic, the objects in order, an offset table and a 32-byte trailer. The trailer
// holds the offset size at byte 6 and the reference size at byte 7, then the object count, top
// index and table position as 8-byte big-endian values.
std::string assemble(const std::vector<std::string>& objects, std::uint64_t top = 0)
{
    std::string file = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(file.size());
        file += object;
    }
    const std::uint64_t table = file.size();
    // The offset width follows the table position: a table at byte 300 needs 2-byte offsets, and
    // the million-entry file below needs 4.
    const int offsetSize = table < 0x100 ? 1 : table < 0x10000 ? 2 : 4;
    for (std::uint64_t offset : offsets) {
        file.append(static_cast<std::size_t>(offsetSize), '\0');
        putBigEndian(file, file.size() - static_cast<std::size_t>(offsetSize), offset, offsetSize);
    }
    file.append(32, '\0');
    const std::size_t trailer = file.size() - 32;
    file[trailer + 6] = static_cast<char>(offsetSize);
    file[trailer + 7] = 1;
    putBigEndian(file, trailer + 8, objects.size(), 8);
    putBigEndian(file, trailer + 16, top, 8);
    putBigEndian(file, trailer + 24, table, 8);
    return file;
}

// These are indices into iphoneObjects; kSpare is 12, one past the base list, so with() appends a
// case's extra object there.
enum Object {
    kTop,
    kDeviceListKey,
    kList,
    kElement,
    kPropertiesKey,
    kProperties,
    kSerialKey,
    kTypeKey,
    kSerial,
    kUsb,
    kProductKey,
    kProduct,
    kSpare, // free for a case's own object
};

// A list of one USB iPhone, product id 4776; a case replaces what it breaks.
std::vector<std::string> iphoneObjects()
{
    // kProduct is a two-byte integer object, 0x12A8 = 4776.
    return {
        dict({kDeviceListKey}, {kList}),
        ascii("DeviceList"),
        arr({kElement}),
        dict({kPropertiesKey}, {kProperties}),
        ascii("Properties"),
        dict({kSerialKey, kTypeKey, kProductKey}, {kSerial, kUsb, kProduct}),
        ascii("SerialNumber"),
        ascii("ConnectionType"),
        ascii("00008101-000A1B2C3D4E5F60"),
        ascii("USB"),
        ascii("ProductID"),
        bytes({0x11, 0x12, 0xA8}),
    };
}

// Replaces object which, first growing the list when the index lies past its end.
std::vector<std::string> with(std::vector<std::string> objects, Object which, std::string replacement)
{
    if (static_cast<std::size_t>(which) >= objects.size())
        objects.resize(static_cast<std::size_t>(which) + 1);
    objects[static_cast<std::size_t>(which)] = std::move(replacement);
    return objects;
}

// The three outcomes: the base iPhone, a readable list with no device, and a refused file.
const std::optional<UsbmuxDeviceMap> kTheIphone = UsbmuxDeviceMap{{kIphone, {"USB", 4776}}};
const std::optional<UsbmuxDeviceMap> kNoDevice = UsbmuxDeviceMap{};
const std::optional<UsbmuxDeviceMap> kNoMap = std::nullopt;

// Trailer fields, counted from the end of the file.
enum TrailerField { kOffsetSize = 26, kReferenceSize = 25, kObjectCount = 24, kTopObject = 16, kTablePosition = 8 };

// Fields are counted back from the end. The trailer starts 32 bytes before the end, so the offset
// size is at 26, the reference size at 25, the count at 24, the top index at 16 and the table
// position at 8. The two size fields are single bytes and the rest are 8 bytes.
std::string withTrailer(std::string file, TrailerField field, std::uint64_t value)
{
    const std::size_t at = file.size() - static_cast<std::size_t>(field);
    if (field == kOffsetSize || field == kReferenceSize)
        file[at] = static_cast<char>(value);
    else
        putBigEndian(file, at, value, 8);
    return file;
}

// Reads the trailer's last eight bytes as a big-endian table position.
std::uint64_t tablePosition(const std::string& file)
{
    std::uint64_t value = 0;
    for (std::size_t i = file.size() - 8; i < file.size(); ++i)
        value = (value << 8) | static_cast<unsigned char>(file[i]);
    return value;
}

TEST(BinaryPlist, TheHandBuiltBaseIsReadable)
{
    EXPECT_EQ(parseUsbmuxDevices(assemble(iphoneObjects())), kTheIphone);
}

TEST(BinaryPlist, RefusesBrokenHeadersAndTrailers)
{
    const std::string base = assemble(iphoneObjects());
    const std::uint64_t size = base.size();
    struct Case {
        const char* name;
        std::string file;
    };
    // Each case breaks one rule in the header, the trailer or the top-level layout, and each must
    // make the parser refuse the whole file rather than return an empty map. For example, 39 bytes
    // is one short of the magic plus a trailer.
    const std::vector<Case> cases = {
        {"39 bytes", "bplist00" + std::string(31, '\0')},
        {"40 bytes, reference size 0", withTrailer("bplist00" + std::string(32, '\0'), kReferenceSize, 0)},
        {"offset size 9", withTrailer(base, kOffsetSize, 9)},
        {"offset size 0", withTrailer(base, kOffsetSize, 0)},
        {"reference size 0", withTrailer(base, kReferenceSize, 0)},
        {"object count 0", withTrailer(base, kObjectCount, 0)},
        {"object count beyond the file", withTrailer(base, kObjectCount, size)},
        {"top index equal to the count", withTrailer(base, kTopObject, iphoneObjects().size())},
        {"table position 7", withTrailer(base, kTablePosition, 7)},
        {"table position inside the trailer", withTrailer(base, kTablePosition, size - 31)},
        {"table too short for the count", withTrailer(base, kObjectCount, iphoneObjects().size() + 1)},
        {"wrong magic", "bplist01" + base.substr(8)},
        {"top is an array", withTrailer(base, kTopObject, kList)},
        {"top is an empty dictionary", assemble(with(iphoneObjects(), kTop, marker(0xD, 0)))},
        {"no DeviceList key", assemble(with(iphoneObjects(), kDeviceListKey, ascii("Devicelist")))},
        {"DeviceList holds a dictionary", assemble(with(iphoneObjects(), kTop, dict({kDeviceListKey}, {kElement})))},
        {"DeviceList array claims 2^62 elements",
         assemble(with(iphoneObjects(), kList, marker(0xA, std::uint64_t{1} << 62) + refs({kElement})))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseUsbmuxDevices(c.file), kNoMap) << c.name;
}

TEST(BinaryPlist, ObjectOffsetsMustLieBetweenHeaderAndTable)
{
    std::string file = assemble(iphoneObjects());
    // The offset table starts at this position and holds one byte per object, so object kSerial's
    // entry sits kSerial bytes in.
    const std::uint64_t table = tablePosition(file);
    const std::size_t serialEntry = static_cast<std::size_t>(table) + kSerial; // one-byte offsets
    std::string early = file;
    // A serial offset pointing into the magic, or at the table itself, loses that device only: the
    // file is still read and yields an empty map.
    early[serialEntry] = 7;
    EXPECT_EQ(parseUsbmuxDevices(early), kNoDevice) << "offset 7 lies in the magic";
    std::string atTable = file;
    atTable[serialEntry] = static_cast<char>(table);
    EXPECT_EQ(parseUsbmuxDevices(atTable), kNoDevice) << "an offset equal to the table position";
}

TEST(BinaryPlist, ReadsKeysInEveryStringFormAndPassesOverOthers)
{
    struct Case {
        const char* name;
        std::vector<std::string> objects;
        std::optional<UsbmuxDeviceMap> expected;
    };
    // Keys are matched in ASCII or UTF-16 form. Keys of other types, or with units above U+00FF,
    // are passed over. So are elements and Properties of the wrong type, a list that refers to
    // itself, and a serial made only of blanks and dashes. A UTF-16 é survives as the single byte
    // 0xE9 and is not upper-cased. A missing or non-string ConnectionType reads as "".
    const std::vector<Case> cases = {
        {"integer key before DeviceList",
         with(iphoneObjects(), kTop, dict({kProduct, kDeviceListKey}, {kUsb, kList})), kTheIphone},
        {"DeviceList written in UTF-16", with(iphoneObjects(), kDeviceListKey, utf16(u"DeviceList")), kTheIphone},
        {"key above U+00FF before DeviceList",
         with(with(iphoneObjects(), kSpare, utf16(u"DeviceЖ")), kTop, dict({kSpare, kDeviceListKey}, {kUsb, kList})),
         kTheIphone},
        {"SerialNumber in UTF-16 with Latin-1 letters",
         with(iphoneObjects(), kSerial, utf16(u"00008101-000a1b2c3d4e5f60\u00e9")),
         UsbmuxDeviceMap{{kIphone + "\xE9", {"USB", 4776}}}},
        {"empty DeviceList", with(iphoneObjects(), kList, arr({})), kNoDevice},
        {"element that is a string, then a device",
         with(iphoneObjects(), kList, arr({kUsb, kElement})), kTheIphone},
        {"Properties that is an array, then a device",
         with(with(iphoneObjects(), kSpare, dict({kPropertiesKey}, {kList})), kList, arr({kSpare, kElement})),
         kTheIphone},
        {"element that refers to the list itself",
         with(iphoneObjects(), kList, arr({kList, kTop, kElement})), kTheIphone},
        {"empty Properties", with(iphoneObjects(), kProperties, marker(0xD, 0)), kNoDevice},
        {"serial of blanks and dashes", with(iphoneObjects(), kSerial, ascii("- -\t")), kNoDevice},
        {"no ConnectionType",
         with(iphoneObjects(), kProperties, dict({kSerialKey, kProductKey}, {kSerial, kProduct})),
         UsbmuxDeviceMap{{kIphone, {"", 4776}}}},
        {"ConnectionType that is an integer",
         with(iphoneObjects(), kProperties, dict({kSerialKey, kTypeKey}, {kSerial, kProduct})),
         UsbmuxDeviceMap{{kIphone, {"", 0}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseUsbmuxDevices(assemble(c.objects)), c.expected) << c.name;
}

TEST(BinaryPlist, ReadsExtendedCountsOfOneToEightBytesOnly)
{
    // 0xDF, 0x10, 20: a dictionary of 20 entries whose references follow
    // the count byte; unknown keys are passed over.
    std::vector<int> keys(17, kUsb);
    std::vector<int> values(17, kUsb);
    keys.insert(keys.end(), {kSerialKey, kTypeKey, kProductKey});
    values.insert(values.end(), {kSerial, kUsb, kProduct});
    // 0xDF, then 0x10 and 20: a dictionary whose count, 20, is held in a one-byte integer.
    const std::string twenty = bytes({0xDF, 0x10, 20}) + refs(keys) + refs(values);
    EXPECT_EQ(parseUsbmuxDevices(assemble(with(iphoneObjects(), kProperties, twenty))), kTheIphone);

    // 0x14 asks for a 16-byte count, which the reader does not accept, so that element yields no
    // device.
    const std::string sixteenByteCount = bytes({0xDF, 0x14}) + std::string(15, '\0') + bytes({3}) + refs(keys);
    EXPECT_EQ(parseUsbmuxDevices(assemble(with(iphoneObjects(), kProperties, sixteenByteCount))), kNoDevice);

    // An 8-byte count of 0x7FFFFFFFFFFFFFFF lies far beyond the file and is refused the same way.
    const std::string hugeCount = bytes({0xDF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) + refs(keys);
    EXPECT_EQ(parseUsbmuxDevices(assemble(with(iphoneObjects(), kProperties, hugeCount))), kNoDevice);
}

TEST(BinaryPlist, StringsMustEndBeforeTheOffsetTable)
{
    // The serial is moved to the last object, right before the table.
    auto file = [](const std::string& serial) {
        return assemble(with(with(iphoneObjects(), kProperties, dict({kSerialKey, kTypeKey}, {kProduct, kUsb})),
                             kProduct, serial));
    };
    const std::string serial = "00008101-000A1B2C3D4E5F60";
    const std::u16string wideSerial = u"00008101-000A1B2C3D4E5F60";
    const std::optional<UsbmuxDeviceMap> found = UsbmuxDeviceMap{{kIphone, {"USB", 0}}};
    EXPECT_EQ(parseUsbmuxDevices(file(ascii(serial))), found);
    // A length one unit too long runs the string into the table, so the device is dropped.
    EXPECT_EQ(parseUsbmuxDevices(file(marker(0x5, serial.size() + 1) + serial)), kNoDevice);
    EXPECT_EQ(parseUsbmuxDevices(file(utf16(wideSerial))), found);
    // substr(3) strips the three-byte marker utf16 wrote for 25 units (0x6F 0x10 0x19), leaving
    // those units under a claimed count of 26.
    EXPECT_EQ(parseUsbmuxDevices(file(marker(0x6, wideSerial.size() + 1) + utf16(wideSerial).substr(3))), kNoDevice);
    // The byte length is twice the unit count: 2^40 units is huge, and (2^63 + 1) units doubled
    // wraps to 2 bytes in 64-bit arithmetic. Every one of these must still yield no device.
    for (std::uint64_t count : {std::uint64_t{1} << 40, (std::uint64_t{1} << 63) + 1, ~std::uint64_t{0}})
        EXPECT_EQ(parseUsbmuxDevices(file(marker(0x6, count) + utf16(wideSerial).substr(3))), kNoDevice) << count;
    EXPECT_EQ(parseUsbmuxDevices(file(utf16(u"0000\u0416"))), kNoDevice)
        << "a unit above U+00FF makes the serial unreadable";
}

TEST(BinaryPlist, ReadsProductIdsOfOneToEightBytesUpTo65535)
{
    struct Case {
        const char* name;
        std::string object;
        std::uint32_t expected;
    };
    // Integer objects of 1, 2, 4 or 8 bytes are read. A value above 65535, the 8-byte all-ones
    // value (-1 as signed), a 16-byte integer, a real, a string or bytes cut off by the table all
    // give product id 0, while the device is still listed.
    const std::vector<Case> cases = {
        {"1 byte", bytes({0x10, 0xFF}), 255},
        {"2 bytes 12 A8", bytes({0x11, 0x12, 0xA8}), 4776},
        {"4 bytes 00 00 12 A8", bytes({0x12, 0, 0, 0x12, 0xA8}), 4776},
        {"4 bytes 65536", bytes({0x12, 0, 1, 0, 0}), 0},
        {"8 bytes 4775", bytes({0x13, 0, 0, 0, 0, 0, 0, 0x12, 0xA7}), 4775},
        {"8 bytes -1", bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0},
        {"16 bytes", bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0xA8}), 0},
        {"real", bytes({0x23, 0x40, 0xB2, 0xA8, 0, 0, 0, 0, 0}), 0},
        {"string", ascii("4776"), 0},
        {"value bytes run into the table", bytes({0x13, 0x12}), 0},
    };
    for (const Case& c : cases) {
        // with() puts each case's object in kProduct's place.
        const auto devices = parseUsbmuxDevices(assemble(with(iphoneObjects(), kProduct, c.object)));
        ASSERT_TRUE(devices) << c.name;
        EXPECT_EQ(devices->at(kIphone).productId, c.expected) << c.name;
    }
}

TEST(BinaryPlist, TheLastOfARepeatedKeyDecides)
{
    // Builds Properties that hold SerialNumber twice; the last one decides.
    auto properties = [](int secondSerial) {
        return dict({kSerialKey, kTypeKey, kSerialKey}, {kSerial, kUsb, secondSerial});
    };
    // The lower-case second serial replaces the first and comes back upper-cased.
    EXPECT_EQ(parseUsbmuxDevices(assemble(with(with(iphoneObjects(), kSpare, ascii("a1b2c3d4e5f60718293a4b5c6d7e8f9012345678")),
                                               kProperties, properties(kSpare)))),
              (UsbmuxDeviceMap{{"A1B2C3D4E5F60718293A4B5C6D7E8F9012345678", {"USB", 0}}}));
    EXPECT_EQ(parseUsbmuxDevices(assemble(with(iphoneObjects(), kProperties, properties(kProduct)))), kNoDevice)
        << "a second serial that is an integer clears the first";
}

TEST(BinaryPlist, MergesTheNetworkAndCableEntriesOfOneDevice)
{
    // The list holds a network entry for the same serial ahead of the cable one. The merged device
    // keeps the USB type from the cable and the product id 4776 that only the network entry has.
    std::vector<std::string> objects = iphoneObjects();
    objects.push_back(ascii("Network")); // kSpare
    objects.push_back(dict({kSerialKey, kTypeKey, kProductKey}, {kSerial, kSpare, kProduct})); // 13
    // Object 14 wraps object 13 under Properties, forming a list element like kElement.
    objects.push_back(dict({kPropertiesKey}, {13})); // 14: the network element
    objects[kProperties] = dict({kSerialKey, kTypeKey}, {kSerial, kUsb}); // the cable, no product id
    objects[kList] = arr({14, kElement});
    EXPECT_EQ(parseUsbmuxDevices(assemble(objects)), kTheIphone);
}

TEST(BinaryPlist, RefusesWorkOutOfAllProportionToThePayload)
{
    // A million references to one element whose Properties dictionary has a
    // million keys: read naively, 10^12 key comparisons.
    const int keyCount = 1000000;
    // A Properties dictionary with a million keys, all but the last pointing at "USB", with the
    // only SerialNumber last.
    std::string properties = marker(0xD, keyCount);
    properties.append(keyCount - 1, static_cast<char>(kUsb));
    properties += static_cast<char>(kSerialKey);
    properties.append(keyCount - 1, static_cast<char>(kUsb));
    properties += static_cast<char>(kSerial);
    // A list that names the same element a million times; its marker is 0xAF 0x12 followed by a
    // four-byte count.
    const std::string list = marker(0xA, 1000000) + std::string(1000000, static_cast<char>(kElement));
    const auto started = test::threadTime();
    const auto devices = parseUsbmuxDevices(assemble(with(with(iphoneObjects(), kProperties, properties), kList, list)));
    // The parser must give up and refuse the file, and must do so within twenty seconds of this
    // thread's time.
    EXPECT_FALSE(devices);
    EXPECT_LT(test::threadTime() - started, std::chrono::seconds(20));
}

} // namespace
} // namespace kestrun
