#include "tools/inspector/property_list_shape.h"

#include <cstdint>

namespace kestrun::inspector {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::optional<std::size_t> binaryContainerCount(std::string_view bytes)
{
    if (bytes.size() < kHeaderSize + kTrailerSize)
        return std::nullopt;
    const std::size_t trailer = bytes.size() - kTrailerSize;
    const std::size_t offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
    const std::uint64_t objectCount = bigEndian(bytes, trailer + 8, 8);
    const std::uint64_t tableOffset = bigEndian(bytes, trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || tableOffset < kHeaderSize || tableOffset > trailer)
        return std::nullopt;
    if (objectCount > (trailer - tableOffset) / offsetSize)
        return std::nullopt;
    std::size_t containers = 0;
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t offset =
            bigEndian(bytes, static_cast<std::size_t>(tableOffset + i * offsetSize), offsetSize);
        if (offset < kHeaderSize || offset >= tableOffset)
            return std::nullopt;
        const unsigned kind = static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]) >> 4;
        if (kind == 0xA || kind == 0xC || kind == 0xD)
            ++containers;
    }
    return containers;
}

std::size_t occurrences(std::string_view text, std::string_view needle)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace

bool isBinaryPropertyList(std::string_view bytes)
{
    return bytes.substr(0, 8) == "bplist00";
}

std::optional<std::size_t> propertyListContainerCount(std::string_view bytes)
{
    if (isBinaryPropertyList(bytes))
        return binaryContainerCount(bytes);
    return occurrences(bytes, "<array") + occurrences(bytes, "<dict");
}

} // namespace kestrun::inspector
