/*
 * Conversions between UTF-8 and UTF-16 that never fail: each malformed sequence becomes one U+FFFD
 * and decoding resumes. isExactUtf8 builds on the pair by requiring a round trip to return the
 * same bytes. appendCodePoint is the raw encoder that the UTF-16 direction calls after replacing
 * surrogates.
 */
#include "platform/text_encoding.h"

#include <algorithm>

namespace kestrun {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Valid UTF-8 only: a surrogate becomes U+FFFD.
void appendUtf8(std::string& out, char32_t c)
{
    appendCodePoint(out, c >= 0xD800 && c <= 0xDFFF ? kReplacement : c);
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool isContinuation(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0xBF;
}

} // namespace

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    // A lower bound, since each UTF-16 unit gives at least one byte.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isHighSurrogate(unit)) {
            // A high surrogate followed by a low one combines. D83D then DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600. A high surrogate with no partner becomes U+FFFD, and
            // the next unit is read on its own.
            if (i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
                const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10)
                    + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
                appendUtf8(out, c);
                ++i;
            } else {
                appendUtf8(out, kReplacement);
            }
        } else {
            // A lone low surrogate falls into appendUtf8's surrogate rule.
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    if (text.size() > 7)
        out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        std::size_t extra = 0;
        char32_t value = 0;
        // The lead byte fixes how many continuation bytes follow and supplies its payload bits.
        // Bytes 0x80 to 0xBF and 0xF8 to 0xFF cannot lead and become U+FFFD.
        if (lead >= 0xC0 && lead <= 0xDF) {
            extra = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            extra = 3;
            value = lead & 0x07;
        } else {
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text becomes one U+FFFD, and decoding resumes at
        // the next byte.
        if (i + extra >= text.size()) {
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        bool complete = true;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (!isContinuation(next)) {
                complete = false;
                break;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (!complete) {
            // Only the lead byte is consumed, so the byte that broke the sequence is read again as
            // a possible lead.
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        i += extra + 1;
        // Rejects overlong forms, encoded surrogates and values above U+10FFFF. For example, C0 80
        // decodes to 0, below the two-byte minimum of 0x80, and gives U+FFFD.
        const char32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            out += static_cast<char16_t>(kReplacement);
        } else if (value <= 0xFFFF) {
            out += static_cast<char16_t>(value);
        } else {
            out += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        }
    }
    return out;
}

bool isExactUtf8(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return false;
    // Any replaced sequence changes the bytes on the way back, so equality holds only for
    // well-formed UTF-8. A U+FFFD written out in the input survives.
    return utf16ToUtf8(utf8ToUtf16(text)) == text;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendCodePoint(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // Example: U+00E9 gives 0xC3 then 0xA9.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace kestrun
