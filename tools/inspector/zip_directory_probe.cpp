/*
 * Reads the file's tail once and scans it backwards for every end-of-central-directory record. For
 * each record it collects a ZipDirectoryPlace: the directory's offset, size, entry count and where
 * the directory must end. A ZIP64 record that a locator names adds a second place. The largest
 * counts and sizes seen across all records are kept for bounds checks. A failed read sets readable
 * to false, and scanning stops once more than kMaxEndRecords are found.
 */
#include "tools/inspector/zip_directory_probe.h"

#include "tools/inspector/zip_fields.h"

#include <algorithm>
#include <string>

namespace kestrun::inspector {

ZipDirectoryClaims probeZipDirectory(ByteSource& source)
{
    ZipDirectoryClaims claims;
    const std::uint64_t size = source.size();
    if (size < kZipEndRecordSize)
        return claims;
    // Where an end record may start, and before it room for a ZIP64 locator.
    const std::size_t searched
        = static_cast<std::size_t>(std::min<std::uint64_t>(size, kZipEndRecordSize + kZipMaxCommentSize));
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, searched + kZip64LocatorSize));
    const std::uint64_t tailOffset = size - tailSize;
    std::string tail;
    if (!readExactly(source, tailOffset, tail, tailSize)) {
        claims.readable = false;
        return claims;
    }
    std::string record;
    // at runs from the last start that leaves a whole record down to the earliest allowed one,
    // nearest the end first. The at-- > bound form keeps the index from wrapping below zero.
    for (std::size_t at = tailSize - kZipEndRecordSize + 1; at-- > tailSize - searched;) {
        if (!zipSignatureAt(tail, at, 5, 6))
            continue;
        claims.found = true;
        // Every signature found counts. Past the limit, the claims return as gathered, with
        // endRecords showing the excess.
        if (++claims.endRecords > kMaxEndRecords)
            return claims;
        const std::uint64_t endRecordOffset = tailOffset + at;
        // Directory entries (offset 10), size (12) and offset (16) are read. Without ZIP64, the
        // directory must end where this end record begins.
        ZipDirectoryPlace own { claims.endRecords - 1, littleEndian(tail, at + 10, 2), littleEndian(tail, at + 12, 4),
            littleEndian(tail, at + 16, 4), endRecordOffset };
        // The count of entries on this disk is used only for claims.entries.
        std::uint64_t ownOnDisk = littleEndian(tail, at + 8, 2);
        // A ZIP64 locator just before the end record points at the record
        // with the 64-bit values, which stand for the fields at their marker.
        if (at >= kZip64LocatorSize && zipSignatureAt(tail, at - kZip64LocatorSize, 6, 7)) {
            const std::uint64_t zip64Offset = littleEndian(tail, at - kZip64LocatorSize + 8, 8);
            const bool inFile = zip64Offset <= size && size - zip64Offset >= kZip64EndRecordSize;
            if (inFile && !readExactly(source, zip64Offset, record, kZip64EndRecordSize)) {
                claims.readable = false;
                return claims;
            }
            // With a locator present, the directory no longer ends at the end record. end stays
            // unset unless the ZIP64 record lies exactly where expected.
            own.end.reset();
            if (inFile && zipSignatureAt(record, 0, 6, 6)) {
                // The directory ends where the ZIP64 record begins, which must
                // be right before the locator, with no more than its fixed part.
                if (zip64Offset + kZip64EndRecordSize + kZip64LocatorSize == endRecordOffset
                    && littleEndian(record, 4, 8) == kZip64EndRecordSize - 12)
                    own.end = zip64Offset;
                const std::uint64_t zip64OnDisk = littleEndian(record, 24, 8);
                const ZipDirectoryPlace zip64 { own.endRecord, littleEndian(record, 32, 8), littleEndian(record, 40, 8),
                    littleEndian(record, 48, 8), own.end };
                // 0xFFFF or kZip64Marker means the value lives in the ZIP64 record, so it is taken
                // from there. When the two records agree, own then equals zip64, and
                // checkZipDirectory sees a single place.
                if (ownOnDisk == 0xFFFF)
                    ownOnDisk = zip64OnDisk;
                if (own.entries == 0xFFFF)
                    own.entries = zip64.entries;
                if (own.size == kZip64Marker)
                    own.size = zip64.size;
                if (own.offset == kZip64Marker)
                    own.offset = zip64.offset;
                // Taking the maximum over every count and size seen means a bound checked on
                // claims covers whichever record a reader chooses.
                claims.entries = std::max({ claims.entries, zip64OnDisk, zip64.entries });
                claims.directorySize = std::max(claims.directorySize, zip64.size);
                claims.places.push_back(zip64);
            }
        }
        claims.entries = std::max({ claims.entries, ownOnDisk, own.entries });
        claims.directorySize = std::max(claims.directorySize, own.size);
        claims.places.push_back(own);
    }
    return claims;
}

} // namespace kestrun::inspector
