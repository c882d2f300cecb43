/*
 * Pins the rules that turn pasted text into a Store ID or a bundle identifier, and the status
 * resolveStoreId gives when that number is looked up among catalogue rows. Table tests pair each
 * input with its expected answer; the last test checks that the rules agree with each other on odd
 * and generated input, so a change to one rule shows up as a disagreement with another.
 */
#include "prepare/store_id_lookup.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrun::ui {
namespace {

// A catalogue row holding a store number and a bundle identifier; the name is fixed.
RecommendedApp row(std::int64_t storeId, std::string bundleId)
{
    RecommendedApp app;
    app.name = "Приложение";
    app.storeId = storeId;
    app.bundleId = std::move(bundleId);
    return app;
}

TEST(StoreIdentifierFromInput, ReadsNumbersAndLinks)
{
    // All six ASCII whitespace kinds are trimmed and leading zeros dropped; the largest signed
    // 64-bit value parses, one above it gives 0, as does zero. A link is the letters id in any
    // case plus at least five digits, at the start or after a separator such as / or &; the first
    // such run decides even when it is zero or overflows. Trimmed text over 4096 characters gives
    // 0.
    const struct {
        std::string input;
        long long storeId;
    } cases[] = {
        { "1634422317", 1634422317 }, { "  1634422317\n", 1634422317 }, { "\t\r\v\f1634422317 ", 1634422317 },
        { "000001634422317", 1634422317 }, { "9223372036854775807", 9223372036854775807LL },
        { "9223372036854775808", 0 }, { "0", 0 }, { "00000", 0 }, { "", 0 }, { "   ", 0 },
        { std::string(4097, '1'), 0 }, // too long, not too large
        { "https://apps.apple.com/ru/app/polycam/id1634422317?l=ru", 1634422317 },
        { "https://apps.apple.com/app/id1634422317", 1634422317 }, { "id1634422317", 1634422317 },
        { "ID1634422317", 1634422317 }, { "iD12345", 12345 }, { "id1234", 0 }, // four digits are no link
        { "?id=1634422317", 0 }, // an equals sign after the letters
        { "xid1634422317", 0 }, // no separator before them
        { "https://x/id1234/app&id1634422317", 1634422317 }, // a short run is passed over
        { "https://x/?id99999999999999999999&id1634422317", 0 }, // the first qualifying run decides
        { "/id00000/id12345", 0 }, // and a zero run ends the search too
        { "id12345.example", 12345 }, { "https://apps.apple.com/app/id1634422317/", 1634422317 },
        { "1634 422317", 0 }, // a blank inside is not trimmed
        { "１２３４５", 0 }, // full-width digits are not digits
        { "app/\xd0\xb8\xd0\xb4"
          "12345",
            0 }, // Cyrillic "ид" is not "id"
    };
    for (const auto& [input, storeId] : cases)
        EXPECT_EQ(storeIdentifierFromInput(input), storeId) << input.substr(0, 80);
}

// This parser reads only the link form: 0 and the number on success, 2 when no qualifying run
// exists (a bare number included), 3 when the first run is zero or beyond the signed 64-bit range.
TEST(ParseStoreIdentifierText, TellsMissingFromOutOfRange)
{
    const struct {
        std::string text;
        int status;
        long long storeId;
    } cases[] = {
        { "id12345", 0, 12345 }, { "  id12345  ", 0, 12345 }, { "id", 2, 0 }, { "ab", 2, 0 }, { "", 2, 0 },
        { "id00000", 3, 0 }, { "id9223372036854775808", 3, 0 }, { "id9223372036854775807", 0, 9223372036854775807LL },
        { "/id1234&id99999", 0, 99999 }, { "1634422317", 2, 0 }, // a bare number is not a link
    };
    for (const auto& [text, status, storeId] : cases) {
        // The -1 shows whether success really wrote the number; on failure the value is not
        // checked.
        long long value = -1;
        EXPECT_EQ(parseStoreIdentifierText(text, value), status) << text;
        if (status == 0) {
            EXPECT_EQ(value, storeId) << text;
        }
    }
}

// A bundle identifier is taken only when the trimmed text is dot-separated non-empty parts of
// ASCII letters, digits and hyphens, at most 255 bytes, and does not parse as a Store ID; case is
// kept.
TEST(BundleIdentifierFromInput, TakesOnlyWellFormedIdentifiersWithoutAStoreId)
{
    const struct {
        std::string input;
        std::string bundleId;
    } cases[] = {
        { " com.example.app ", "com.example.app" },
        { "Com.Example.App", "Com.Example.App" }, // taken as typed
        { "ru.more-tv.app-2", "ru.more-tv.app-2" },
        { "com..example", "" },
        { ".com.example", "" },
        { "com.example.", "" },
        { "comexample", "" }, // no dot
        { "com.exa mple", "" },
        { "com.example/app", "" },
        { "com.пример.app", "" },
        { "com_example.app", "" },
        { "id12345.example", "" }, // a Store ID link
        { "1634422317", "" },
        { "a." + std::string(253, 'b'), "a." + std::string(253, 'b') }, // 255 bytes
        { "a." + std::string(254, 'b'), "" }, // 256 bytes
        { "", "" },
    };
    for (const auto& [input, bundleId] : cases)
        EXPECT_EQ(bundleIdentifierFromInput(input), bundleId) << input.substr(0, 80);
}

// Only the dot requirement is dropped here: empty text, a lone dot, untrimmed blanks, 256 bytes
// and an embedded NUL (kept by the explicit length of 12) still fail.
TEST(ValidBundleIdentifier, NeedsNoDotButKeepsTheOtherRules)
{
    EXPECT_TRUE(validBundleIdentifier("comexample"));
    EXPECT_TRUE(validBundleIdentifier("a"));
    EXPECT_FALSE(validBundleIdentifier(""));
    EXPECT_FALSE(validBundleIdentifier("."));
    EXPECT_FALSE(validBundleIdentifier(" com.example"));
    EXPECT_FALSE(validBundleIdentifier(std::string(256, 'a')));
    EXPECT_FALSE(validBundleIdentifier(std::string("com.ex\0ample", 12)));
}

// Blank text counts as valid and surrounding whitespace is ignored; otherwise only 1 to 20 ASCII
// digits pass.
TEST(ValidExternalVersionId, AcceptsEmptyOrUpToTwentyDigits)
{
    EXPECT_TRUE(validExternalVersionId(""));
    EXPECT_TRUE(validExternalVersionId("   "));
    EXPECT_TRUE(validExternalVersionId("0123"));
    EXPECT_TRUE(validExternalVersionId(" 891719779\n"));
    EXPECT_TRUE(validExternalVersionId(std::string(20, '9')));
    EXPECT_FALSE(validExternalVersionId(std::string(21, '9')));
    EXPECT_FALSE(validExternalVersionId("12a"));
    EXPECT_FALSE(validExternalVersionId("-12"));
    EXPECT_FALSE(validExternalVersionId("1 2"));
}

TEST(ResolveStoreId, GivesOneStatusForEveryOutcome)
{
    // Besides a unique match and the link target, the rows hold one number under two valid
    // identifiers, an empty identifier and a malformed one.
    const std::vector<RecommendedApp> rows {
        row(111111, "com.example.one"),
        row(222222, "com.example.two"),
        row(222222, "com.example.twin"),
        row(333333, ""),
        row(444444, "com..broken"),
        row(1634422317, "ai.polycam.polycam"),
    };
    // The table pins: 1 blank, 2 no number, 3 zero or out of range, 4 catalogue not checked, 5 or
    // 8 no row with external apps refused or allowed, 6 a number shared by rows, 7 a malformed
    // identifier or an empty one with external apps refused, and 0 a match with its row index;
    // rowIndex stays -1 otherwise.
    const struct {
        std::string input;
        std::vector<RecommendedApp> rows;
        bool checkCatalogue;
        bool allowExternal;
        int status;
        std::int64_t storeId;
        int rowIndex;
    } cases[] = {
        { "", rows, true, true, 1, 0, -1 },
        { " \n\t", rows, true, true, 1, 0, -1 },
        { "hello", rows, true, true, 2, 0, -1 },
        { std::string(4097, '1'), rows, true, true, 2, 0, -1 },
        { "0", rows, true, true, 3, 0, -1 },
        { "00000", rows, true, true, 3, 0, -1 },
        { "9223372036854775808", rows, true, true, 3, 0, -1 },
        { "https://x/id99999999999999999999", rows, true, true, 3, 0, -1 },
        { "111111", rows, false, true, 4, 111111, -1 }, // present, but not checked
        { "999999", rows, true, false, 5, 999999, -1 },
        { "999999", {}, true, false, 5, 999999, -1 },
        { "999999", {}, true, true, 8, 999999, -1 },
        { "999999", rows, true, true, 8, 999999, -1 },
        { "222222", rows, true, true, 6, 222222, -1 }, // both identifiers valid
        { "333333", rows, true, true, 0, 333333, 3 }, // no identifier: the IPA names it
        { "333333", rows, true, false, 7, 333333, -1 },
        { "444444", rows, true, true, 7, 444444, -1 },
        { "444444", rows, true, false, 7, 444444, -1 },
        { "111111", rows, true, false, 0, 111111, 0 },
        { "  000111111\n", rows, true, false, 0, 111111, 0 },
        { "https://apps.apple.com/ru/app/polycam/id1634422317?l=ru", rows, true, false, 0, 1634422317, 5 },
    };
    for (const auto& c : cases) {
        const StoreIdResolution resolution = resolveStoreId(c.input, c.rows, c.checkCatalogue, c.allowExternal);
        const std::string what
            = c.input.substr(0, 60) + (c.checkCatalogue ? " checked" : "") + (c.allowExternal ? " external" : "");
        EXPECT_EQ(resolution.status, c.status) << what;
        EXPECT_EQ(resolution.storeId, c.storeId) << what;
        EXPECT_EQ(resolution.rowIndex, c.rowIndex) << what;
    }
}

// Whatever arrives from the clipboard, the rules answer without reading past
// the text or throwing, and their answers agree with each other.
TEST(StoreIdRules, StayConsistentOnHostileInput)
{
    // Fixed inputs at the edges: an embedded NUL, a megabyte of one letter, a 5000-digit run,
    // padding past the length limit, invalid UTF-8 and non-ASCII bytes around id runs.
    std::vector<std::string> inputs {
        std::string("id12345\0id67890", 15),
        std::string(1 << 20, 'i'),
        "/id" + std::string(5000, '9'),
        std::string(4096, ' ') + "12345" + std::string(4096, ' '),
        "\xff\xfe\xfd id12345",
        "id1234\xd0\xb9",
        "&&&&id12345&&&",
        "id\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95",
    };
    // A fixed-seed linear congruential generator makes 2000 reproducible strings of 0 to 39
    // characters; each length comes from the seed left by the previous string.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const int length = static_cast<int>(seed % 40);
        for (int j = 0; j < length; ++j) {
            seed = seed * 1103515245 + 12345;
            // Letters and signs the rules react to, plus two high bytes; sizeof minus one leaves
            // out the terminating NUL.
            static const char alphabet[] = "iIdD0123456789/?&=. \t-abc\x80\xd0";
            text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        inputs.push_back(text);
    }
    // With the catalogue unchecked and external apps refused, status 4 must appear exactly when a
    // positive number is found, and both calls must report the same number.
    const std::vector<RecommendedApp> rows { row(12345, "com.example.app") };
    for (const std::string& input : inputs) {
        const long long storeId = storeIdentifierFromInput(input);
        const StoreIdResolution resolution = resolveStoreId(input, rows, false, false);
        EXPECT_GE(storeId, 0);
        EXPECT_EQ(resolution.status == 4, storeId > 0) << input.substr(0, 60);
        EXPECT_EQ(resolution.storeId, storeId) << input.substr(0, 60);
        // A bundle identifier may only come from text without a Store ID and must pass the looser
        // check.
        const std::string bundleId = bundleIdentifierFromInput(input);
        if (!bundleId.empty()) {
            EXPECT_EQ(storeId, 0);
            EXPECT_TRUE(validBundleIdentifier(bundleId));
        }
    }
    // Padding of 8192 blanks does not count toward the 4096-character limit.
    EXPECT_EQ(storeIdentifierFromInput(std::string(4096, ' ') + "12345" + std::string(4096, ' ')), 12345);
}

} // namespace
} // namespace kestrun::ui
