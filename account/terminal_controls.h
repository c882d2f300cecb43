#pragma once

// Terminal control functions as tools print them (ECMA-48 and its 7-bit and
// UTF-8 forms): what a terminal would swallow rather than show.

#include <cstddef>
#include <string_view>

namespace kestrun {

// The length of the whole escape sequence that starts at `at`, or 0. It
// starts with ESC or a C1 introducer written in UTF-8 and is one of: a control
// sequence (CSI), a command or character string (OSC, DCS, SOS, PM, APC) up to
// its terminator, an nF sequence (such as ESC ( B), or a two-byte Fp, Fe or Fs
// sequence. A string that another escape cuts short ends where that one
// starts; one still open at the end of the text, a cut sequence and a lone
// ESC are not sequences.
std::size_t escapeSequenceLength(std::string_view text, std::size_t at);

// The length of a control character at `at` that no terminal shows as text
// (C0 but line feed and tab, DEL, a C1 control in UTF-8), or 0.
std::size_t controlCharacterLength(std::string_view text, std::size_t at);

} // namespace kestrun
