/*
 * Five scanners built from two shared parts: needleOf makes the quoted search string for the three
 * field readers, and a walk that tracks escapes and string state cuts brackets and braces in
 * jsonArrayField and jsonObjectsIn. lastJsonStringField runs jsonStringField on each line, so a
 * rule change there changes both. Every function only reads its view and returns new strings or a
 * number.
 */
#pragma once

// Slow, literal versions of the field scanners' rules: a plain substring
// search for the needle and jsonStringField on every line one by one. The
// real scanners search faster and read only the lines that hold the needle;
// tests and the fuzzer compare the two.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::reference {

constexpr std::size_t npos = std::string_view::npos;

// The key is used raw, with no escaping, so a key holding a quote or backslash only matches those
// same raw bytes in the text.
inline std::string needleOf(std::string_view key)
{
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "a" + s + "b".
    std::string needle = "\"";
    needle += key;
    needle += '"';
    return needle;
}

inline std::optional<std::string> jsonStringField(std::string_view text, std::string_view key)
{
    // The key must start, and the value must open, between the first '{' and the last '}', but the
    // value may run past that brace: {"k":"a}b"} gives a}b.
    const std::size_t open = text.find('{');
    const std::size_t close = text.rfind('}');
    if (open == npos || close == npos || open >= close)
        return std::nullopt;
    const std::string needle = needleOf(key);
    const std::size_t at = text.find(needle, open);
    if (at == npos || at > close)
        return std::nullopt;
    // The colon is the next one anywhere further on, so in {"a":"k","b":"v"} the needle matches
    // the value k and the colon after "b" gives v.
    const std::size_t colon = text.find(':', at + needle.size());
    if (colon == npos || colon + 1 == text.size())
        return std::nullopt;
    std::size_t i = colon + 1;
    // Only spaces and tabs are skipped; a line feed or carriage return before the value means no
    // value.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size() || i > close || text[i] != '"')
        return std::nullopt;
    std::string value;
    for (++i; i < text.size(); ++i) {
        if (text[i] == '"')
            return value;
        if (text[i] != '\\') {
            value += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        value += text[i] == 'n' ? '\n' : text[i] == 't' ? '\t' : text[i];
    }
    return std::nullopt;
}

inline std::optional<std::string> lastJsonStringField(std::string_view text, std::string_view key)
{
    // A later line that holds the key but yields nothing keeps the earlier value; a text ending in
    // a line feed stops once start reaches its size.
    std::optional<std::string> last;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == npos ? npos : end - start);
        if (auto value = jsonStringField(line, key))
            last = value;
        if (end == npos)
            break;
        start = end + 1;
    }
    return last;
}

inline std::int64_t jsonNumberField(std::string_view text, std::string_view key)
{
    // Unlike the string reader, no braces are required; the first needle anywhere in the text is
    // used.
    const std::string needle = needleOf(key);
    const std::size_t at = text.find(needle);
    if (at == npos)
        return 0;
    const std::size_t colon = text.find(':', at + needle.size());
    if (colon == npos || colon + 1 == text.size())
        return 0;
    std::size_t i = colon + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == text.size())
        return 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        if (++i == text.size())
            return 0;
    }
    // Digits add up modulo 2^64 and the sign is applied by two's complement, so
    // 18446744073709551617 gives 1 and 9223372036854775808 gives the int64 minimum; reading stops
    // at the first non-digit, so 3.99 gives 3.
    std::uint64_t value = 0;
    bool anyDigit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        anyDigit = true;
    }
    if (!anyDigit)
        return 0;
    return static_cast<std::int64_t>(negative ? ~value + 1 : value);
}

inline std::string jsonArrayField(std::string_view text, std::string_view key)
{
    const std::string needle = needleOf(key);
    const std::size_t at = text.find(needle);
    if (at == npos)
        return {};
    const std::size_t colon = text.find(':', at + needle.size());
    if (colon == npos)
        return {};
    // The first '[' after the colon is taken even past another value: {"a":1,"b":[5]} gives 5.
    const std::size_t open = text.find('[', colon);
    if (open == npos)
        return {};
    bool escape = false;
    bool inString = false;
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (escape) {
            escape = false;
            continue;
        }
        if (text[i] == '\\') {
            escape = true;
            continue;
        }
        if (text[i] == '"') {
            inString = !inString;
            continue;
        }
        if (inString)
            continue;
        if (text[i] == '[') {
            ++depth;
        } else if (text[i] == ']') {
            // Depth 1 at a ']' is the opening bracket's own close; an empty result also stands for
            // a missing key or an array that never closes.
            if (depth == 1)
                return std::string(text.substr(open + 1, i - open - 1));
            --depth;
        }
    }
    return {};
}

inline std::vector<std::string> jsonObjectsIn(std::string_view text)
{
    std::vector<std::string> objects;
    bool escape = false;
    bool inString = false;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (escape) {
            escape = false;
            continue;
        }
        if (text[i] == '\\') {
            escape = true;
            continue;
        }
        if (text[i] == '"') {
            inString = !inString;
            continue;
        }
        if (inString)
            continue;
        if (text[i] == '{') {
            if (depth == 0)
                start = i;
            ++depth;
        } else if (text[i] == '}' && depth > 0) {
            if (--depth == 0)
                objects.emplace_back(text.substr(start, i - start + 1));
        }
    }
    return objects;
}

} // namespace kestrun::reference
