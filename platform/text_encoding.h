#pragma once

#include <string>
#include <string_view>

namespace kestrun {

// Total conversions at the UTF-8/UTF-16 border: malformed input becomes
// U+FFFD by fixed rules, never an error.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);

// True when the bytes are UTF-8 that survives decoding and encoding again
// unchanged and hold no NUL: the rule for paths and tool arguments.
bool isExactUtf8(std::string_view text);
// True when every byte is below 0x80: text that reads the same in any code
// page.
bool isAscii(std::string_view text);

// The value of one hexadecimal digit in either case, or -1.
int hexDigitValue(char c);

// One code point in UTF-8's byte pattern; a lone surrogate keeps its own
// three bytes (as JSON readers see "\ud800"), it is not replaced.
void appendCodePoint(std::string& out, char32_t code);

} // namespace kestrun
