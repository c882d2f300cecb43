/*
 * jsonHasUniqueObjectKeys walks the text byte by byte with a stack of frames, one per open
 * bracket. It answers false on a mismatched or unclosed bracket, a depth past 128, an unterminated
 * string, or a key that repeats within one object. A string counts as a key only when optional
 * spacing and a colon follow it. Only then is its body passed to decodeJsonString, and the UTF-16
 * result is inserted into the set of the innermost frame.
 */
#pragma once

// A slow, literal version of the strict structure check that keeps decoded
// keys as UTF-16, the way a JSON reader compares them. The real check keeps
// them as bytes; tests and the fuzzer compare the two.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::reference {

inline std::optional<std::u16string> decodeJsonString(std::string_view body)
{
    std::u16string out;
    std::size_t i = 0;
    const auto byteAt = [&](std::size_t at) { return at < body.size() ? static_cast<unsigned char>(body[at]) : 0u; };
    while (i < body.size()) {
        const unsigned c = byteAt(i);
        if (c < 0x20)
            return std::nullopt;
        if (c == '\\') {
            if (i + 1 >= body.size())
                return std::nullopt;
            const char e = body[i + 1];
            const std::string_view simple = "\"\\/bfnrt";
            const std::u16string meaning = u"\"\\/\b\f\n\r\t";
            if (const std::size_t at = simple.find(e); at != std::string_view::npos) {
                out += meaning[at];
                i += 2;
                continue;
            }
            if (e != 'u' || i + 6 > body.size())
                return std::nullopt;
            char16_t unit = 0;
            for (std::size_t j = i + 2; j < i + 6; ++j) {
                const std::string_view digits = "0123456789abcdef";
                const char lower = body[j] >= 'A' && body[j] <= 'F' ? static_cast<char>(body[j] - 'A' + 'a') : body[j];
                const std::size_t digit = digits.find(lower);
                if (digit == std::string_view::npos)
                    return std::nullopt;
                unit = static_cast<char16_t>(unit * 16 + digit);
            }
            out += unit;
            i += 6;
            continue;
        }
        char32_t point = 0;
        std::size_t length = 0;
        // The lead byte fixes the sequence length and its payload bits. Bytes 0x80–0xBF (a stray
        // continuation) and 0xF8 and above match no branch and fail.
        if (c < 0x80) {
            point = c;
            length = 1;
        } else if (c >= 0xC0 && c < 0xE0) {
            point = c & 0x1F;
            length = 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            point = c & 0x0F;
            length = 3;
        } else if (c >= 0xF0 && c < 0xF8) {
            point = c & 0x07;
            length = 4;
        } else {
            return std::nullopt;
        }
        for (std::size_t j = 1; j < length; ++j) {
            const unsigned next = byteAt(i + j);
            if (i + j >= body.size() || (next & 0xC0) != 0x80)
                return std::nullopt;
            point = point << 6 | (next & 0x3F);
        }
        // Indexed by length, this rejects overlong forms: C0 AF decodes to 0x2F, which is below
        // 0x80, so it fails. ED A0 80 gives 0xD800 and F4 90 80 80 gives 0x110000, and both are
        // refused by the range tests.
        const char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return std::nullopt;
        if (point >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(point);
        }
        i += length;
    }
    return out;
}

inline bool jsonHasUniqueObjectKeys(std::string_view json)
{
    // Each open bracket gets its own key set, so keys in sibling or nested objects never clash,
    // and popping a frame forgets its keys.
    struct Frame {
        char opener;
        std::set<std::u16string> keys;
    };
    std::vector<Frame> stack;
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '[' || c == '{') {
            // Allows 128 open levels; the opener that would make 129 fails.
            if (stack.size() == 128)
                return false;
            stack.push_back({ c, {} });
        } else if (c == ']' || c == '}') {
            if (stack.empty() || stack.back().opener != (c == ']' ? '[' : '{'))
                return false;
            stack.pop_back();
        } else if (c == '"') {
            std::size_t end = i + 1;
            while (end < json.size() && json[end] != '"')
                end += json[end] == '\\' ? 2 : 1;
            if (end >= json.size())
                return false;
            std::size_t after = end + 1;
            while (after < json.size() && std::string_view(" \t\n\r").find(json[after]) != std::string_view::npos)
                ++after;
            if (after < json.size() && json[after] == ':') {
                // A string followed by a colon inside an array, or outside any bracket, fails at
                // once.
                if (stack.empty() || stack.back().opener != '{')
                    return false;
                const auto key = decodeJsonString(json.substr(i + 1, end - i - 1));
                if (!key || !stack.back().keys.insert(*key).second)
                    return false;
            }
            // Jumping past the closing quote keeps brackets inside strings from touching the
            // stack.
            i = end + 1;
            continue;
        }
        ++i;
    }
    // Unclosed brackets fail; empty or bracket-free text passes.
    return stack.empty();
}

} // namespace kestrun::reference
