/*
 * Sizes and markers of the raw ZIP records, plus small helpers that read little-endian fields,
 * test record signatures and read an exact byte count from a ByteSource.
 */
#pragma once

#include "tools/inspector/byte_source.h"

#include <cstdint>
#include <string>

namespace kestrun::inspector {

// Sizes and markers of the ZIP records the archive checks read raw.
inline constexpr std::size_t kZipEndRecordSize = 22;
inline constexpr std::size_t kZipMaxCommentSize = 65535;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64EndRecordSize = 56;
inline constexpr std::size_t kZipCentralHeaderSize = 46;
inline constexpr std::size_t kZipLocalHeaderSize = 30;
// A 32-bit size or offset field holding all ones means the real value is stored in the ZIP64
// record or extra field.
inline constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

// Builds the value from the highest byte down, so bytes 0x34 0x12 at `at` with width 2 give
// 0x1234; the caller keeps at + width within `bytes`, and width at most 8.
inline std::uint64_t littleEndian(const std::string& bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

// "PK" and the two bytes that tell the record.
inline bool zipSignatureAt(const std::string& bytes, std::size_t at, unsigned char third, unsigned char fourth)
{
    return bytes.size() >= at + 4 && bytes[at] == 'P' && bytes[at + 1] == 'K'
        && static_cast<unsigned char>(bytes[at + 2]) == third && static_cast<unsigned char>(bytes[at + 3]) == fourth;
}

// Resizes `out` to `count` bytes before reading and succeeds only when readAt reports exactly
// `count` bytes; a shorter or failed read gives false.
inline bool readExactly(ByteSource& source, std::uint64_t offset, std::string& out, std::size_t count)
{
    out.assign(count, '\0');
    return source.readAt(offset, out.data(), count) == static_cast<std::int64_t>(count);
}

} // namespace kestrun::inspector
