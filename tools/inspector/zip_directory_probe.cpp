#include "tools/inspector/zip_directory_probe.h"

#include <algorithm>
#include <string>

namespace kestrun::inspector {
namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 65535;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;

std::uint64_t littleEndian(const std::string& bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

bool signatureAt(const std::string& bytes, std::size_t at, unsigned char third, unsigned char fourth)
{
    return bytes.size() >= at + 4 && bytes[at] == 'P' && bytes[at + 1] == 'K'
        && static_cast<unsigned char>(bytes[at + 2]) == third && static_cast<unsigned char>(bytes[at + 3]) == fourth;
}

bool readExactly(ByteSource& source, std::uint64_t offset, std::string& out, std::size_t count)
{
    out.assign(count, '\0');
    return source.readAt(offset, out.data(), count) == static_cast<std::int64_t>(count);
}

} // namespace

ZipDirectoryClaims probeZipDirectory(ByteSource& source)
{
    ZipDirectoryClaims claims;
    const std::uint64_t size = source.size();
    if (size < kEndRecordSize)
        return claims;
    const std::size_t tailSize
        = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
    const std::uint64_t tailOffset = size - tailSize;
    std::string tail;
    if (!readExactly(source, tailOffset, tail, tailSize)) {
        claims.readable = false;
        return claims;
    }
    for (std::size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        if (!signatureAt(tail, at, 5, 6))
            continue;
        claims.found = true;
        claims.entries = std::max({ claims.entries, littleEndian(tail, at + 8, 2), littleEndian(tail, at + 10, 2) });
        claims.directorySize = std::max(claims.directorySize, littleEndian(tail, at + 12, 4));
        // A ZIP64 locator just before the end record points at the record
        // with the 64-bit counts.
        const std::uint64_t recordOffset = tailOffset + at;
        if (recordOffset < kZip64LocatorSize)
            continue;
        std::string locator;
        if (!readExactly(source, recordOffset - kZip64LocatorSize, locator, kZip64LocatorSize)) {
            claims.readable = false;
            return claims;
        }
        if (!signatureAt(locator, 0, 6, 7))
            continue;
        const std::uint64_t zip64Offset = littleEndian(locator, 8, 8);
        std::string record;
        if (zip64Offset > size || size - zip64Offset < kZip64EndRecordSize
            || !readExactly(source, zip64Offset, record, kZip64EndRecordSize) || !signatureAt(record, 0, 6, 6))
            continue;
        claims.entries = std::max({ claims.entries, littleEndian(record, 24, 8), littleEndian(record, 32, 8) });
        claims.directorySize = std::max(claims.directorySize, littleEndian(record, 40, 8));
    }
    return claims;
}

} // namespace kestrun::inspector
