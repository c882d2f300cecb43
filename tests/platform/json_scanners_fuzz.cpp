// The scanners against their literal rules on any bytes: the first byte
// gives the key's length (0 to 15), the key follows, the rest is the text.

#include "platform/json_scanners.h"
#include "tests/platform/json_scanners_reference.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t keySize = std::min<std::size_t>(data[0] % 16, input.size());
    const std::string_view key = input.substr(0, keySize);
    const std::string_view text = input.substr(keySize);

    if (kestrun::jsonStringField(text, key) != kestrun::reference::jsonStringField(text, key))
        std::abort();
    if (kestrun::lastJsonStringField(text, key) != kestrun::reference::lastJsonStringField(text, key))
        std::abort();
    if (kestrun::jsonNumberField(text, key) != kestrun::reference::jsonNumberField(text, key))
        std::abort();
    const std::string array = kestrun::jsonArrayField(text, key);
    if (array != kestrun::reference::jsonArrayField(text, key))
        std::abort();
    if (!array.empty() && text.find(array) == std::string_view::npos)
        std::abort();

    // Objects come out in order, braces included, each a piece of the text.
    std::size_t from = 0;
    for (const std::string& object : kestrun::jsonObjectsIn(text)) {
        const std::size_t at = text.find(object, from);
        if (at == std::string_view::npos || object.front() != '{' || object.back() != '}')
            std::abort();
        from = at + object.size();
    }
    if (kestrun::jsonObjectsIn(text) != kestrun::reference::jsonObjectsIn(text))
        std::abort();
    return 0;
}
