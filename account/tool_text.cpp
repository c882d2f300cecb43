/*
 * Lowers only the ASCII capitals, so multibyte UTF-8 such as Cyrillic passes through byte for
 * byte.
 */
#include "account/tool_text.h"

namespace kestrun::detail {

std::string lowercased(std::string_view text)
{
    std::string lower(text);
    for (char& byte : lower) {
        if (byte >= 'A' && byte <= 'Z')
            byte = static_cast<char>(byte - 'A' + 'a');
    }
    return lower;
}

} // namespace kestrun::detail
