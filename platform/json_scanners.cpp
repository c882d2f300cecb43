#include "platform/json_scanners.h"

#include "platform/block64.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTRUN_JSON_SSE2 1
#endif

namespace kestrun {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The offset of "key" (quotes included) at or after from, or npos. Tool
// output is full of quotes, so a plain search for the first byte stops every
// few bytes; candidates are filtered 64 at a time on three bytes instead: the
// opening quote, the byte after it and the closing quote.
std::size_t findQuotedKey(std::string_view text, std::size_t from, std::string_view key)
{
    const std::size_t needleSize = key.size() + 2;
    if (from > text.size() || text.size() - from < needleSize)
        return npos;
    const char* data = text.data();
    const std::size_t lastStart = text.size() - needleSize;
    const auto keyMatchesAt
        = [&](std::size_t at) { return key.empty() || std::memcmp(data + at + 1, key.data(), key.size()) == 0; };
    std::size_t at = from;
#ifdef KESTRUN_JSON_SSE2
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i second = _mm_set1_epi8(key.empty() ? '"' : key.front());
    // One bit for each of the 16 starts at offset whose three bytes fit.
    const auto candidates = [&](std::size_t offset) -> std::uint64_t {
        const auto load
            = [data](std::size_t at16) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at16)); };
        const __m128i hits = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(load(offset), quote), _mm_cmpeq_epi8(load(offset + 1), second)),
            _mm_cmpeq_epi8(load(offset + needleSize - 1), quote));
        return static_cast<unsigned>(_mm_movemask_epi8(hits));
    };
    for (; at + 63 <= lastStart; at += 64) {
        std::uint64_t mask
            = candidates(at) | candidates(at + 16) << 16 | candidates(at + 32) << 32 | candidates(at + 48) << 48;
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t hit = at + static_cast<std::size_t>(std::countr_zero(mask));
            if (keyMatchesAt(hit))
                return hit;
        }
    }
#endif
    for (; at <= lastStart; ++at) {
        if (data[at] == '"' && data[at + needleSize - 1] == '"' && keyMatchesAt(at))
            return at;
    }
    return npos;
}

// The position of the colon after the first "key", or npos.
std::size_t colonAfterKey(std::string_view text, std::size_t from, std::string_view key)
{
    const std::size_t needle = findQuotedKey(text, from, key);
    if (needle == npos)
        return npos;
    return text.find(':', needle + key.size() + 2);
}

std::size_t skipSpacesAndTabs(std::string_view text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    return at;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The string that starts after the opening quote at `at`. Only \n and \t
// mean something; any other escaped byte stands for itself.
std::optional<std::string> readStringValue(std::string_view text, std::size_t at)
{
    std::string value;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"')
            return value;
        if (c != '\\') {
            value += c;
            ++at;
            continue;
        }
        if (at + 1 == text.size())
            return std::nullopt;
        const char escaped = text[at + 1];
        value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        at += 2;
    }
    return std::nullopt;
}

// Where the string value of jsonStringField starts (after its opening
// quote), or npos when the text has none.
std::size_t stringValueStart(std::string_view text, std::string_view key)
{
    const std::size_t firstOpen = text.find('{');
    const std::size_t lastClose = text.rfind('}');
    if (firstOpen == npos || lastClose == npos || firstOpen >= lastClose)
        return npos;
    const std::size_t needle = findQuotedKey(text, firstOpen, key);
    if (needle == npos || needle > lastClose)
        return npos;
    const std::size_t colon = text.find(':', needle + key.size() + 2);
    if (colon == npos)
        return npos;
    const std::size_t value = skipSpacesAndTabs(text, colon + 1);
    if (value >= text.size() || value > lastClose || text[value] != '"')
        return npos;
    return value + 1;
}

// Whether readStringValue finds the closing quote of the string at `at`.
bool stringValueEnds(std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"')
            return true;
        if (c == '\\' && at + 1 == text.size())
            return false;
        at += c == '\\' ? 2 : 1;
    }
    return false;
}

} // namespace

std::optional<std::string> jsonStringField(std::string_view text, std::string_view key)
{
    const std::size_t value = stringValueStart(text, key);
    if (value == npos)
        return std::nullopt;
    return readStringValue(text, value);
}

std::optional<std::string> lastJsonStringField(std::string_view text, std::string_view key)
{
    // Only a line that holds the needle can yield a value, so the needle is
    // searched once over the whole text and just those lines are read; only
    // the value that wins is decoded.
    if (key.find('\n') != npos)
        return std::nullopt;
    std::string_view lastLine;
    std::size_t lastValue = npos;
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t needle = findQuotedKey(text, lineStart, key);
        if (needle == npos)
            break;
        const std::size_t previousEnd = text.rfind('\n', needle);
        if (previousEnd != npos)
            lineStart = previousEnd + 1;
        const std::size_t lineEnd = text.find('\n', needle);
        const std::string_view line = text.substr(lineStart, lineEnd == npos ? npos : lineEnd - lineStart);
        const std::size_t value = stringValueStart(line, key);
        if (value != npos && stringValueEnds(line, value)) {
            lastLine = line;
            lastValue = value;
        }
        if (lineEnd == npos)
            break;
        lineStart = lineEnd + 1;
    }
    if (lastValue == npos)
        return std::nullopt;
    return readStringValue(lastLine, lastValue);
}

std::int64_t jsonNumberField(std::string_view text, std::string_view key)
{
    const std::size_t colon = colonAfterKey(text, 0, key);
    if (colon == npos)
        return 0;
    std::size_t at = skipSpacesAndTabs(text, colon + 1);
    if (at >= text.size())
        return 0;
    const bool negative = text[at] == '-';
    if (text[at] == '-' || text[at] == '+')
        ++at;
    // Unsigned arithmetic gives the documented wrap-around without overflow.
    std::uint64_t magnitude = 0;
    const std::size_t digits = at;
    for (; at < text.size() && isDigit(text[at]); ++at)
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (at == digits)
        return 0;
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

std::string jsonArrayField(std::string_view text, std::string_view key)
{
    const std::size_t colon = colonAfterKey(text, 0, key);
    if (colon == npos)
        return {};
    const std::size_t open = text.find('[', colon);
    if (open == npos)
        return {};
    bool escaped = false;
    bool inString = false;
    std::size_t depth = 0;
    for (std::size_t at = open; at < text.size(); ++at) {
        const char c = text[at];
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inString = !inString;
        } else if (!inString && c == '[') {
            ++depth;
        } else if (!inString && c == ']') {
            if (depth == 1)
                return std::string(text.substr(open + 1, at - open - 1));
            --depth;
        }
    }
    return {};
}

std::vector<std::string> jsonObjectsIn(std::string_view text)
{
    std::vector<std::string> objects;
    bool escaped = false;
    bool inString = false;
    std::size_t depth = 0;
    std::size_t start = 0;
    const auto brace = [&](std::size_t at, char c) {
        if (c == '{') {
            if (depth++ == 0)
                start = at;
        } else if (depth > 0 && --depth == 0) {
            objects.emplace_back(text.substr(start, at - start + 1));
        }
    };
    const auto step = [&](std::size_t at) {
        const char c = text[at];
        if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = true;
        else if (c == '"')
            inString = !inString;
        else if (!inString && (c == '{' || c == '}'))
            brace(at, c);
    };
    std::size_t at = 0;
    // Blocks of 64 bytes without a backslash are read at once: the parity of
    // the quotes before each byte tells whether it is inside a string, so
    // only the braces outside strings are visited one by one. A block with a
    // backslash takes the byte-by-byte path.
    for (; text.size() - at >= 64; at += 64) {
        if (text.size() - at > detail::kPrefetchDistance)
            detail::prefetch(text.data() + at + detail::kPrefetchDistance);
        const detail::Block64 block(text.data() + at);
        if (escaped || block.contains('\\')) {
            for (std::size_t i = at; i < at + 64; ++i)
                step(i);
            continue;
        }
        const std::uint64_t quotes = block.equal('"');
        const std::uint64_t inside = detail::prefixXor(quotes) ^ (std::uint64_t { 0 } - inString);
        inString = (inside >> 63) != 0;
        for (std::uint64_t braces = block.equal('{', '}') & ~inside; braces != 0; braces &= braces - 1) {
            const std::size_t found = at + static_cast<std::size_t>(std::countr_zero(braces));
            brace(found, text[found]);
        }
    }
    for (; at < text.size(); ++at)
        step(at);
    return objects;
}

} // namespace kestrun
