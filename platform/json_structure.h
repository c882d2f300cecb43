#pragma once

#include <cstddef>
#include <string_view>

// Standard C++ despite the namespace: the strict readers of tool output and
// service replies are Qt code and know the check by this name.
namespace kestrun::ui::detail {

// The check strict readers run beside a full JSON parse: true when every
// bracket is closed by its own kind, nesting stays within 128 levels and no
// object names the same key twice. Keys are compared after JSON decoding, so
// "\u0061" and "a" are the same key; a key that is not a valid JSON string
// fails. Values, commas and colons are left to the full parse.
bool jsonHasUniqueObjectKeys(std::string_view json);

// Lets Qt callers pass a QByteArray as it stands.
template <typename Bytes>
requires requires(const Bytes& bytes)
{
    bytes.constData();
    bytes.size();
}
bool jsonHasUniqueObjectKeys(const Bytes& json)
{
    return jsonHasUniqueObjectKeys(std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
}

} // namespace kestrun::ui::detail
