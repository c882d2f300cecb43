#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Tolerant field finders over tool output and short server replies: log lines
// mixed with JSON, one object per line. They never fail and never validate;
// absence is an empty optional, 0, an empty text or an empty list.
//
// The matching rules are plain textual searches and callers rely on them as
// they stand: the needle is a double quote, the key's bytes (never escaped)
// and a double quote; its first occurrence wins, even inside a nested object,
// an array or a string value; only space and tab are skipped before a value.
// Every function is one linear pass over the text.
namespace kestrun {

// The string value after the first occurrence of the key between the first
// "{" and the last "}" of the text. Only \n and \t are decoded; any other
// escaped byte stands for itself (\u0041 gives "u0041").
std::optional<std::string> jsonStringField(std::string_view text, std::string_view key);

// jsonStringField applied to every LF-terminated line; the last line that
// yields a value wins.
std::optional<std::string> lastJsonStringField(std::string_view text, std::string_view key);

// The integer after the first occurrence of the key anywhere in the text,
// with an optional sign; digits accumulate in 64 bits and wrap. A fraction
// gives its integer part; null, a quoted number or a missing key give 0.
std::int64_t jsonNumberField(std::string_view text, std::string_view key);

// The raw text strictly between the brackets of the first array that starts
// after the key's colon. An empty array and a missing key both give "".
std::string jsonArrayField(std::string_view text, std::string_view key);

// Every object that starts at brace depth 0, braces included, in order.
// Brackets are not tracked, so the elements of a top-level array come out
// one by one; an object never closed is dropped.
std::vector<std::string> jsonObjectsIn(std::string_view text);

} // namespace kestrun
