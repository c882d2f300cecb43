#include "tests/support/temp_dir.h"
#include "tests/support/thread_time.h"
#include "tests/tools/inspector/binary_list_builder.h"
#include "tools/inspector/property_list_shape.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace kestrun::inspector {
namespace {

using test::BinaryListBuilder;

std::optional<std::size_t> containers(std::string_view bytes)
{
    const std::optional<PropertyListShape> shape = propertyListShape(bytes);
    return shape ? std::optional(shape->containers) : std::nullopt;
}

std::optional<std::size_t> nodes(std::string_view bytes)
{
    const std::optional<PropertyListShape> shape = propertyListShape(bytes);
    return shape ? std::optional(shape->nodes) : std::nullopt;
}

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
    EXPECT_EQ(containers("<plist><string>x</string></plist>"), 0u);
    EXPECT_EQ(containers("<plist><dict><key>a</key><array><dict/></array></dict></plist>"), 3u);
    // Counted even where a parser would not see a container: never fewer.
    EXPECT_EQ(containers("<!-- <array> --><string><![CDATA[<dict>]]></string><arrays>"), 3u);
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<array>";
    EXPECT_EQ(containers(deep), 5000u);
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
    EXPECT_EQ(containers(list), 2u);

    // A chain of one-element arrays, each holding the next.
    std::vector<std::string> chain;
    for (int i = 0; i < 100; ++i)
        chain.push_back(i + 1 < 100 ? std::string { '\xA1', static_cast<char>(i + 1) } : std::string("\xA0", 1));
    EXPECT_EQ(containers(binaryList(chain)), 100u);
}

TEST(PropertyListShape, RefusesStringsTheParserWouldAbortOn)
{
    const auto dictionaryWithKey = [](const std::string& key) {
        return binaryList({ std::string("\xD1\x01\x02", 3), key, std::string("\x09", 1) });
    };
    EXPECT_EQ(containers(dictionaryWithKey(std::string("\x53"
                                                       "abc",
                  4))),
        1u);
    EXPECT_EQ(containers(dictionaryWithKey(std::string("\x53"
                                                       "a\0c",
                  4))),
        std::nullopt);
    // UTF-16: "Aé" passes, a zero unit does not; a zero byte inside a unit does.
    EXPECT_EQ(containers(dictionaryWithKey(std::string("\x62\x00\x41\x00\xE9", 5))), 1u);
    EXPECT_EQ(containers(dictionaryWithKey(std::string("\x62\x00\x41\x00\x00", 5))), std::nullopt);
    // A long string: its length in an integer object after the marker.
    EXPECT_EQ(containers(dictionaryWithKey("\x5F\x10\x14" + std::string(20, 'k'))), 1u);
    EXPECT_EQ(containers(dictionaryWithKey("\x5F\x10\x14" + std::string(19, 'k') + '\0')), std::nullopt);
    // Lengths that run past the objects.
    EXPECT_EQ(containers(dictionaryWithKey(std::string("\x5F\x10\x7F"
                                                       "abc",
                  6))),
        std::nullopt);
    EXPECT_EQ(containers(dictionaryWithKey(std::string("\x5F\x13\xFF\xFF", 4))), std::nullopt);
    EXPECT_EQ(containers(dictionaryWithKey(std::string("\x5F\x20", 2))), std::nullopt);

    EXPECT_EQ(containers(std::string("<plist><string>a\0b</string></plist>", 35)), std::nullopt);
}

TEST(PropertyListShape, RefusesBinaryListsThatDoNotHoldTogether)
{
    const std::string good = binaryList({ std::string("\xD0", 1) });
    ASSERT_EQ(containers(good), 1u);

    EXPECT_EQ(containers("bplist00"), std::nullopt);
    EXPECT_EQ(containers(good.substr(0, good.size() - 1)), std::nullopt);

    const auto withTrailerByte = [&](std::size_t fromEnd, char value) {
        std::string changed = good;
        changed[changed.size() - fromEnd] = value;
        return changed;
    };
    EXPECT_EQ(containers(withTrailerByte(26, 0)), std::nullopt); // offset size 0
    EXPECT_EQ(containers(withTrailerByte(26, 9)), std::nullopt); // offset size 9
    EXPECT_EQ(containers(withTrailerByte(17, 100)), std::nullopt); // more objects than room
    EXPECT_EQ(containers(withTrailerByte(1, 2)), std::nullopt); // table inside the header
    EXPECT_EQ(containers(withTrailerByte(1, 60)), std::nullopt); // table in the trailer
    std::string badOffset = good;
    badOffset[9] = 9; // the object's offset points into the table
    EXPECT_EQ(containers(badOffset), std::nullopt);
    std::string huge = good;
    for (std::size_t i = 24; i < 32; ++i)
        huge[huge.size() - i] = '\xFF'; // an object count near 2^64
    EXPECT_EQ(containers(huge), std::nullopt);
}

TEST(PropertyListShape, CountsEveryCopyOfASharedObject)
{
    // Every tag counts in XML: never fewer than the nodes.
    EXPECT_EQ(nodes("<plist><dict><key>a</key><true/></dict></plist>"), 7u);
    EXPECT_EQ(nodes("<plist>" + std::string(kMaxPropertyListNodes - 2, '<') + "</plist>"), kMaxPropertyListNodes);
    EXPECT_EQ(nodes("<plist>" + std::string(kMaxPropertyListNodes - 1, '<') + "</plist>"), std::nullopt);

    // [ {}, "ab", 5 ] has no shared object.
    EXPECT_EQ(nodes(binaryList({ std::string("\xA3\x01\x02\x03", 4), std::string("\xD0", 1),
                  std::string("\x52"
                              "ab",
                      3),
                  std::string("\x10\x05", 2) })),
        4u);
    // A diamond: two references to one array of one string.
    EXPECT_EQ(
        nodes(binaryList({ std::string("\xA2\x01\x01", 3), std::string("\xA1\x02", 2), std::string("\x09", 1) })), 5u);

    BinaryListBuilder doubling;
    const std::string threeLevels = doubling.bytes(doubling.doubling(doubling.string("x"), 3));
    EXPECT_EQ(nodes(threeLevels), 15u);
    EXPECT_EQ(containers(threeLevels), 3u);

    // Keys are copied like values: { "k": ["x", "x"], "l": the same array }.
    BinaryListBuilder keyed;
    const auto pair = keyed.repeated(keyed.string("x"), 2);
    EXPECT_EQ(nodes(keyed.bytes(keyed.dictionary({ { keyed.string("k"), pair }, { keyed.string("l"), pair } }))), 9u);
}

TEST(PropertyListShape, RefusesListsThatWouldExpandBeyondTheBounds)
{
    // Nodes that each cost the list its bytes pass however many there are.
    BinaryListBuilder flat;
    std::vector<BinaryListBuilder::Object> numbers;
    for (std::uint64_t i = 0; i < 200000; ++i)
        numbers.push_back(flat.integer(i));
    EXPECT_EQ(nodes(flat.bytes(flat.array(numbers))), 200001u);

    // Shared arrays pass only within the budget of the list's size: the
    // sizes below lie on both sides of it.
    const auto wide = [](std::size_t outer, std::size_t inner) {
        BinaryListBuilder list;
        return list.bytes(list.repeated(list.repeated(list.string("x"), inner), outer));
    };
    std::size_t passed = 0;
    std::size_t refused = 0;
    for (const std::size_t outer : { 10, 60, 70, 73, 74, 80, 200 }) {
        const std::string bytes = wide(outer, 1000);
        const std::size_t expanded = 1 + outer * 1001;
        const bool within = expanded <= propertyListNodeBudget(bytes.size());
        (within ? passed : refused) += 1;
        EXPECT_EQ(nodes(bytes), within ? std::optional(expanded) : std::nullopt) << outer;
    }
    EXPECT_GT(passed, 0u);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(nodes(wide(999, 1001)), std::nullopt);
    EXPECT_EQ(propertyListNodeBudget(100 * 1024 * 1024), kMaxPropertyListNodes) << "the absolute bound stays";

    const auto doubling = [](int levels) {
        BinaryListBuilder list;
        return list.bytes(list.doubling(list.integer(7), levels));
    };
    EXPECT_EQ(nodes(doubling(11)), (1u << 12) - 1);
    EXPECT_EQ(nodes(doubling(18)), std::nullopt) << "half a million nodes from 200 bytes";

    // Each copy of a string or data object holds its own bytes.
    const auto copies = [](std::size_t size) {
        BinaryListBuilder list;
        return list.bytes(list.repeated(list.data(size), 32));
    };
    EXPECT_EQ(nodes(copies(kMaxPropertyListCopiedBytes / 32 - 1)), 33u);
    EXPECT_EQ(nodes(copies(kMaxPropertyListCopiedBytes / 32)), std::nullopt);

    // The parser's work grows with every node's depth: a chain of arrays,
    // the last holding one leaf, within the budget at 4000 levels, beyond it
    // (though within the absolute bound) at 5500.
    const auto chain = [](int levels) {
        BinaryListBuilder list;
        BinaryListBuilder::Object level = list.string("x");
        for (int i = 0; i < levels; ++i)
            level = list.array({ level });
        return list.bytes(level);
    };
    EXPECT_EQ(nodes(chain(4000)), 4001u);
    EXPECT_LT(std::size_t { 5501 } * 5502 / 2, kMaxPropertyListDepthSum);
    EXPECT_EQ(nodes(chain(5500)), std::nullopt);
}

TEST(PropertyListShape, RefusesABillionLaughsOfAFewHundredBytes)
{
    // Four levels of arrays, each holding the level below 31 times: 954305
    // nodes, under the absolute bound, from 600 bytes. The parser spent a
    // second and 126 MiB on a list of this shape.
    BinaryListBuilder list;
    BinaryListBuilder::Object level = list.string("lol");
    for (int i = 0; i < 4; ++i)
        level = list.repeated(level, 31);
    const std::string bomb = list.bytes(level);
    EXPECT_LT(bomb.size(), 1024u);
    const auto started = test::threadTime();
    EXPECT_EQ(nodes(bomb), std::nullopt);
    EXPECT_LT(test::threadTime() - started, std::chrono::milliseconds(100));
#ifdef KESTRUN_PROPERTY_LIST_SEEDS
    // The fuzz corpus keeps the same list.
    EXPECT_EQ(test::readFileBytes(std::string(KESTRUN_PROPERTY_LIST_SEEDS) + "/laughs-31-by-4.bin"), bomb);
#endif
}

TEST(PropertyListShape, RefusesReferenceBombsAtOnce)
{
    // Unbounded, the parser ran out of memory on each: 40 levels of
    // doubling, and 20000 references to one array of 20000 strings.
    BinaryListBuilder deep;
    const std::string deepBomb = deep.bytes(deep.doubling(deep.string("x"), 40));
    BinaryListBuilder wide(2);
    const std::string wideBomb = wide.bytes(wide.repeated(wide.repeated(wide.string("x"), 20000), 20000));
    const auto started = test::threadTime();
    EXPECT_FALSE(propertyListShape(deepBomb).has_value());
    EXPECT_FALSE(propertyListShape(wideBomb).has_value());
    EXPECT_LT(test::threadTime() - started, std::chrono::seconds(1));
}

TEST(PropertyListShape, RefusesReferencesThatLeadNowhereOrIntoThemselves)
{
    EXPECT_EQ(nodes(binaryList({ std::string("\xA1\x00", 2) })), std::nullopt);
    EXPECT_EQ(nodes(binaryList({ std::string("\xA1\x01", 2), std::string("\xA1\x00", 2) })), std::nullopt);
    EXPECT_EQ(nodes(binaryList({ std::string("\xA1\x05", 2) })), std::nullopt); // no such object
    // References that run into the offset table.
    EXPECT_EQ(nodes(binaryList({ std::string("\x09", 1), std::string("\xA3\x00", 2) }, 1)), std::nullopt);
    EXPECT_EQ(nodes(binaryList({ std::string("\xA0", 1) }, 1)), std::nullopt); // no such top object

    // Each width of reference reads alike.
    for (const std::size_t width : { 1, 2, 3, 5, 8 }) {
        BinaryListBuilder list(width);
        EXPECT_EQ(nodes(list.bytes(list.doubling(list.string("x"), 2))), 7u) << width;
    }
    std::string noWidth = binaryList({ std::string("\xA0", 1) });
    noWidth[noWidth.size() - 25] = 0;
    EXPECT_EQ(nodes(noWidth), std::nullopt);
}

} // namespace
} // namespace kestrun::inspector
