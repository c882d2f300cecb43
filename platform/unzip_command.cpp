/*
 * True when every byte is below 0x80, so empty text counts as ASCII.
 */
#include "platform/unzip_command.h"

#include <algorithm>

namespace kestrun::detail {

bool isAsciiText(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace kestrun::detail
