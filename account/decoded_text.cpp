/*
 * Builds readings of a text: JSON escapes undone, percent escapes undone, or the text as a
 * terminal shows it. Each output byte carries the span of original bytes it stands for. Each
 * reading walks its input once. A plain byte is copied with a one-byte span, and a decoded byte
 * gets the span of its whole escape through append and DecodedText::span. Because a span is looked
 * up through the input's own spans, readings can be chained and still point into the first text.
 * Each function builds a local value and moves it into `to` only when the reading differs, so
 * callers can skip unchanged readings cheaply.
 */
#include "account/decoded_text.h"

#include "account/terminal_controls.h"
#include "platform/text_encoding.h"

namespace kestrun {

namespace {

// One byte of a reading made of bytes [first, last) of the text it reads.
void append(DecodedText& to, char byte, const DecodedText& from, std::size_t first, std::size_t last)
{
    // Bytes and spans grow together, one span per byte, which is what DecodedText::span indexes.
    to.bytes += byte;
    // When `from` is itself a reading, its spans translate the range, so a chain of readings still
    // maps to the original text.
    to.spans.push_back(from.span(first, last));
}

// The code unit of "\uXXXX" at `at`, or -1.
long unicodeEscapeAt(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

char shortEscape(char c)
{
    switch (c) {
    case '"':
    case '\\':
    case '/':
        return c;
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default:
        return '\0';
    }
}

bool isHighSurrogate(long unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(long unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Most tool output holds no control character and no run of blanks: its
// terminal reading is the text itself.
bool readsAsItStands(std::string_view text, ControlReading controls)
{
    const bool blanks = controls == ControlReading::Blank;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (controlCharacterLength(text, i) > 0)
            return false;
        const char c = text[i];
        // In Blank mode a newline, a tab or a second space in a row will be rewritten, so the text
        // cannot stand as it is.
        if (blanks && (c == '\n' || c == '\t' || (c == ' ' && i > 0 && text[i - 1] == ' ')))
            return false;
    }
    return true;
}

} // namespace

DecodedText originalText(std::string_view text)
{
    return { std::string(text), {} };
}

bool jsonUnescaped(const DecodedText& from, DecodedText& to)
{
    const std::string_view text = from.bytes;
    // With no backslash there is nothing to undo, so nothing is allocated.
    if (text.find('\\') == std::string_view::npos)
        return false;
    DecodedText decoded;
    decoded.bytes.reserve(text.size());
    decoded.spans.reserve(text.size());
    bool changed = false;
    std::string character;
    for (std::size_t i = 0; i < text.size();) {
        // A backslash in the last byte has no escape letter and is copied as it is.
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (const char plain = shortEscape(text[i + 1]); plain != '\0') {
                append(decoded, plain, from, i, i + 2);
                i += 2;
                changed = true;
                continue;
            }
            const long unit = unicodeEscapeAt(text, i);
            long code = unit;
            std::size_t length = 6;
            if (isHighSurrogate(unit)) {
                const long low = unicodeEscapeAt(text, i + 6);
                code = isLowSurrogate(low) ? 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00) : -1;
                length = 12;
            } else if (isLowSurrogate(unit)) {
                // A low surrogate without a high one before it cannot form a character and is left
                // as written.
                code = -1;
            }
            if (code >= 0) {
                character.clear();
                appendCodePoint(character, static_cast<char32_t>(code));
                // Each encoded byte gets the span of the whole escape, so hiding any one of them
                // hides the full escape in the original.
                for (const char byte : character)
                    append(decoded, byte, from, i, i + length);
                i += length;
                changed = true;
                continue;
            }
        }
        // Malformed escapes land here with code -1. Only the backslash is copied, and the rest of
        // the escape follows as plain bytes.
        append(decoded, text[i], from, i, i + 1);
        ++i;
    }
    if (changed)
        to = std::move(decoded);
    return changed;
}

bool percentDecoded(const DecodedText& from, bool plusIsBlank, DecodedText& to)
{
    const std::string_view text = from.bytes;
    DecodedText decoded;
    decoded.bytes.reserve(text.size());
    decoded.spans.reserve(text.size());
    bool changed = false;
    for (std::size_t i = 0; i < text.size();) {
        // Both hex digits must be present: "%41" gives 'A' with span [0, 3), while a trailing "%4"
        // is copied byte by byte. The decoded byte may be any value, including one that is not
        // valid UTF-8.
        if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0
            && hexDigitValue(text[i + 2]) >= 0) {
            append(decoded, static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])), from, i,
                i + 3);
            i += 3;
            changed = true;
        } else {
            const bool blank = plusIsBlank && text[i] == '+';
            append(decoded, blank ? ' ' : text[i], from, i, i + 1);
            // A '+' read as a blank counts as a change even when the text has no "%XX" at all.
            changed = changed || blank;
            ++i;
        }
    }
    if (changed)
        to = std::move(decoded);
    return changed;
}

bool terminalReading(
    const DecodedText& from, ControlReading controls, DecodedText& to, std::vector<ByteSpan>* sequences)
{
    const std::string_view text = from.bytes;
    if (readsAsItStands(text, controls))
        return false;
    DecodedText reading;
    reading.bytes.reserve(text.size());
    reading.spans.reserve(text.size());
    bool afterBlank = false;
    for (std::size_t i = 0; i < text.size();) {
        // Escape sequences leave no byte in the reading. Only their spans are kept, when
        // `sequences` asks for them.
        if (const std::size_t length = escapeSequenceLength(text, i); length > 0) {
            if (sequences)
                sequences->push_back(from.span(i, i + length));
            i += length;
            continue;
        }
        const std::size_t control = controlCharacterLength(text, i);
        if (control > 0 && controls == ControlReading::Dropped) {
            i += control;
            continue;
        }
        // A control character can be longer than one byte and is read as one unit.
        const std::size_t length = control > 0 ? control : 1;
        const bool blank = controls == ControlReading::Blank
            && (control > 0 || text[i] == ' ' || text[i] == '\t' || text[i] == '\n');
        // An escape sequence skips the update of afterBlank, so "blank, sequence, blank" still
        // collapses into a single blank.
        if (blank && afterBlank) {
            // The run reads as its first blank, which stands for all of it.
            reading.spans.back().end = from.span(i, i + length).end;
        } else {
            append(reading, blank ? ' ' : text[i], from, i, i + length);
        }
        afterBlank = blank;
        i += length;
    }
    to = std::move(reading);
    return true;
}

} // namespace kestrun
