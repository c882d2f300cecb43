#include "platform/json_structure.h"

#include "platform/block64.h"
#include "platform/text_encoding.h"

#include <array>
#include <bit>
#include <cstdint>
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

using kestrun::detail::Block64;
using kestrun::detail::prefixXor;

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kMaxDepth = 128;

// Up to this many keys an object's keys are compared one by one; past it
// they get a hash set.
constexpr std::size_t kLinearKeys = 16;

using KeyIndex = std::unordered_set<std::string_view>;

struct Frame {
    char opener = '\0'; // none below the outermost bracket
    std::uint32_t keyCount = 0; // up to kLinearKeys; past it the keys are in a hash set
    std::uint64_t keyBits = 0; // one bit per key hash: a key whose bit is clear is new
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

// Whether json[begin, end) is plain ASCII: no control byte, no backslash,
// nothing above 0x7F. Such a key needs no decoding and no UTF-8 check.
bool isPlainAscii(std::string_view json, std::size_t begin, std::size_t end)
{
    std::size_t at = begin;
#ifdef KESTRUN_JSON_SSE2
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i backslash = _mm_set1_epi8('\\');
    const auto oddAt = [&](std::size_t offset) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(json.data() + offset));
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, backslash))));
    };
    // 32 bytes at a time while they lie in the text; bits past `end` are
    // dropped. The signed compare catches bytes above 0x7F too.
    for (; at < end && json.size() - at >= 32; at += 32) {
        std::uint32_t odd = oddAt(at) | oddAt(at + 16) << 16;
        if (end - at < 32)
            odd &= (std::uint32_t { 1 } << (end - at)) - 1;
        if (odd != 0)
            return false;
    }
#endif
    for (; at < end; ++at) {
        const auto byte = static_cast<unsigned char>(json[at]);
        if (byte < 0x20 || byte >= 0x80 || byte == '\\')
            return false;
    }
    return true;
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

// A cheap hash of a key from its length and its last eight bytes: keys of
// one object mostly differ there, so a linear search compares few texts.
std::uint64_t keyHash(std::string_view key)
{
    std::uint64_t tail = 0;
    if (key.size() >= 8) {
        std::memcpy(&tail, key.data() + key.size() - 8, 8);
    } else {
        for (const char c : key)
            tail = tail << 8 | static_cast<unsigned char>(c);
    }
    return (tail + key.size()) * 0x9E3779B97F4A7C15u;
}

// The keys of the objects open at the moment, kept by the object's depth:
// objects at one depth are never open at once, so they share one row of
// slots and one hash set, and closing an object needs no clean-up. Keys
// without escapes are views of the text; decoded ones live in `decoded`.
class KeyStack {
public:
    // False when the object already has the key. A new object starts with
    // a zero key count.
    bool add(Frame& frame, std::size_t depth, std::string_view key)
    {
        if (frame.keyCount == kLinearKeys)
            return m_indexes[depth]->insert(key).second;
        if (depth >= m_slots.size())
            m_slots.resize(depth + 1);
        Key* const slots = m_slots[depth].data();
        const std::uint64_t hash = keyHash(key);
        const std::uint64_t bit = std::uint64_t { 1 } << (hash >> 58);
        if ((frame.keyBits & bit) != 0) {
            for (std::size_t i = 0; i < frame.keyCount; ++i) {
                if (slots[i].hash == hash && slots[i].text == key)
                    return false;
            }
        }
        frame.keyBits |= bit;
        slots[frame.keyCount] = { key, hash };
        if (++frame.keyCount == kLinearKeys) {
            std::unique_ptr<KeyIndex>& index = m_indexes[depth];
            if (!index)
                index = std::make_unique<KeyIndex>();
            index->clear();
            for (std::size_t i = 0; i < kLinearKeys; ++i)
                index->insert(slots[i].text);
        }
        return true;
    }
    std::string_view keep(std::string&& decoded) { return m_decoded.emplace_back(std::move(decoded)); }

private:
    struct Key {
        std::string_view text;
        std::uint64_t hash = 0;
    };
    std::vector<std::array<Key, kLinearKeys>> m_slots;
    std::deque<std::string> m_decoded;
    std::array<std::unique_ptr<KeyIndex>, kMaxDepth> m_indexes;
};

// Where the strings of the text lie, 64 bytes at a time: a string ends at
// the first quote that no backslash hides; outside strings a backslash
// means nothing.
class StringTracker {
public:
    struct Marks {
        std::uint64_t opens = 0; // quotes that open a string
        std::uint64_t structural = 0; // brackets, braces and colons outside strings (and maybe 0x1A)
        std::uint64_t odd = 0; // control bytes, backslashes and bytes above 0x7F
    };

    Marks mark(const char* block)
    {
        const Block64 bytes(block);
        // Without a backslash the quotes alone tell where strings lie.
        if (!m_escaped && !bytes.contains('\\')) {
            const std::uint64_t quotes = bytes.equal('"');
            const std::uint64_t inside = prefixXor(quotes) ^ (std::uint64_t { 0 } - m_inString);
            m_inString = (inside >> 63) != 0;
            // Folding finds '[' and ']' with the braces; it also takes the
            // control byte 0x1A for a colon, which the caller passes over.
            return { quotes & inside, bytes.equalFolded('{', '}', ':') & ~inside, bytes.controlOrNonAscii() };
        }
        Marks marks;
        for (int i = 0; i < 64; ++i) {
            const char c = block[i];
            const std::uint64_t bit = std::uint64_t { 1 } << i;
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x80 || c == '\\')
                marks.odd |= bit;
            if (m_escaped) {
                m_escaped = false;
            } else if (m_inString) {
                m_escaped = c == '\\';
                m_inString = c != '"';
            } else if (c == '"') {
                m_inString = true;
                marks.opens |= bit;
            } else if (c == '[' || c == ']' || c == '{' || c == '}' || c == ':') {
                marks.structural |= bit;
            }
        }
        return marks;
    }
    bool inString() const { return m_inString; }

private:
    bool m_inString = false;
    bool m_escaped = false; // the last block ended on a backslash inside a string
};

// The closing quote of the string that the colon at `colon` follows, with
// only spaces between, or npos: such a string is a key.
std::size_t keyCloseBefore(std::string_view json, std::size_t colon)
{
    std::size_t at = colon;
    if (at > 0 && json[at - 1] == '"')
        return at - 1;
    while (at > 0 && isJsonSpace(json[at - 1]))
        --at;
    return at > 0 && json[at - 1] == '"' ? at - 1 : npos;
}

} // namespace

bool jsonHasUniqueObjectKeys(std::string_view json)
{
    // frames[1, depth] are open, the innermost last; frames[0] stands below.
    std::array<Frame, kMaxDepth + 1> frames;
    std::size_t depth = 0;
    KeyStack keys;
    StringTracker strings;
    // The last opening quote in the blocks before the current one.
    std::size_t lastOpen = npos;
    std::uint64_t previousOdd = 0; // the odd bytes of the block before
    for (std::size_t base = 0; base < json.size(); base += 64) {
        // The last block is read from a copy padded with spaces.
        char tail[64];
        const char* block = json.data() + base;
        if (json.size() - base < 64) {
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, block, json.size() - base);
            block = tail;
        }
        if (json.size() - base > kestrun::detail::kPrefetchDistance)
            kestrun::detail::prefetch(json.data() + base + kestrun::detail::kPrefetchDistance);
        const StringTracker::Marks marks = strings.mark(block);
        for (std::uint64_t bits = marks.structural; bits != 0; bits &= bits - 1) {
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(bits));
            const char c = json[at];
            if (c == ':') {
                const std::size_t close = keyCloseBefore(json, at);
                if (close == npos)
                    continue;
                if (frames[depth].opener != '{')
                    return false;
                // Its opening quote is the last one before it.
                const std::uint64_t opensBefore
                    = close >= base ? marks.opens & ((std::uint64_t { 1 } << (close - base)) - 1) : 0;
                const std::size_t open
                    = opensBefore != 0 ? base + 63 - static_cast<std::size_t>(std::countl_zero(opensBefore)) : lastOpen;
                const std::string_view body(json.data() + open + 1, close - open - 1);
                // A key within this block and the one before is checked on
                // their marks; only a longer one is read again.
                const std::uint64_t oddBeforeClose
                    = close >= base ? marks.odd & ((std::uint64_t { 1 } << (close - base)) - 1) : 0;
                bool plain = false;
                if (open >= base)
                    plain = oddBeforeClose >> (open - base + 1) == 0;
                else if (close >= base && base - open <= 64)
                    plain = oddBeforeClose == 0 && previousOdd >> (open + 64 - base) >> 1 == 0;
                else
                    plain = isPlainAscii(json, open + 1, close);
                std::string_view key = body;
                if (!plain && !isPlainKey(body)) {
                    std::optional<std::string> decoded = decodeKey(body);
                    if (!decoded)
                        return false;
                    key = keys.keep(std::move(*decoded));
                }
                if (!keys.add(frames[depth], depth - 1, key))
                    return false;
            } else if (c == '[' || c == '{') {
                if (depth == kMaxDepth)
                    return false;
                frames[++depth] = Frame { c, 0, 0 };
            } else if (c == ']' || c == '}') {
                if (frames[depth].opener != (c == ']' ? '[' : '{'))
                    return false;
                --depth;
            }
        }
        if (marks.opens != 0)
            lastOpen = base + 63 - static_cast<std::size_t>(std::countl_zero(marks.opens));
        previousOdd = marks.odd;
    }
    return !strings.inString() && depth == 0;
}

} // namespace kestrun::ui::detail
