#pragma once

// Windows-only glue between UTF-8 strings and the wide Windows API.

#include "platform/text_encoding.h"

#include <string>
#include <string_view>

namespace kestrun {

inline std::wstring wide(std::string_view utf8)
{
    const std::u16string units = utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view utf16)
{
    return utf16ToUtf8(std::u16string(utf16.begin(), utf16.end()));
}

} // namespace kestrun
