/*
 * Checks jsonHasUniqueObjectKeys with table-driven cases for bracket structure, objects with many
 * keys and key decoding. It then compares it with reference::jsonHasUniqueObjectKeys on seeded
 * random text and on pieces shifted across block ends. Each table is a list of (label, text,
 * expected) tuples, run in a loop that streams the label into the failure message, so a failing
 * case names itself. The reference is checked against the expected answers in the many-key test,
 * and it serves as the only oracle in the random and block-end tests.
 */
#include "platform/json_structure.h"
#include "tests/platform/json_structure_reference.h"

#include <gtest/gtest.h>
#include <random>

namespace kestrun::ui::detail {
namespace {

// Wraps inner in depth copies of opener and closer. For example, nested(127, R"({"a":)", "{}",
// "}") gives 127 wrapping objects around {}, which is 128 object levels in all.
std::string nested(int depth, const std::string& opener, const std::string& inner, const std::string& closer)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += opener;
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += closer;
    return text;
}

TEST(JsonHasUniqueObjectKeys, ChecksBracketsAndKeysOnly)
{
    // Besides depth and duplicates, the cases pin down what is ignored: commas, bare words and
    // double colons pass. Only brackets, strings and a colon after a string decide the answer.
    const std::vector<std::tuple<const char*, std::string, bool>> cases = {
        { "empty text", "", true },
        { "only spacing", " \n\t\r ", true },
        { "plain object", R"({"a":1,"b":[true,null],"c":{"d":"e"}})", true },
        { "128 nested arrays", nested(128, "[", "", "]"), true },
        { "129 nested arrays", nested(129, "[", "", "]"), false },
        { "128 nested objects", nested(127, R"({"a":)", "{}", "}"), true },
        { "129 nested objects", nested(128, R"({"a":)", "{}", "}"), false },
        { "repeated key", R"({"a":1,"a":2})", false },
        { "repeated key, one escaped", R"({"a":1,"\u0061":2})", false },
        { "repeated key after other keys", R"({"a":1,"b":2,"c":3,"b":4})", false },
        { "same key in sibling objects", R"([{"a":1},{"a":2}])", true },
        { "a repeat in a sibling after a larger one", R"([{"a":1,"b":2,"c":3},{"c":1,"d":2,"c":3}])", false },
        { "a shorter sibling after a larger one", R"([{"a":1,"b":2,"c":3},{"c":1,"b":2}])", true },
        { "same key in a nested object", R"({"a":{"a":1}})", true },
        { "key seen in a closed nested object", R"({"a":{"b":1},"b":2})", true },
        { "keys differ in case", R"({"a":1,"A":2})", true },
        { "brackets inside a string value", R"({"a":"[{]}"})", true },
        { "escaped quote inside a string value", R"({"a":"x\"]"})", true },
        { "missing comma and a bare word", R"({"a":1 "b":2 bare})", true },
        { "double colon", R"({"a"::1})", true },
        { "key with spacing before its colon", "{\"a\"\n\t :1,\"a\" :2}", false },
        { "string and colon inside an array", R"(["a" :1])", false },
        { "string and colon in an array in an object", R"({"a":["b":1]})", false },
        { "string and colon outside brackets", R"("a":1)", false },
        { "closer without opener", "]", false },
        { "closing brace without opener", R"({"a":1}})", false },
        { "mismatched closer", R"([1})", false },
        { "mismatched closing bracket", R"({"a":1])", false },
        { "unclosed array", "[1", false },
        { "unclosed object", R"({"a":1)", false },
        { "unterminated string", R"(["abc)", false },
        { "escaped quote leaves the string open", R"(["abc\"])", false },
        { "backslash at the very end", "[\"abc\\", false },
        { "escaped byte at the very end", "[\"abc\\\"", false },
    };
    for (const auto& [what, text, passes] : cases)
        EXPECT_EQ(jsonHasUniqueObjectKeys(text), passes) << what;
}

// Objects with many keys are checked another way than small ones, so the
// repeats are placed among the first keys, past them and across objects.
TEST(JsonHasUniqueObjectKeys, FindsRepeatsInObjectsWithManyKeys)
{
    // Builds count members "key0":0,"key1":1,… each with a trailing comma, then appends tail. So
    // keys(40, tail) has 41 members: key0 to key39, then tail last.
    const auto keys = [](int count, const std::string& tail = "") {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        return text + tail;
    };
    const std::vector<std::tuple<const char*, std::string, bool>> cases = {
        { "40 different keys", "{" + keys(40, R"("last":0)") + "}", true },
        { "a late key repeats an early one", "{" + keys(40, R"("key3":0)") + "}", false },
        { "a late key repeats another late one", "{" + keys(40, R"("key38":0)") + "}", false },
        { "a late key repeats an early one, escaped", "{" + keys(40, R"("\u006bey3":0)") + "}", false },
        { "the same keys in sibling objects", "[{" + keys(40, "\"a\":0") + "},{" + keys(40, "\"a\":0") + "}]", true },
        { "a repeat in the second of two siblings",
            "[{" + keys(40, "\"a\":0") + "},{" + keys(40, R"("key39":0)") + "}]", false },
        { "the same keys in a nested object", "{" + keys(40, "\"in\":{" + keys(40, "\"a\":0") + "}") + "}", true },
        { "a repeat after a nested object closes",
            "{" + keys(40, "\"in\":{" + keys(40, "\"a\":0") + "},\"key7\":0") + "}", false },
    };
    for (const auto& [what, text, passes] : cases) {
        EXPECT_EQ(jsonHasUniqueObjectKeys(text), passes) << what;
        // Running the reference on these cases confirms its answers for large objects before it
        // serves as the oracle in the random tests below.
        EXPECT_EQ(reference::jsonHasUniqueObjectKeys(text), passes) << what;
    }
}

TEST(JsonHasUniqueObjectKeys, DecodesKeysAsJsonDoes)
{
    // Keys are compared after decoding. Different spellings of one text clash, while different
    // UTF-16 sequences, such as a lone surrogate and the pair it starts, do not.
    const std::vector<std::tuple<const char*, std::string, bool>> cases = {
        { "every simple escape", R"({"\"\\\/\b\f\n\r\t":1})", true },
        { "escaped slash equals slash", R"({"\/":1,"/":2})", false },
        { "escape equals the raw letter", R"({"\u00e9":1,"é":2})", false },
        { "hex digits in either case", R"({"\u00E9":1,"\u00e9":2})", false },
        { "surrogate pair equals the raw character", R"({"😀":1,"\ud83d\ude00":2})", false },
        { "pair written in upper case", R"({"\uD83D\uDE00":1,"😀":2})", false },
        { "two different lone surrogates", R"({"\ud83d":1,"\ude00":2})", true },
        { "the same lone surrogate twice", R"({"\ud83d":1,"\ud83d":2})", false },
        { "lone high surrogate then a letter", R"({"\ud83dx":1,"\ud83d":2})", true },
        { "pair and its high half", R"({"\ud83d\ude00":1,"\ud83d":2})", true },
        { "low then high is no pair", R"({"\ude00\ud83d":1,"😀":2})", true },
        { "escaped NUL", R"({"\u0000":1,"":2})", true },
        { "escaped NUL twice", R"({"\u0000":1,"\u0000":2})", false },
        { "noncharacter", "{\"\xef\xbf\xbe\":1}", true },
        { "unknown escape", R"({"\x":1})", false },
        { "escaped apostrophe", R"({"\'":1})", false },
        { "short unicode escape", R"({"\u12":1})", false },
        { "bad hex digit", R"({"\u12G4":1})", false },
        { "capital U escape", R"({"\U0041":1})", false },
        { "raw control character", "{\"a\x01\":1}", false },
        { "raw tab", "{\"a\tb\":1}", false },
        { "raw line feed", "{\"a\nb\":1}", false },
        { "raw DEL is allowed", "{\"a\x7f\":1}", true },
        { "stray continuation byte", "{\"\x80\":1}", false },
        { "invalid lead byte", "{\"\xff\":1}", false },
        { "overlong form", "{\"\xc0\xaf\":1}", false },
        { "overlong three-byte form", "{\"\xe0\x80\xaf\":1}", false },
        { "surrogate written in UTF-8", "{\"\xed\xa0\x80\":1}", false },
        { "above U+10FFFF", "{\"\xf4\x90\x80\x80\":1}", false },
        { "truncated sequence", "{\"\xe2\x82\":1}", false },
        { "U+10FFFF", "{\"\xf4\x8f\xbf\xbf\":1}", true },
        // Strings that are not keys are not decoded.
        { "raw control character in a value", "{\"a\":\"\x01\"}", true },
        { "unknown escape in a value", R"({"a":"\x"})", true },
        { "invalid UTF-8 in a value", "[\"\xff\"]", true },
    };
    for (const auto& [what, text, passes] : cases)
        EXPECT_EQ(jsonHasUniqueObjectKeys(text), passes) << what;
}

TEST(JsonHasUniqueObjectKeys, TakesAnyContainerWithConstData)
{
    // A byte container with constData() and a signed size(), which the check is expected to accept
    // directly.
    struct ByteArray {
        std::string bytes;
        const char* constData() const { return bytes.data(); }
        long long size() const { return static_cast<long long>(bytes.size()); }
    };
    EXPECT_TRUE(jsonHasUniqueObjectKeys(ByteArray { R"({"a":1})" }));
    EXPECT_FALSE(jsonHasUniqueObjectKeys(ByteArray { R"({"a":1,"a":2})" }));
    // The explicit length 15 keeps the NUL bytes in the keys; built from a plain pointer, the
    // string would end at the first NUL.
    EXPECT_FALSE(jsonHasUniqueObjectKeys(ByteArray { std::string("{\"a\0\":1,\"a\0\":2}", 15) }));
}

// Random texts against a version that keeps keys as UTF-16: first loose
// bytes and tokens, then objects whose keys are the same few texts spelled in
// different ways.
TEST(JsonHasUniqueObjectKeys, AgreesWithAUtf16ReferenceOnRandomText)
{
    // Each entry is a quoted key text. Several spell the same text in different ways (raw UTF-8,
    // escapes, hex in either case); others are lone surrogates or invalid keys. So both duplicate
    // and rejected keys come up.
    const std::vector<std::string> keys
        = { "\"a\"", "\"\\u0061\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\"",
              "\"\\uD83D\"", "\"\\ud83d\\ud83d\\ude00\"", "\"\xc3\xa9\"", "\"\\u00e9\"", "\"\\u00E9\"", "\"\\/\"",
              "\"/\"", "\"\\x\"", "\"\x01\"", "\"\xed\xa0\x80\"", "\"\\u00\"", "\"\\u0000\"", "\"\"" };
    // Loose tokens, including a lone quote and a lone backslash, make strings open and close at
    // random points; the key texts are added as pieces too.
    std::vector<std::string> pieces = { "{", "}", "[", "]", ":", ",", " ", "\n", "1", "\"", "\\" };
    pieces.insert(pieces.end(), keys.begin(), keys.end());
    // A fixed seed gives the same texts on every run, so a failure repeats.
    std::mt19937 random(2);
    const auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };

    for (int round = 0; round < 50000; ++round) {
        std::string text;
        // Zero to 23 pieces, so the empty text is among the inputs.
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i)
            text += pick(pieces);
        // ASSERT stops at the first disagreement and prints the text that caused it.
        ASSERT_EQ(jsonHasUniqueObjectKeys(text), reference::jsonHasUniqueObjectKeys(text)) << text;
    }

    int passed = 0;
    int failed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = "[";
        // One to three objects, each with zero to three members. One member in four gets a nested
        // one-key object as its value, so repeats land both within one object and across levels.
        // The trailing commas are left in, since commas do not affect the answer.
        const int objects = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < objects; ++i) {
            text += "{";
            const int members = static_cast<int>(random() % 4);
            for (int j = 0; j < members; ++j)
                text += pick(keys) + (random() % 4 == 0 ? ":{" + pick(keys) + ":1}," : ":1,");
            text += "},";
        }
        text += "]";
        // The reference is the oracle here; counting its answers shows how often each outcome
        // occurs.
        const bool expected = reference::jsonHasUniqueObjectKeys(text);
        ASSERT_EQ(jsonHasUniqueObjectKeys(text), expected) << text;
        ++(expected ? passed : failed);
    }
    // Both answers come up often, so the comparison means something.
    EXPECT_GT(passed, 2000);
    EXPECT_GT(failed, 2000);
}

// The check reads the text 64 bytes at a time; each piece placed at every
// offset across the first two block ends must give the reference's answer.
TEST(JsonHasUniqueObjectKeys, AgreesWithTheReferenceAcrossBlockEnds)
{
    // 70 bytes is longer than one 64-byte block, so a key of this length starts in one block and
    // ends in the next.
    const std::string longKey(70, 'k');
    // Pieces cover escaped quotes and backslashes, spacing and a 0x1a byte before a colon, long
    // keys, unterminated strings, and a quote right after a stray backslash outside any string.
    const std::vector<std::string> pieces = {
        R"({"a":1,"a":2})",
        R"({"a":1,"b":2})",
        R"({"ab\"c":1,"ab\"c":2})",
        R"({"a\\":1,"a\\":2})",
        R"({"\u0061":1,"a":2})",
        "{\"\xc3\xa9\":1,\"\\u00e9\":2}",
        "{\"a\x01\":1}",
        "{\"\xff\":1}",
        "{\"a\" \n\t:1,\"a\"\r:2}",
        "{\"" + longKey + "\":1,\"" + longKey + "\":2}",
        "{\"" + longKey + "\":1,\"" + longKey + "x\":2}",
        R"(["a" :1])",
        R"(["x\"]", "y"])",
        R"(["x\\"])",
        R"({"a":"\\\""})",
        R"({"a":[1,{"b":{}}],"c":"]"})",
        R"(["unterminated)",
        "[\"ends on a backslash\\",
        R"(\"{"a":1}])",
        "{\"a\":1,\x1a\"a\":2}",
        "{\"a\"\x1a:1}",
    };
    for (const std::string& piece : pieces) {
        // With the leading "[", offsets 0 to 139 put the piece's first byte at positions 1 to 140.
        // For a piece shorter than 64 bytes, every byte therefore lands on the first position of
        // the block starting at 64 for some offset.
        for (std::size_t offset = 0; offset < 140; ++offset) {
            const std::string text = "[" + std::string(offset, ' ') + piece + "]";
            ASSERT_EQ(jsonHasUniqueObjectKeys(text), reference::jsonHasUniqueObjectKeys(text))
                << "offset " << offset << ": " << text;
            // The same inside a string value that ends just before it.
            const std::string after = "[\"" + std::string(offset, 'v') + "\"," + piece + "]";
            // Here the piece follows a string of offset bytes, so both the string's closing quote
            // and the piece move across every position around the block ends.
            ASSERT_EQ(jsonHasUniqueObjectKeys(after), reference::jsonHasUniqueObjectKeys(after))
                << "offset " << offset << ": " << after;
        }
    }
}

} // namespace
} // namespace kestrun::ui::detail
