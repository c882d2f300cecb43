/*
 * Reads single fields out of JSON-like listing text without parsing it as a whole, and makes names
 * fit for display. valueOf finds a quoted key followed by a colon and returns where its value
 * begins; trueField and stringField read the value found there. positiveDecimal turns trimmed
 * digits into a number, with 0 for anything else, and displaySafe checks UTF-8 byte structure
 * while filtering characters. None of them keep state, so they may be called in any order.
 */
#include "device/device_app_fields.h"

#include "platform/text_encoding.h"

#include <limits>

namespace kestrun::detail {
namespace {

// Single angle quotation marks, which stand in for < and > in displayed names.
constexpr char32_t kLeftAngle = 0x2039;
constexpr char32_t kRightAngle = 0x203A;

// Four hexadecimal digits at text[at]; nothing when they are not there.
std::optional<char32_t> hexQuad(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
}

// Invisible or layout-changing characters that could disguise a name.
bool isDroppedFromNames(char32_t code)
{
    return code <= 0x1F || (code >= 0x7F && code <= 0x9F) || code == 0x200E || code == 0x200F
        || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

bool isListingBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// An occurrence of the quoted key that is not followed by a colon, such as the same word used as a
// value, is passed over. Example: in {"a":"name","name":"x"} the key name matches at its second
// occurrence. The result may equal text.size() when only blanks follow the colon.
std::size_t valueOf(std::string_view text, std::string_view key)
{
    const std::string quoted = '"' + std::string(key) + '"';
    for (std::size_t found = text.find(quoted); found != std::string_view::npos; found = text.find(quoted, found + 1)) {
        std::size_t at = found + quoted.size();
        while (at < text.size() && isListingBlank(text[at]))
            ++at;
        if (at >= text.size() || text[at] != ':')
            continue;
        ++at;
        while (at < text.size() && isListingBlank(text[at]))
            ++at;
        return at;
    }
    return std::string_view::npos;
}

// substr clamps at the end of the text, so a value cut short yields false.
bool trueField(std::string_view text, std::string_view key)
{
    const std::size_t at = valueOf(text, key);
    return at != std::string_view::npos && text.substr(at, 4) == "true";
}

std::optional<std::string> stringField(std::string_view text, std::string_view key)
{
    std::size_t at = valueOf(text, key);
    if (at == std::string_view::npos || at >= text.size() || text[at] != '"')
        return std::nullopt;
    std::string value;
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"')
            return value;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++at >= text.size())
            return std::nullopt;
        switch (text[at]) {
        case '"':
        case '\\':
        case '/':
            value += text[at];
            break;
        case 'b':
            value += '\b';
            break;
        case 'f':
            value += '\f';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'u': {
            const std::optional<char32_t> unit = hexQuad(text, at + 1);
            // A lone low surrogate is refused, as is a high surrogate without a low one right
            // after it.
            if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
                return std::nullopt;
            // `at` now rests on the last hex digit; the loop's increment steps past it.
            at += 4;
            char32_t code = *unit;
            if (code >= 0xD800 && code <= 0xDBFF) {
                // The second half must follow at once.
                if (text.substr(at + 1, 2) != "\\u")
                    return std::nullopt;
                const std::optional<char32_t> low = hexQuad(text, at + 3);
                if (!low || *low < 0xDC00 || *low > 0xDFFF)
                    return std::nullopt;
                at += 6;
                code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            }
            appendCodePoint(value, code);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Blanks are trimmed at both ends, and any other non-digit gives 0, as does empty text, so a true
// "0" cannot be told from a failure.
std::int64_t positiveDecimal(std::string_view text)
{
    while (!text.empty() && isListingBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isListingBlank(text.back()))
        text.remove_suffix(1);
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        const int digit = c - '0';
        // Example: with value 922337203685477580, digit 7 still fits and gives the maximum, while
        // digit 8 returns 0.
        if (value > (kMax - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

// A bad lead byte, a sequence cut off at the end or a continuation byte not of the form 10xxxxxx
// makes the whole result empty. Kept characters are copied as their original bytes. Example:
// "A<b>" becomes A‹b›.
std::string displaySafe(std::string_view text)
{
    std::string safe;
    safe.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return {};
        }
        if (at + length > text.size())
            return {};
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return {};
            code = (code << 6) | (next & 0x3F);
        }
        if (code == '<')
            appendCodePoint(safe, kLeftAngle);
        else if (code == '>')
            appendCodePoint(safe, kRightAngle);
        else if (!isDroppedFromNames(code))
            safe.append(text.substr(at, length));
        at += length;
    }
    return safe;
}

} // namespace kestrun::detail
