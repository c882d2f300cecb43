#pragma once

// Texts read the way a reader of tool output may read them (JSON string
// escapes undone, percent-encoding undone, terminal controls swallowed), each
// byte knowing which bytes of the original text it stands for, so that what
// is found in a reading can be hidden in the original.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

// Bytes [begin, end) of the original text; 32 bits halve what a reading
// costs, and texts read this way are tool outputs of a few hundred kilobytes.
struct ByteSpan {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

// The longest text a reading can address.
inline constexpr std::size_t kLongestDecodedText = 0xFFFFFFFF;

struct DecodedText {
    std::string bytes;
    std::vector<ByteSpan> spans; // one per byte; none when each byte stands for itself

    // Where bytes [first, last) come from.
    ByteSpan span(std::size_t first, std::size_t last) const
    {
        if (spans.empty())
            return { static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last) };
        return { spans[first].begin, spans[last - 1].end };
    }
};

// How a reading treats control characters that a terminal does not show.
enum class ControlReading {
    Dropped, // as if they were not there
    Blank, // as one blank, and every run of blanks as one
};

// The text as it stands.
DecodedText originalText(std::string_view text);

// JSON string escapes undone, "\u" forms of any character in either case
// and surrogate pairs included; a malformed or lone-surrogate escape stays as
// it is. False, and `to` untouched, when the text holds no escape.
bool jsonUnescaped(const DecodedText& from, DecodedText& to);

// "%XX" in either case undone, and with `plusIsBlank` "+" read as a blank, as
// a form does. False, and `to` untouched, when nothing changes.
bool percentDecoded(const DecodedText& from, bool plusIsBlank, DecodedText& to);

// The text without its escape sequences, and its other control characters
// read as `controls` says. The spans of the sequences go to `sequences` when
// it is given. False, and `to` untouched, when the reading is the text itself.
bool terminalReading(const DecodedText& from, ControlReading controls, DecodedText& to,
    std::vector<ByteSpan>* sequences = nullptr);

} // namespace kestrun
