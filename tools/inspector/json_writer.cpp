/*
 * Builds a JSON object in one growing string: the constructor opens the brace, each member call
 * goes through beginMember for the comma and quoted key, and finish closes the brace and moves the
 * string out. quoted escapes ASCII specials and passes through only non-ASCII bytes that
 * utf8SequenceLength accepts as one well-formed sequence.
 */
#include "tools/inspector/json_writer.h"

namespace kestrun::inspector {
namespace {

// The UTF-8 form of U+FFFD, written for each byte that starts no valid sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the front of text (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // low and high bound only the second byte. E0 raises low against overlong three-byte forms, ED
    // lowers high against surrogates, F0 raises low against overlong four-byte forms and F4 lowers
    // high to stay at or below U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only start overlong forms, and F5 and above fall to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of text is invalid, which also keeps the reads below inside
    // text.
    if (text.size() < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

JsonWriter::JsonWriter()
    : m_json("{")
{
}

JsonWriter& JsonWriter::text(std::string_view key, std::string_view value)
{
    beginMember(key);
    m_json += quoted(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(std::string_view key, bool value)
{
    beginMember(key);
    m_json += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::number(std::string_view key, std::int64_t value)
{
    beginMember(key);
    m_json += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view key, std::string_view json)
{
    beginMember(key);
    m_json += json;
    return *this;
}

std::string JsonWriter::finish()
{
    m_json += '}';
    return std::move(m_json);
}

void JsonWriter::beginMember(std::string_view key)
{
    // m_empty marks the first member, which takes no comma.
    if (!m_empty)
        m_json += ',';
    m_empty = false;
    m_json += quoted(key);
    m_json += ':';
}

std::string JsonWriter::quoted(std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < value.size()) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceLength(value.substr(i));
            // Only one byte is replaced before scanning resumes, so a lone E2 followed by "ab"
            // becomes U+FFFD then "ab".
            if (length == 0) {
                out += kReplacement;
                ++i;
            } else {
                out.append(value.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

} // namespace kestrun::inspector
