/*
 * Checks the central directory that the end records name before an archive is accepted.
 * checkZipDirectory first settles on one consistent place from the claims and reads its bytes
 * once. parseDirectory then walks the central headers into entries, filling 64-bit values from
 * ZIP64 extra fields and noting the first name fault. The entries go on to checkZipEntryLayout for
 * the local headers. Faults are reported in a fixed order: ambiguity, then miscounts, too many
 * entries and bad names, and last the layout.
 */
#include "tools/inspector/zip_directory_check.h"

#include "platform/zip_entry_fields.h"
#include "tools/inspector/ipa_archive.h"
#include "tools/inspector/zip_entry_layout.h"
#include "tools/inspector/zip_fields.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrun::inspector {
namespace {

// Takes the 64-bit values of a ZIP64 extra field for the fields that hold
// the marker; a value the field does not give leaves the marker in place.
void readZip64Extra(const std::string& directory, std::size_t header, std::size_t extraAt, std::size_t extraSize,
    ZipCentralEntry& entry)
{
    std::size_t at = extraAt;
    const std::size_t end = extraAt + extraSize;
    // Each extra block is a 2-byte id and a 2-byte size followed by its data. Fewer than 4 bytes
    // left ends the walk.
    while (end - at >= 4) {
        const std::uint64_t id = littleEndian(directory, at, 2);
        const std::size_t size = static_cast<std::size_t>(littleEndian(directory, at + 2, 2));
        // A block that runs past the extra field ends the search, so every marker stays as it was.
        if (end - at - 4 < size)
            return;
        if (id == 1) {
            std::size_t field = at + 4;
            const std::size_t fieldsEnd = field + size;
            // The values stand in this order, each only when its 32-bit
            // field holds the marker.
            const auto take = [&](std::size_t headerField, std::uint64_t& value) {
                if (littleEndian(directory, header + headerField, 4) != kZip64Marker)
                    return;
                // With too few bytes left, field jumps to the end so that no later value is taken
                // either. A missing value can then never shift the ones after it into the wrong
                // field.
                if (fieldsEnd - field < 8) {
                    field = fieldsEnd;
                    return;
                }
                value = littleEndian(directory, field, 8);
                field += 8;
            };
            // The ZIP format fixes this order: uncompressed size (header offset 24), compressed
            // size (20), local header offset (42). If only the offset holds the marker, the first
            // 8 bytes go to localOffset.
            take(24, entry.unpackedSize);
            take(20, entry.packedSize);
            take(42, entry.localOffset);
            return;
        }
        at += 4 + size;
    }
}

enum class Parse { Holds, Broken, TooMany };

// The first fault of the names goes to nameFault: NamesHoldNul or
// NamesDiffer.
Parse parseDirectory(const std::string& directory, std::vector<ZipCentralEntry>& entries, ZipDirectoryCheck& nameFault)
{
    std::size_t at = 0;
    while (at < directory.size()) {
        // Every header must fit with its fixed part and signature. Stray bytes after the last
        // header make the whole directory Broken.
        if (directory.size() - at < kZipCentralHeaderSize || !zipSignatureAt(directory, at, 1, 2))
            return Parse::Broken;
        const std::size_t nameSize = static_cast<std::size_t>(littleEndian(directory, at + 28, 2));
        const std::size_t extraSize = static_cast<std::size_t>(littleEndian(directory, at + 30, 2));
        const std::size_t commentSize = static_cast<std::size_t>(littleEndian(directory, at + 32, 2));
        const std::size_t nameAt = at + kZipCentralHeaderSize;
        // Name, extra and comment must fit in what remains. Three 16-bit sizes cannot overflow the
        // sum.
        if (directory.size() - nameAt < nameSize + extraSize + commentSize)
            return Parse::Broken;
        // The limit is tested before the push, so at most kMaxArchiveEntries entries are stored
        // and one header more gives TooMany.
        if (entries.size() == kMaxArchiveEntries)
            return Parse::TooMany;
        // The entry takes the local header offset (42), compressed size (20), uncompressed size
        // (24) and the CRC-32 (16) from the central header.
        ZipCentralEntry entry { littleEndian(directory, at + 42, 4), littleEndian(directory, at + 20, 4),
            littleEndian(directory, at + 24, 4), static_cast<std::uint32_t>(littleEndian(directory, at + 16, 4)) };
        if (entry.localOffset == kZip64Marker || entry.packedSize == kZip64Marker || entry.unpackedSize == kZip64Marker)
            readZip64Extra(directory, at, nameAt + nameSize, extraSize, entry);
        // Only the first name fault is kept, but later headers are still parsed so the entry count
        // stays complete.
        if (nameFault == ZipDirectoryCheck::Clean)
            nameFault = checkZipEntryName(std::string_view(directory).substr(nameAt, nameSize),
                std::string_view(directory).substr(nameAt + nameSize, extraSize));
        entries.push_back(entry);
        at = nameAt + nameSize + extraSize + commentSize;
    }
    return Parse::Holds;
}

} // namespace

ZipDirectoryCheck checkZipDirectory(ByteSource& source, const ZipDirectoryClaims& claims)
{
    const std::uint64_t fileSize = source.size();
    std::optional<ZipDirectoryPlace> named;
    for (const ZipDirectoryPlace& place : claims.places) {
        // Places that lie outside the file, or that name neither bytes nor entries, are passed
        // over.
        if (place.offset > fileSize || fileSize - place.offset < place.size || (place.size == 0 && place.entries == 0))
            continue;
        // A second in-file place that differs in any field, even only in which end record gave it,
        // is ambiguous. Identical places, such as an end record and its ZIP64 record that agree,
        // count as one.
        if (named
            && (named->endRecord != place.endRecord || named->offset != place.offset || named->size != place.size
                || named->entries != place.entries))
            return ZipDirectoryCheck::Ambiguous;
        named = place;
    }
    if (!named)
        return ZipDirectoryCheck::Clean;
    // end is unset when a ZIP64 record does not sit right before its locator. Otherwise a
    // directory at offset 1000 of size 200 must end at 1200.
    if (!named->end || named->offset + named->size != *named->end)
        return ZipDirectoryCheck::Miscounted;
    // Empty and oversized directories are not read here, and the result is Clean.
    if (named->size == 0 || named->size > kMaxDirectorySize)
        return ZipDirectoryCheck::Clean;

    std::string directory;
    if (!readExactly(source, named->offset, directory, static_cast<std::size_t>(named->size)))
        return ZipDirectoryCheck::Unreadable;
    std::vector<ZipCentralEntry> entries;
    ZipDirectoryCheck nameFault = ZipDirectoryCheck::Clean;
    switch (parseDirectory(directory, entries, nameFault)) {
    case Parse::Holds:
        break;
    case Parse::Broken:
        // A directory that does not hold together is left for libzip to refuse.
        return ZipDirectoryCheck::Clean;
    case Parse::TooMany:
        return ZipDirectoryCheck::TooManyEntries;
    }
    // The count is compared only after TooMany, so an excess of entries is reported as
    // TooManyEntries, not as a miscount.
    if (entries.size() != named->entries)
        return ZipDirectoryCheck::Miscounted;
    if (nameFault != ZipDirectoryCheck::Clean)
        return nameFault;
    // The directory bytes are released before the layout check, which reads the local headers.
    directory = std::string();
    return checkZipEntryLayout(source, std::move(entries), named->offset);
}

} // namespace kestrun::inspector
