#include "tools/inspector/zip_directory_probe.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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

constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint64_t kLargestDirectoryRead = 64 * 1024 * 1024;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

// Where and how large a central directory is, as one end record says.
struct DirectoryPlace {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// The local header offset of a ZIP64 entry, from its extra field.
std::optional<std::uint64_t> zip64LocalOffset(
    const std::string& directory, std::size_t entry, std::size_t extraStart, std::size_t extraSize)
{
    std::size_t at = extraStart;
    const std::size_t end = extraStart + extraSize;
    while (end - at >= 4) {
        const std::uint64_t id = littleEndian(directory, at, 2);
        const std::size_t size = static_cast<std::size_t>(littleEndian(directory, at + 2, 2));
        if (end - at - 4 < size)
            return std::nullopt;
        if (id == 1) {
            std::size_t field = at + 4;
            // The 64-bit values stand in this order, each only when its
            // 32-bit field holds the marker.
            for (const std::size_t width32At : { std::size_t { 24 }, std::size_t { 20 } }) {
                if (littleEndian(directory, entry + width32At, 4) == kZip64Marker)
                    field += 8;
            }
            if (field + 8 > at + 4 + size)
                return std::nullopt;
            return littleEndian(directory, field, 8);
        }
        at += 4 + size;
    }
    return std::nullopt;
}

bool holdsNul(const std::string& bytes, std::size_t at, std::size_t size)
{
    return bytes.find('\0', at) < at + size;
}

// Clean also for a directory that does not hold together.
RawEntryNames checkDirectory(ByteSource& source, const DirectoryPlace& place)
{
    const std::uint64_t size = source.size();
    if (place.size > kLargestDirectoryRead || place.offset > size || size - place.offset < place.size)
        return RawEntryNames::Clean;
    std::string directory;
    if (!readExactly(source, place.offset, directory, static_cast<std::size_t>(place.size)))
        return RawEntryNames::Unreadable;
    std::size_t at = 0;
    std::string local;
    for (std::uint64_t i = 0; i < place.entries; ++i) {
        if (directory.size() - at < kCentralHeaderSize || !signatureAt(directory, at, 1, 2))
            return RawEntryNames::Clean;
        const std::size_t nameSize = static_cast<std::size_t>(littleEndian(directory, at + 28, 2));
        const std::size_t extraSize = static_cast<std::size_t>(littleEndian(directory, at + 30, 2));
        const std::size_t commentSize = static_cast<std::size_t>(littleEndian(directory, at + 32, 2));
        const std::size_t nameAt = at + kCentralHeaderSize;
        if (directory.size() - nameAt < nameSize + extraSize + commentSize)
            return RawEntryNames::Clean;
        if (holdsNul(directory, nameAt, nameSize))
            return RawEntryNames::HoldNul;
        std::optional<std::uint64_t> localOffset = littleEndian(directory, at + 42, 4);
        if (*localOffset == kZip64Marker)
            localOffset = zip64LocalOffset(directory, at, nameAt + nameSize, extraSize);
        if (localOffset && *localOffset <= size && size - *localOffset >= kLocalHeaderSize) {
            if (!readExactly(source, *localOffset, local, kLocalHeaderSize))
                return RawEntryNames::Unreadable;
            const std::size_t localNameSize = static_cast<std::size_t>(littleEndian(local, 26, 2));
            if (signatureAt(local, 0, 3, 4) && size - *localOffset - kLocalHeaderSize >= localNameSize) {
                if (!readExactly(source, *localOffset + kLocalHeaderSize, local, localNameSize))
                    return RawEntryNames::Unreadable;
                if (holdsNul(local, 0, localNameSize))
                    return RawEntryNames::HoldNul;
            }
        }
        at = nameAt + nameSize + extraSize + commentSize;
    }
    return RawEntryNames::Clean;
}

} // namespace

RawEntryNames checkRawEntryNames(ByteSource& source)
{
    const std::uint64_t size = source.size();
    if (size < kEndRecordSize)
        return RawEntryNames::Clean;
    const std::size_t tailSize
        = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
    const std::uint64_t tailOffset = size - tailSize;
    std::string tail;
    if (!readExactly(source, tailOffset, tail, tailSize))
        return RawEntryNames::Unreadable;
    for (std::size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        if (!signatureAt(tail, at, 5, 6))
            continue;
        std::vector<DirectoryPlace> places { { littleEndian(tail, at + 10, 2), littleEndian(tail, at + 12, 4),
            littleEndian(tail, at + 16, 4) } };
        const std::uint64_t recordOffset = tailOffset + at;
        std::string locator;
        if (recordOffset >= kZip64LocatorSize) {
            if (!readExactly(source, recordOffset - kZip64LocatorSize, locator, kZip64LocatorSize))
                return RawEntryNames::Unreadable;
            std::string record;
            const std::uint64_t zip64Offset = littleEndian(locator, 8, 8);
            if (signatureAt(locator, 0, 6, 7) && zip64Offset <= size && size - zip64Offset >= kZip64EndRecordSize
                && readExactly(source, zip64Offset, record, kZip64EndRecordSize) && signatureAt(record, 0, 6, 6))
                places.push_back(
                    { littleEndian(record, 32, 8), littleEndian(record, 40, 8), littleEndian(record, 48, 8) });
        }
        for (const DirectoryPlace& place : places) {
            const RawEntryNames names = checkDirectory(source, place);
            if (names != RawEntryNames::Clean)
                return names;
        }
    }
    return RawEntryNames::Clean;
}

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
