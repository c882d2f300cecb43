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

} // namespace kestrun
