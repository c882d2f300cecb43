#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrun::inspector {

// How many arrays, dictionaries and sets a property list (binary or XML)
// can hold, counted without parsing it. The parser and the release of a
// parsed list recurse once per nesting level, so nesting is bounded by this
// count before a list of unknown origin is parsed. For XML every "<array"
// and "<dict" counts, wherever it stands; for a binary list every entry of
// the object table that starts a container. No value when a binary list's
// trailer, object table or strings do not hold together, or when a string
// or key holds a NUL, on which the parser would abort the process.
std::optional<std::size_t> propertyListContainerCount(std::string_view bytes);

bool isBinaryPropertyList(std::string_view bytes);

} // namespace kestrun::inspector
