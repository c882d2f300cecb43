/*
 * Table tests for utf8ToUtf16 and utf16ToUtf8. Each row names a case and gives its input and
 * expected output, showing that malformed input turns into U+FFFD replacement characters instead
 * of failing. A seeded random round trip checks that well-formed text survives both conversions.
 * Two predicate tests pin down what isExactUtf8 and isAscii accept.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>
#include <random>

using kestrun::utf16ToUtf8;
using kestrun::utf8ToUtf16;

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const Utf8Case& value, std::ostream* out)
{
    *out << value.name;
}

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> { };

TEST_P(Utf8ToUtf16, DecodesByTheFixedRules)
{
    EXPECT_EQ(utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

// A sequence cut short gives one U+FFFD per byte it used, two for E2 82, and the byte that broke
// it is decoded afresh, as the A shows. A complete but forbidden sequence gives a single U+FFFD
// for all its bytes: overlong forms, an encoded surrogate, or a value above U+10FFFF.
INSTANTIATE_TEST_SUITE_P(Table, Utf8ToUtf16,
    ::testing::Values(Utf8Case { "empty", "", u"" }, Utf8Case { "ascii", "abc", u"abc" },
        Utf8Case { "cyrillic", "\xD0\x9A\xD0\xB5\xD1\x81\xD1\x82\xD1\x80\xD1\x83\xD0\xBD", u"Кеструн" },
        Utf8Case { "cut_off_lead_at_end", "\xE2\x82", u"\uFFFD\uFFFD" },
        Utf8Case { "lead_fails_on_third_byte", "\xE2\x82\x41", u"\uFFFD\uFFFD\u0041" },
        Utf8Case { "overlong_nul", std::string("\xC0\x80", 2), u"\uFFFD" },
        Utf8Case { "overlong_three_byte", std::string("\xE0\x80\x80", 3), u"\uFFFD" },
        Utf8Case { "encoded_surrogate", "\xED\xA0\x80", u"\uFFFD" },
        Utf8Case { "above_max_code_point", "\xF4\x90\x80\x80", u"\uFFFD" },
        Utf8Case { "four_byte_to_pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00" },
        Utf8Case { "stray_continuation",
            "\x80"
            "a",
            u"\uFFFDa" },
        Utf8Case { "f8_and_ff", "\xF8\xFF", u"\uFFFD\uFFFD" },
        Utf8Case { "largest_code_point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF" },
        Utf8Case { "overlong_four_byte", "\xF0\x8F\xBF\xBF", u"\uFFFD" },
        Utf8Case { "embedded_nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3) }));

struct Utf16Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

void PrintTo(const Utf16Case& value, std::ostream* out)
{
    *out << value.name;
}

class Utf16ToUtf8 : public ::testing::TestWithParam<Utf16Case> { };

TEST_P(Utf16ToUtf8, EncodesByTheFixedRules)
{
    EXPECT_EQ(utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// Each unpaired surrogate becomes EF BF BD, the UTF-8 form of U+FFFD: a high one before a non-low
// unit, one at the end, or a lone low one. A high followed by a valid pair replaces only the
// first. The last row checks the length steps at 7F/80, 7FF/800 and FFFF.
INSTANTIATE_TEST_SUITE_P(Table, Utf16ToUtf8,
    ::testing::Values(Utf16Case { "empty", u"", "" }, Utf16Case { "pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80" },
        Utf16Case { "high_then_ascii", u"\xD83D\x0041",
            "\xEF\xBF\xBD"
            "A" },
        Utf16Case { "high_at_end", u"a\xD83D", "a\xEF\xBF\xBD" }, Utf16Case { "lone_low", u"\xDE00", "\xEF\xBF\xBD" },
        Utf16Case { "two_highs_then_low", u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80" },
        Utf16Case {
            "two_byte_boundary", u"\x007F\x0080\x07FF\x0800\xFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF" }));

TEST(TextEncoding, ValidUtf8SurvivesTheRoundTrip)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<std::uint32_t> codePoints(1, 0x10FFFF);
    for (int round = 0; round < 2000; ++round) {
        std::u16string units;
        for (int i = 0; i < 20; ++i) {
            std::uint32_t c = codePoints(random);
            // Surrogate code points are skipped because they cannot stand alone in valid text, so
            // a round may hold fewer than 20 characters.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            if (c > 0xFFFF) {
                // A code point above FFFF splits into a pair. For U+1F600, minus 0x10000 gives
                // 0xF600; its top 10 bits, 0x3D, give D83D and its low 10 bits, 0x200, give DE00.
                units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                units += static_cast<char16_t>(c);
            }
        }
        const std::string utf8 = utf16ToUtf8(units);
        ASSERT_EQ(utf8ToUtf16(utf8), units);
        // The round trip from the UTF-8 side must also be byte-exact.
        ASSERT_EQ(utf16ToUtf8(utf8ToUtf16(utf8)), utf8);
    }
}

TEST(TextEncoding, ExactUtf8RefusesNulAndMalformedBytes)
{
    EXPECT_TRUE(kestrun::isExactUtf8(""));
    EXPECT_TRUE(kestrun::isExactUtf8("C:\\Пользователи\\файл.ipa"));
    // A NUL byte is valid UTF-8, yet isExactUtf8 refuses it.
    EXPECT_FALSE(kestrun::isExactUtf8(std::string("a\0b", 3)));
    EXPECT_FALSE(kestrun::isExactUtf8("\xC0\x80"));
    EXPECT_FALSE(kestrun::isExactUtf8("\xE2\x82"));
    EXPECT_FALSE(kestrun::isExactUtf8("\xED\xA0\x80"));
}

TEST(TextEncoding, AsciiRefusesAnyByteAbove7F)
{
    EXPECT_TRUE(kestrun::isAscii(""));
    // 0x7F still counts as ASCII; the boundary lies at 0x80.
    EXPECT_TRUE(kestrun::isAscii("C:\\Users\\ivan\\app.ipa\x7F"));
    EXPECT_FALSE(kestrun::isAscii("C:\\Users\\Иван"));
    EXPECT_FALSE(kestrun::isAscii("caf\xC3\xA9"));
    EXPECT_FALSE(kestrun::isAscii("\x80"));
}

} // namespace
