#include "tools/inspector/property_list_shape.h"

#include <gtest/gtest.h>
#include <vector>

namespace kestrun::inspector {
namespace {

// A binary property list from raw objects: one-byte offsets and references.
std::string binaryList(const std::vector<std::string>& objects, std::size_t top = 0)
{
    std::string bytes = "bplist00";
    std::string table;
    for (const std::string& object : objects) {
        table += static_cast<char>(bytes.size());
        bytes += object;
    }
    const std::size_t tableOffset = bytes.size();
    bytes += table;
    std::string trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = static_cast<char>(objects.size());
    trailer[23] = static_cast<char>(top);
    trailer[31] = static_cast<char>(tableOffset);
    return bytes + trailer;
}

TEST(PropertyListShape, CountsXmlContainersWhereverTheyStand)
{
    EXPECT_EQ(propertyListContainerCount("<plist><string>x</string></plist>"), 0u);
    EXPECT_EQ(propertyListContainerCount("<plist><dict><key>a</key><array><dict/></array></dict></plist>"), 3u);
    // Counted even where a parser would not see a container: never fewer.
    EXPECT_EQ(propertyListContainerCount("<!-- <array> --><string><![CDATA[<dict>]]></string><arrays>"), 3u);
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    EXPECT_EQ(propertyListContainerCount(deep), 5000u);
}

TEST(PropertyListShape, CountsBinaryContainersInTheObjectTable)
{
    // [ {}, "ab", 5 ]
    const std::string list = binaryList({ std::string("\xA3\x01\x02\x03", 4), std::string("\xD0", 1),
        std::string("\x52"
                    "ab",
            3),
        std::string("\x10\x05", 2) });
    EXPECT_TRUE(isBinaryPropertyList(list));
    EXPECT_EQ(propertyListContainerCount(list), 2u);

    // A chain of one-element arrays, each holding the next.
    std::vector<std::string> chain;
    for (int i = 0; i < 100; ++i)
        chain.push_back(i + 1 < 100 ? std::string { '\xA1', static_cast<char>(i + 1) } : std::string("\xA0", 1));
    EXPECT_EQ(propertyListContainerCount(binaryList(chain)), 100u);
}

TEST(PropertyListShape, RefusesStringsTheParserWouldAbortOn)
{
    const auto dictionaryWithKey = [](const std::string& key) {
        return binaryList({ std::string("\xD1\x01\x02", 3), key, std::string("\x09", 1) });
    };
    EXPECT_EQ(propertyListContainerCount(dictionaryWithKey(std::string("\x53"
                                                                       "abc",
                  4))),
        1u);
    EXPECT_EQ(propertyListContainerCount(dictionaryWithKey(std::string("\x53"
                                                                       "a\0c",
                  4))),
        std::nullopt);
    // UTF-16: "Aé" passes, a zero unit does not; a zero byte inside a unit does.
    EXPECT_EQ(propertyListContainerCount(dictionaryWithKey(std::string("\x62\x00\x41\x00\xE9", 5))), 1u);
    EXPECT_EQ(propertyListContainerCount(dictionaryWithKey(std::string("\x62\x00\x41\x00\x00", 5))), std::nullopt);
    // A long string: its length in an integer object after the marker.
    EXPECT_EQ(propertyListContainerCount(dictionaryWithKey("\x5F\x10\x14" + std::string(20, 'k'))), 1u);
    EXPECT_EQ(
        propertyListContainerCount(dictionaryWithKey("\x5F\x10\x14" + std::string(19, 'k') + '\0')), std::nullopt);
    // Lengths that run past the objects.
    EXPECT_EQ(propertyListContainerCount(dictionaryWithKey(std::string("\x5F\x10\x7F"
                                                                       "abc",
                  6))),
        std::nullopt);
    EXPECT_EQ(propertyListContainerCount(dictionaryWithKey(std::string("\x5F\x13\xFF\xFF", 4))), std::nullopt);
    EXPECT_EQ(propertyListContainerCount(dictionaryWithKey(std::string("\x5F\x20", 2))), std::nullopt);

    EXPECT_EQ(propertyListContainerCount(std::string("<plist><string>a\0b</string></plist>", 35)), std::nullopt);
}

TEST(PropertyListShape, RefusesBinaryListsThatDoNotHoldTogether)
{
    const std::string good = binaryList({ std::string("\xD0", 1) });
    ASSERT_EQ(propertyListContainerCount(good), 1u);

    EXPECT_EQ(propertyListContainerCount("bplist00"), std::nullopt);
    EXPECT_EQ(propertyListContainerCount(good.substr(0, good.size() - 1)), std::nullopt);

    const auto withTrailerByte = [&](std::size_t fromEnd, char value) {
        std::string changed = good;
        changed[changed.size() - fromEnd] = value;
        return changed;
    };
    EXPECT_EQ(propertyListContainerCount(withTrailerByte(26, 0)), std::nullopt); // offset size 0
    EXPECT_EQ(propertyListContainerCount(withTrailerByte(26, 9)), std::nullopt); // offset size 9
    EXPECT_EQ(propertyListContainerCount(withTrailerByte(17, 100)), std::nullopt); // more objects than room
    EXPECT_EQ(propertyListContainerCount(withTrailerByte(1, 2)), std::nullopt); // table inside the header
    EXPECT_EQ(propertyListContainerCount(withTrailerByte(1, 60)), std::nullopt); // table in the trailer
    std::string badOffset = good;
    badOffset[9] = 9; // the object's offset points into the table
    EXPECT_EQ(propertyListContainerCount(badOffset), std::nullopt);
    std::string huge = good;
    for (std::size_t i = 24; i < 32; ++i)
        huge[huge.size() - i] = '\xFF'; // an object count near 2^64
    EXPECT_EQ(propertyListContainerCount(huge), std::nullopt);
}

} // namespace
} // namespace kestrun::inspector
