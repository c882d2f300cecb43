#include "platform/json_structure.h"

#include "platform/text_encoding.h"

#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KESTRUN_JSON_SSE2 1
#endif

namespace kestrun::ui::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kMaxDepth = 128;

// Up to this many keys an object's keys are compared one by one; past it
// they get a hash set.
constexpr std::size_t kLinearKeys = 16;

struct Frame {
    char opener = '[';
    std::size_t firstKey = 0; // this object's keys start here in the key stack
    std::unique_ptr<std::unordered_set<std::string_view>> index;
};

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isHighSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The first quote or backslash at or after `at`, or the size of the text.
std::size_t quoteOrBackslash(std::string_view json, std::size_t at)
{
#ifdef KESTRUN_JSON_SSE2
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; json.size() - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(json.data() + at));
        const auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
        if (hits != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(hits));
    }
#endif
    while (at < json.size() && json[at] != '"' && json[at] != '\\')
        ++at;
    return at;
}

// The closing quote of the string opened at `open`; a backslash hides the
// byte after it.
std::size_t closingQuote(std::string_view json, std::size_t open)
{
    std::size_t at = open + 1;
    for (;;) {
        at = quoteOrBackslash(json, at);
        if (at >= json.size())
            return npos;
        if (json[at] == '"')
            return at;
        at += 2;
    }
}

bool isFollowedByColon(std::string_view json, std::size_t at)
{
    while (at < json.size() && isJsonSpace(json[at]))
        ++at;
    return at < json.size() && json[at] == ':';
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t offset) {
        return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0u;
    };
    const auto inRange
        = [&](std::size_t offset, unsigned low, unsigned high) { return byte(offset) >= low && byte(offset) <= high; };
    const unsigned lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return inRange(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// The code unit of "\uXXXX" at `at` (the backslash), or nothing.
std::optional<char32_t> unicodeEscapeAt(std::string_view text, std::size_t at)
{
    if (text.size() < 6 || at > text.size() - 6 || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    char32_t unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

// The key between the quotes, decoded as a JSON reader does; nothing when it
// is not a valid JSON string (a raw control character, an unknown escape,
// a short \u escape or malformed UTF-8).
std::optional<std::string> decodeKey(std::string_view body)
{
    std::string key;
    key.reserve(body.size());
    std::size_t at = 0;
    while (at < body.size()) {
        const auto byte = static_cast<unsigned char>(body[at]);
        if (byte < 0x20)
            return std::nullopt;
        if (byte != '\\') {
            const std::size_t length = utf8SequenceLength(body, at);
            if (length == 0)
                return std::nullopt;
            key.append(body.substr(at, length));
            at += length;
            continue;
        }
        const char escape = at + 1 < body.size() ? body[at + 1] : '\0';
        const char simple = escape == '"' ? '"'
            : escape == '\\'              ? '\\'
            : escape == '/'               ? '/'
            : escape == 'b'               ? '\b'
            : escape == 'f'               ? '\f'
            : escape == 'n'               ? '\n'
            : escape == 'r'               ? '\r'
            : escape == 't'               ? '\t'
                                          : '\0';
        if (simple != '\0') {
            key += simple;
            at += 2;
            continue;
        }
        std::optional<char32_t> unit = unicodeEscapeAt(body, at);
        if (!unit)
            return std::nullopt;
        at += 6;
        if (isHighSurrogate(*unit)) {
            const std::optional<char32_t> low = unicodeEscapeAt(body, at);
            if (low && isLowSurrogate(*low)) {
                unit = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                at += 6;
            }
        }
        // Lone surrogates keep their three bytes (WTF-8): two keys then have
        // equal bytes exactly when their UTF-16 texts are equal, which is how
        // a JSON reader compares them.
        appendCodePoint(key, *unit);
    }
    return key;
}

// A key without escapes stands for itself once it is valid: no control
// character and well-formed UTF-8.
bool isPlainKey(std::string_view body)
{
    for (std::size_t at = 0; at < body.size();) {
        const auto byte = static_cast<unsigned char>(body[at]);
        if (byte < 0x20 || byte == '\\')
            return false;
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = utf8SequenceLength(body, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// The keys of the objects open at the moment, innermost last. Keys without
// escapes are views of the text; decoded ones live in `decoded`.
class KeyStack {
public:
    // False when the innermost object already has the key.
    bool add(Frame& frame, std::string_view key)
    {
        const std::size_t count = m_keys.size() - frame.firstKey;
        if (frame.index)
            return frame.index->insert(key).second ? (m_keys.push_back(key), true) : false;
        for (std::size_t i = frame.firstKey; i < m_keys.size(); ++i) {
            if (m_keys[i] == key)
                return false;
        }
        m_keys.push_back(key);
        if (count + 1 >= kLinearKeys) {
            frame.index = std::make_unique<std::unordered_set<std::string_view>>(
                m_keys.begin() + static_cast<std::ptrdiff_t>(frame.firstKey), m_keys.end());
        }
        return true;
    }
    std::string_view keep(std::string&& decoded) { return m_decoded.emplace_back(std::move(decoded)); }
    std::size_t size() const { return m_keys.size(); }
    void dropFrom(std::size_t first) { m_keys.resize(first); }

private:
    std::vector<std::string_view> m_keys;
    std::deque<std::string> m_decoded;
};

} // namespace

bool jsonHasUniqueObjectKeys(std::string_view json)
{
    std::vector<Frame> frames;
    KeyStack keys;
    for (std::size_t at = 0; at < json.size(); ++at) {
        const char c = json[at];
        if (c == '[' || c == '{') {
            if (frames.size() == kMaxDepth)
                return false;
            frames.push_back(Frame { c, keys.size(), nullptr });
        } else if (c == ']' || c == '}') {
            if (frames.empty() || frames.back().opener != (c == ']' ? '[' : '{'))
                return false;
            keys.dropFrom(frames.back().firstKey);
            frames.pop_back();
        } else if (c == '"') {
            const std::size_t close = closingQuote(json, at);
            if (close == npos)
                return false;
            if (isFollowedByColon(json, close + 1)) {
                if (frames.empty() || frames.back().opener != '{')
                    return false;
                const std::string_view body = json.substr(at + 1, close - at - 1);
                std::string_view key = body;
                if (!isPlainKey(body)) {
                    std::optional<std::string> decoded = decodeKey(body);
                    if (!decoded)
                        return false;
                    key = keys.keep(std::move(*decoded));
                }
                if (!keys.add(frames.back(), key))
                    return false;
            }
            at = close;
        }
    }
    return frames.empty();
}

} // namespace kestrun::ui::detail
