// Both conversions are total: any input converts, and valid text survives
// the round trip.

#include "platform/text_encoding.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string units = kestrun::utf8ToUtf16(bytes);
    // Decoding may yield at most one UTF-16 unit per input byte; more than that aborts the run.
    if (units.size() > bytes.size())
        std::abort();
    const std::string again = kestrun::utf16ToUtf8(units);
    if (kestrun::utf8ToUtf16(again) != units)
        std::abort();

    // Reads the input as little-endian 16-bit units, dropping an odd last byte, so arbitrary
    // units, unpaired surrogates included, reach the encoder.
    std::u16string wide(size / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    const std::string narrow = kestrun::utf16ToUtf8(wide);
    // Whatever UTF-8 the encoder produces must come back unchanged through decoding and
    // re-encoding.
    if (kestrun::utf16ToUtf8(kestrun::utf8ToUtf16(narrow)) != narrow)
        std::abort();
    return 0;
}
