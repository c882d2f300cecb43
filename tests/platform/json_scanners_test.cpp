/*
 * Checks each scanner three ways: fixed tables of text, key and expected result that pin down each
 * textual rule and its edge cases; random texts built from the bytes that matter, compared with
 * the reference versions; and sweeps that slide keys and objects across many offsets of longer
 * texts. Table rows report their label on failure, and EXPECT_EQ lets the loop go on, so one
 * failing row does not hide the others.
 */
#include "platform/json_scanners.h"
#include "tests/platform/json_scanners_reference.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace kestrun {
namespace {

using namespace std::string_literals;

// One expectation: the text to scan, the key, and the expected result, with nullopt meaning no
// string value; what labels the failure message.
struct StringCase {
    const char* what;
    std::string text;
    std::string key;
    std::optional<std::string> value;
};

TEST(JsonStringField, FollowsTheTextualRules)
{
    // Cases worth tracing: in string value spelled like the key, the needle "k" first matches the
    // value k of a, then the next colon is the one after b, giving v; in first occurrence wins,
    // the nested key comes before the object's own; in other escapes, \r, \b and \f lose their
    // backslash and become r, b and f.
    const std::vector<StringCase> cases = {
        { "object inside a log line", R"(12:00 found {"udid":"0000-AB","name":"iPhone"} done)", "udid", "0000-AB" },
        { "escaped tab and line feed", R"({"name":"a\tb\nc"})", "name", "a\tb\nc" },
        { "other escapes stand for themselves", R"({"k":"\"\\\/\r\b\f"})", "k", R"("\/rbf)" },
        { "unicode escape is not decoded", R"({"k":"\u0041"})", "k", "u0041" },
        { "escaped quote does not end the value", R"({"k":"say \"hi\""})", "k", R"(say "hi")" },
        { "empty value", R"({"k":""})", "k", "" },
        { "spaces and tabs before the value", "{\"k\": \t \"v\"}", "k", "v" },
        { "line feed before the value", "{\"k\":\n\"v\"}", "k", std::nullopt },
        { "carriage return before the value", "{\"k\":\r\"v\"}", "k", std::nullopt },
        { "number value", R"({"k":5})", "k", std::nullopt },
        { "null value", R"({"k":null})", "k", std::nullopt },
        { "object value", R"({"k":{"v":"x"}})", "k", std::nullopt },
        { "missing key", R"({"a":"b"})", "k", std::nullopt },
        { "first occurrence wins, even nested", R"({"outer":{"k":"inner"},"k":"own"})", "k", "inner" },
        { "variants before the object's own key", R"({"variants":[{"store_name":"Lite"}],"store_name":"Pro"})",
            "store_name", "Lite" },
        { "string value spelled like the key", R"({"a":"k","b":"v"})", "k", "v" },
        { "key only after the last brace", R"({"a":"b"} "k":"v")", "k", std::nullopt },
        { "value starts after the last brace", R"({"k"}: "v")", "k", std::nullopt },
        { "value runs past the last brace", R"({"k":"a}b")", "k", "a}b" },
        { "key before the first brace", R"("k":"v" {"a":"b"})", "k", std::nullopt },
        { "closing brace before opening", R"(}"k":"v"{)", "k", std::nullopt },
        { "no braces", R"("k":"v")", "k", std::nullopt },
        { "no colon after the key", R"({"k"})", "k", std::nullopt },
        { "colon is the last byte", R"({"k"}:)", "k", std::nullopt },
        { "colon found beyond the object", R"({"k"} : "v")", "k", std::nullopt },
        { "unterminated value", R"({"k":"abc})", "k", std::nullopt },
        { "backslash as the last byte", "{\"k\":\"}ab\\", "k", std::nullopt },
        { "empty key", R"({"":"v"})", "", "v" },
        { "key with Cyrillic letters", R"({"имя":"Иван"})", "имя", "Иван" },
        { "value bytes copied unchanged", "{\"k\":\"\xff\x01\xc3\xa9\"}", "k", "\xff\x01\xc3\xa9" },
        { "key is not escaped", R"({"a\"b":"v"})", "a\"b", std::nullopt },
        { "empty text", "", "k", std::nullopt },
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(jsonStringField(c.text, c.key), c.value) << c.what;
}

TEST(LastJsonStringField, TakesTheLastLineThatYields)
{
    // In carriage return stays in the line, the second line has no brace at all, so only the first
    // line yields a; in needle before the brace, the search starts at the brace, so the line gives
    // y rather than x.
    const std::vector<StringCase> cases = {
        { "first and third line hold the key", "{\"k\":\"one\"}\n{\"a\":\"b\"}\n{\"k\":\"three\"}\n", "k", "three" },
        { "last line without a line feed", "{\"k\":\"one\"}\n{\"k\":\"two\"}", "k", "two" },
        { "key in a line without braces", "\"k\":\"v\"\n{\"a\":\"b\"}\n", "k", std::nullopt },
        { "a later line that does not yield keeps the earlier value", "{\"k\":\"a\"}\n{\"k\":5}\n", "k", "a" },
        { "carriage return stays in the line", "{\"k\":\"a\"}\r\n{\"k\":\"b\r\n", "k", "a" },
        { "value ends at its own line", "{\"k\":\"a\n\"}", "k", std::nullopt },
        { "needle before the brace, then inside", "\"k\":\"x\" {\"k\":\"y\"}\n", "k", "y" },
        { "first occurrence within a line", "{\"k\":\"a\",\"k\":\"b\"}\n", "k", "a" },
        { "key spanning lines never matches", "{\"a\nb\":\"v\"}", "a\nb", std::nullopt },
        { "empty text", "", "k", std::nullopt },
        { "only line feeds", "\n\n\n", "k", std::nullopt },
    };
    for (const StringCase& c : cases)
        EXPECT_EQ(lastJsonStringField(c.text, c.key), c.value) << c.what;
    // Over the whole text the key that spans lines is found: the two differ.
    EXPECT_EQ(jsonStringField("{\"a\nb\":\"v\"}", "a\nb"), "v");
}

TEST(JsonNumberField, ReadsTheIntegerAfterTheKey)
{
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Expected values follow the reader's modulo 2^64 digits: 2^64 + 1 comes back as 1 and 2^63 as
    // the int64 minimum, while in colon found further on the colon after "x" is the one used,
    // giving 8.
    const std::vector<std::tuple<const char*, std::string, std::int64_t>> cases = {
        { "plain", R"({"n":42})", 42 },
        { "negative", R"({"n":-42})", -42 },
        { "plus sign", R"({"n":+7})", 7 },
        { "spaces and tabs first", "{\"n\": \t 5}", 5 },
        { "line feed first", "{\"n\":\n5}", 0 },
        { "null", R"({"n":null})", 0 },
        { "quoted number", R"({"n":"42"})", 0 },
        { "missing key", R"({"m":1})", 0 },
        { "fraction", R"({"n":3.99})", 3 },
        { "exponent", R"({"n":12e5})", 12 },
        { "last thing in the text", R"("n":123)", 123 },
        { "no braces needed", R"(size "n" : 9 bytes)", 9 },
        { "sign is the last byte", R"({"n":-)", 0 },
        { "sign without digits", R"({"n":-x})", 0 },
        { "colon is the last byte", R"({"n":)", 0 },
        { "blanks to the end", "{\"n\": \t", 0 },
        { "first occurrence wins", R"({"n":1,"n":2})", 1 },
        { "colon found further on", R"({"n","x":8})", 8 },
        { "largest value", R"({"n":9223372036854775807})", 9223372036854775807 },
        { "smallest value", R"({"n":-9223372036854775808})", kMin },
        { "wraps past 64 bits", R"({"n":18446744073709551617})", 1 },
        { "wraps into the negative", R"({"n":9223372036854775808})", kMin },
    };
    for (const auto& [what, text, value] : cases)
        EXPECT_EQ(jsonNumberField(text, "n"), value) << what;
}

TEST(JsonArrayField, GivesTheRawTextBetweenTheBrackets)
{
    // An empty result covers an empty array, a missing key, no bracket and no matching close; in
    // the unterminated case the inner ] only lowers depth from 2 to 1 and the text ends before the
    // outer close.
    const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
        { "numbers", R"({"a":[1, 2]})", "1, 2" },
        { "empty array", R"({"a":[]})", "" },
        { "missing key", R"({"b":[1]})", "" },
        { "closing bracket in a string", R"({"a":["x]y","z"]})", R"("x]y","z")" },
        { "escaped quote in a string", R"({"a":["q\"]",1]})", R"("q\"]",1)" },
        { "nested arrays", R"({"a":[[1],[2,[3]]]})", "[1],[2,[3]]" },
        { "objects", R"({"a":[{"b":[1]},{"c":2}]})", R"({"b":[1]},{"c":2})" },
        { "first bracket anywhere after the colon", R"({"a":1,"b":[5]})", "5" },
        { "unterminated array", R"({"a":[1,[2]})", "" },
        { "no bracket after the colon", R"({"a":1})", "" },
        { "no colon after the key", R"({"a"})", "" },
        { "bracket before the colon is ignored", R"([0] "a" : [9])", "9" },
    };
    for (const auto& [what, text, value] : cases)
        EXPECT_EQ(jsonArrayField(text, "a"), value) << what;
}

TEST(JsonObjectsIn, CutsTopLevelObjects)
{
    using Objects = std::vector<std::string>;
    // Quotes outside any object still switch string state, so the "{" before {"a":1} opens
    // nothing, and a '}' with no open object is passed over.
    const std::vector<std::tuple<const char*, std::string, Objects>> cases = {
        { "top-level array", R"([{"a":1},{"b":{"c":2}}])", Objects { R"({"a":1})", R"({"b":{"c":2}})" } },
        { "log lines between", "x {\"a\":1}\nlog\n{\"b\":2} y", Objects { R"({"a":1})", R"({"b":2})" } },
        { "closing brace in a string", R"({"a":"}"})", Objects { R"({"a":"}"})" } },
        { "escaped quote in a string", R"({"a":"\"}"})", Objects { R"({"a":"\"}"})" } },
        { "unclosed object dropped", R"({"a":1} {"b":)", Objects { R"({"a":1})" } },
        { "stray closing brace", R"(} {"a":1})", Objects { R"({"a":1})" } },
        { "brace in a string outside objects", R"("{" {"a":1})", Objects { R"({"a":1})" } },
        { "nothing", "no json here", Objects {} },
        { "empty text", "", Objects {} },
    };
    for (const auto& [what, text, objects] : cases)
        EXPECT_EQ(jsonObjectsIn(text), objects) << what;
}

// Random texts made of the bytes that matter, with keys placed at every
// distance from the ends, against the literal rules; the searches take
// sixteen bytes at a time, so lengths around 16 are where they could slip.
TEST(JsonScanners, AgreeWithTheLiteralRulesOnRandomText)
{
    // Single bytes the scanners branch on, whole key and key-colon fragments, and a two-byte
    // Cyrillic letter, so random joins often form fields that are nearly valid.
    const std::vector<std::string> pieces = { "{", "}", "[", "]", "\"", ":", ",", "\\", " ", "\t", "\n", "\r", "k", "e",
        "1", "-", "\"k\"", "\"key\"", "\"\"", "\"k\":\"", "\"key\": [", "\xd0\xb8" };
    // The empty key, a lone quote, a key holding a line feed that no single line can contain, and
    // kk, which only forms when separate pieces line up.
    const std::vector<std::string> keys = { "k", "key", "", "\"", "k\n", "kk" };
    // A fixed seed makes every run build the same 20000 texts of 0 to 39 pieces, so a failure
    // reproduces, and the trace prints the text and key.
    std::mt19937 random(1);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % pieces.size()];
        for (const std::string& key : keys) {
            SCOPED_TRACE(testing::Message() << "text [" << text << "] key [" << key << "]");
            ASSERT_EQ(jsonStringField(text, key), reference::jsonStringField(text, key));
            ASSERT_EQ(lastJsonStringField(text, key), reference::lastJsonStringField(text, key));
            ASSERT_EQ(jsonNumberField(text, key), reference::jsonNumberField(text, key));
            ASSERT_EQ(jsonArrayField(text, key), reference::jsonArrayField(text, key));
        }
        ASSERT_EQ(jsonObjectsIn(text), reference::jsonObjectsIn(text)) << text;
    }
}

TEST(JsonScanners, FindKeysAtEveryOffsetOfLongText)
{
    // A key placed at each offset of a long run, with a decoy that differs
    // in the last key byte just before it.
    for (std::size_t offset = 0; offset < 70; ++offset) {
        // Offsets 0 to 69 move the key across several 16-byte boundaries, and the run of offset %
        // 17 x bytes varies how far the closing brace lies past the value.
        std::string text = "{";
        text.append(offset, ' ');
        text += R"("keY":"no","key":"yes")";
        text.append(offset % 17, 'x');
        text += '}';
        EXPECT_EQ(jsonStringField(text, "key"), "yes") << offset;
        // The needle "ke" never matches inside keY or key, since a quote would have to follow the
        // e there, so a shorter key sharing the prefix finds nothing.
        EXPECT_EQ(jsonStringField(text, "ke"), std::nullopt) << offset;
    }
}

// Objects are cut 64 bytes at a time; a piece placed at every offset across
// the first two block ends must come out as the literal rules cut it.
TEST(JsonObjectsIn, AgreesWithTheLiteralRulesAcrossBlockEnds)
{
    // Pieces hold braces inside strings, escaped quotes and backslashes, a backslash before a
    // brace outside strings, stray closing braces and an unclosed object, each of which changes
    // what gets cut.
    const std::vector<std::string> pieces = {
        R"({"a":{"b":1}} {"c":2})",
        R"({"a":"}"} x)",
        R"({"a":"\"}"} {"b":1})",
        R"(\{"a":1} {"b":2})",
        R"({"a":"\\"} {"b":"\\\""}})",
        R"("{" {"a":1} "}")",
        R"({"a":1)",
        R"(}} {"a":[{"b":2},{"c":3}]})",
    };
    for (const std::string& piece : pieces) {
        for (std::size_t offset = 0; offset < 140; ++offset) {
            // Leading spaces shift the piece across bytes 64 and 128 for offsets 0 to 139, and
            // offset % 7 trailing spaces vary how far the text runs past it.
            const std::string text = std::string(offset, ' ') + piece + std::string(offset % 7, ' ');
            ASSERT_EQ(jsonObjectsIn(text), reference::jsonObjectsIn(text)) << "offset " << offset << ": " << text;
            // Here a quoted run of v of the same length comes first, so the block ends fall inside
            // a string before the piece begins.
            const std::string quoted = "\"" + std::string(offset, 'v') + "\" " + piece;
            ASSERT_EQ(jsonObjectsIn(quoted), reference::jsonObjectsIn(quoted)) << "offset " << offset << ": " << quoted;
        }
    }
}

} // namespace
} // namespace kestrun
