#pragma once

#include <string>
#include <string_view>

// ASCII-only case and blank rules for tool output and usbmuxd replies: every
// byte beyond ASCII, Cyrillic included, passes unchanged.
namespace kestrun::detail {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lowerAscii(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

} // namespace kestrun::detail
