/*
 * Pins down the JSON writer's output. Chained members come out in call order inside one object.
 * quoted() escapes quotes, backslashes, control characters and DEL. Well-formed UTF-8 passes
 * through, while each byte of an ill-formed sequence becomes U+FFFD.
 */
#include "tools/inspector/json_writer.h"

#include <gtest/gtest.h>

namespace kestrun::inspector {
namespace {

TEST(JsonWriter, WritesMembersInOrder)
{
    JsonWriter json;
    json.number("schema_version", 1).boolean("success", false).text("error_code", "open").raw("apps", "[]");
    EXPECT_EQ(json.finish(), R"({"schema_version":1,"success":false,"error_code":"open","apps":[]})");
    EXPECT_EQ(JsonWriter().finish(), "{}");
    // The smallest 64-bit value is written as a sum, since the literal 9223372036854775808 does
    // not fit in long long before negation.
    EXPECT_EQ(JsonWriter().number("n", -9223372036854775807LL - 1).finish(), R"({"n":-9223372036854775808})");
}

TEST(JsonWriter, EscapesWhatJsonRequires)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        { "plain", R"("plain")" },
        { "say \"hi\"", R"("say \"hi\"")" },
        { "C:\\path\\", R"("C:\\path\\")" },
        { "a\nb\rc\td", R"("a\nb\rc\td")" },
        { std::string("nul\0end", 7), R"("nul\u0000end")" },
        { "\x01\x1f\x7f", R"("\u0001\u001f\u007f")" },
        { "</script> {\"message\":1}", R"("</script> {\"message\":1}")" },
    };
    // The last case shows that slashes, angle brackets and braces stay as they are: only quotes,
    // backslashes and control characters are escaped.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(JsonWriter::quoted(in), out) << in;
}

TEST(JsonWriter, KeepsWellFormedUtf8AndReplacesTheRest)
{
    // U+FFFD, the replacement character, encoded as UTF-8.
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        { "Кеструн", "Кеструн" },
        { "emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80" },
        { "\xEF\xBF\xBF", "\xEF\xBF\xBF" }, // U+FFFF is a character
        { "\x80", replacement },
        { "a\xC3", "a" + replacement }, // cut short at the end
        { "\xC3(", replacement + "(" },
        { "\xC0\xAF", replacement + replacement }, // overlong slash
        { "\xE0\x80\xAF", replacement + replacement + replacement },
        { "\xED\xA0\x80", replacement + replacement + replacement }, // surrogate
        { "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement }, // above U+10FFFF
        { "\xF8\x88\x80\x80\x80", std::string() },
    };
    for (const auto& [in, out] : cases) {
        // An empty expected output works as a marker, because no input in the table quotes to an
        // empty string.
        if (out.empty()) {
            // Five bytes that are never UTF-8: each one replaced.
            EXPECT_EQ(JsonWriter::quoted(in),
                "\"" + replacement + replacement + replacement + replacement + replacement + "\"");
            continue;
        }
        EXPECT_EQ(JsonWriter::quoted(in), "\"" + out + "\"");
    }
}

} // namespace
} // namespace kestrun::inspector
