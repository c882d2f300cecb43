#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun::inspector {

// Builds one JSON object, keys in the order they are added. Texts are
// written as well-formed UTF-8 whatever they hold, so that a strict reader
// accepts the result.
class JsonWriter {
public:
    JsonWriter();

    JsonWriter& text(std::string_view key, std::string_view value);
    JsonWriter& boolean(std::string_view key, bool value);
    JsonWriter& number(std::string_view key, std::int64_t value);
    // A value that is already JSON (an array or object built elsewhere).
    JsonWriter& raw(std::string_view key, std::string_view json);

    // The object with its closing brace; the writer is spent afterwards.
    std::string finish();

    // A JSON string literal: quotes, backslashes and control characters
    // escaped, each byte that is not part of well-formed UTF-8 replaced by
    // U+FFFD.
    static std::string quoted(std::string_view value);

private:
    void beginMember(std::string_view key);

    std::string m_json;
    bool m_empty = true;
};

} // namespace kestrun::inspector
