#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The readers the app listings share. They look for a quoted key followed by
// a colon anywhere in the text, so the first such key wins even inside a
// nested object. Blanks here are tab, line feed, carriage return and space.
namespace kestrun::detail {

bool isListingBlank(char c);

// Where the key's value starts (blanks after the colon skipped), or npos.
std::size_t valueOf(std::string_view text, std::string_view key);

// The value is the literal true (a quoted "true" is not).
bool trueField(std::string_view text, std::string_view key);

// The value as a JSON string with every JSON escape decoded; absent when it
// is not a string or an escape is broken.
std::optional<std::string> stringField(std::string_view text, std::string_view key);

// Decimal digits between blanks that fit a signed 64-bit number; 0 otherwise.
std::int64_t positiveDecimal(std::string_view text);

// A name fit to show: controls and direction overrides removed, angle
// brackets replaced; empty when the text is not well-formed UTF-8.
std::string displaySafe(std::string_view text);

} // namespace kestrun::detail
