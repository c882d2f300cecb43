#include "tools/inspector/property_list_shape.h"

#include <cstdint>
#include <utility>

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

// The length of the string object whose marker is at `at`, and where its
// characters start; no value when it does not fit before `end`.
std::optional<std::pair<std::uint64_t, std::size_t>> stringExtent(
    std::string_view bytes, std::size_t at, std::size_t end)
{
    const unsigned marker = static_cast<unsigned char>(bytes[at]);
    std::uint64_t length = marker & 0x0F;
    std::size_t start = at + 1;
    if (length == 0x0F) {
        if (start >= end || (static_cast<unsigned char>(bytes[start]) >> 4) != 0x1)
            return std::nullopt;
        const std::size_t width = std::size_t { 1 } << (static_cast<unsigned char>(bytes[start]) & 0x0F);
        if (width > 8 || end - start - 1 < width)
            return std::nullopt;
        length = bigEndian(bytes, start + 1, width);
        start += 1 + width;
    }
    const std::uint64_t unit = (marker >> 4) == 0x6 ? 2 : 1;
    if (length > (end - start) / unit)
        return std::nullopt;
    return std::make_pair(length * unit, start);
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
    const auto objectsEnd = static_cast<std::size_t>(tableOffset);
    std::size_t containers = 0;
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t offset
            = bigEndian(bytes, static_cast<std::size_t>(tableOffset + i * offsetSize), offsetSize);
        if (offset < kHeaderSize || offset >= tableOffset)
            return std::nullopt;
        const auto at = static_cast<std::size_t>(offset);
        const unsigned kind = static_cast<unsigned char>(bytes[at]) >> 4;
        if (kind == 0xA || kind == 0xC || kind == 0xD) {
            ++containers;
        } else if (kind == 0x5 || kind == 0x6) {
            // The parser asserts that no key or string holds a NUL: such a
            // list would end the process, so it is refused here.
            const auto extent = stringExtent(bytes, at, objectsEnd);
            if (!extent)
                return std::nullopt;
            const std::string_view text = bytes.substr(extent->second, static_cast<std::size_t>(extent->first));
            for (std::size_t c = 0; c < text.size(); c += (kind == 0x6 ? 2 : 1)) {
                if (text[c] == '\0' && (kind == 0x5 || text[c + 1] == '\0'))
                    return std::nullopt;
            }
        }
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
    if (bytes.find('\0') != std::string_view::npos)
        return std::nullopt;
    return occurrences(bytes, "<array") + occurrences(bytes, "<dict");
}

} // namespace kestrun::inspector
