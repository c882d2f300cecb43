#include "account/terminal_controls.h"

namespace kestrun {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

unsigned byteAt(std::string_view text, std::size_t at)
{
    return static_cast<unsigned char>(text[at]);
}

bool within(unsigned byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

// The C1 control that the UTF-8 pair at `at` spells (0x80 to 0x9F), or 0.
unsigned c1ControlAt(std::string_view text, std::size_t at)
{
    if (at + 1 < text.size() && byteAt(text, at) == 0xC2 && within(byteAt(text, at + 1), 0x80, 0x9F))
        return byteAt(text, at + 1);
    return 0;
}

// Parameter and intermediate bytes, then one final byte.
std::size_t controlSequenceEnd(std::string_view text, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); ++i) {
        if (within(byteAt(text, i), 0x40, 0x7E))
            return i + 1;
        if (!within(byteAt(text, i), 0x20, 0x3F))
            return kNone;
    }
    return kNone;
}

// Up to ST (ESC \ or its C1 form), or BEL where xterm takes it; CAN and SUB
// cancel the string, and any other escape cuts it short. Scanning stops at
// the first of these, so every byte is looked at a bounded number of times.
std::size_t controlStringEnd(std::string_view text, std::size_t from, bool bellEnds)
{
    for (std::size_t i = from; i < text.size(); ++i) {
        const unsigned byte = byteAt(text, i);
        if ((byte == 0x07 && bellEnds) || byte == 0x18 || byte == 0x1A)
            return i + 1;
        if (byte == 0x1B)
            return i + 1 < text.size() && text[i + 1] == '\\' ? i + 2 : i;
        if (const unsigned c1 = c1ControlAt(text, i))
            return c1 == 0x9C ? i + 2 : i;
    }
    return kNone;
}

// Intermediate bytes, then one final byte.
std::size_t nfSequenceEnd(std::string_view text, std::size_t from)
{
    std::size_t i = from;
    while (i < text.size() && within(byteAt(text, i), 0x20, 0x2F))
        ++i;
    return i < text.size() && within(byteAt(text, i), 0x30, 0x7E) ? i + 1 : kNone;
}

bool opensMore(unsigned c1)
{
    return c1 == 0x9B || c1 == 0x9D || c1 == 0x90 || c1 == 0x98 || c1 == 0x9E || c1 == 0x9F;
}

// The end of what follows an introducer of the C1 control `c1` (CSI, OSC,
// DCS, SOS, PM or APC).
std::size_t introducedEnd(std::string_view text, std::size_t from, unsigned c1)
{
    if (c1 == 0x9B)
        return controlSequenceEnd(text, from);
    return controlStringEnd(text, from, c1 == 0x9D);
}

} // namespace

std::size_t escapeSequenceLength(std::string_view text, std::size_t at)
{
    std::size_t end = kNone;
    if (at + 1 < text.size() && byteAt(text, at) == 0x1B) {
        const unsigned next = byteAt(text, at + 1);
        // ESC and a byte of 0x40 to 0x5F is the 7-bit form of the C1 control 0x40 above it.
        if (within(next, 0x20, 0x2F))
            end = nfSequenceEnd(text, at + 1);
        else if (within(next, 0x40, 0x5F) && opensMore(next + 0x40))
            end = introducedEnd(text, at + 2, next + 0x40);
        else if (within(next, 0x30, 0x7E))
            end = at + 2;
    } else if (const unsigned c1 = c1ControlAt(text, at); c1 != 0 && opensMore(c1)) {
        end = introducedEnd(text, at + 2, c1);
    }
    return end == kNone ? 0 : end - at;
}

std::size_t controlCharacterLength(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return 0;
    const unsigned byte = byteAt(text, at);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
        return 1;
    return c1ControlAt(text, at) != 0 ? 2 : 0;
}

} // namespace kestrun
