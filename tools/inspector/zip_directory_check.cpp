#include "tools/inspector/zip_directory_check.h"

#include "tools/inspector/ipa_archive.h"
#include "tools/inspector/zip_fields.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::inspector {
namespace {

// What the check needs of one central header.
struct CentralEntry {
    std::uint64_t localOffset = 0;
    std::uint64_t packedSize = 0;
};

// Takes the 64-bit values of a ZIP64 extra field for the fields that hold
// the marker; a value the field does not give leaves the marker in place.
void readZip64Extra(
    const std::string& directory, std::size_t header, std::size_t extraAt, std::size_t extraSize, CentralEntry& entry)
{
    std::size_t at = extraAt;
    const std::size_t end = extraAt + extraSize;
    while (end - at >= 4) {
        const std::uint64_t id = littleEndian(directory, at, 2);
        const std::size_t size = static_cast<std::size_t>(littleEndian(directory, at + 2, 2));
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
                if (fieldsEnd - field < 8) {
                    field = fieldsEnd;
                    return;
                }
                value = littleEndian(directory, field, 8);
                field += 8;
            };
            std::uint64_t unpackedSize = 0;
            take(24, unpackedSize);
            take(20, entry.packedSize);
            take(42, entry.localOffset);
            return;
        }
        at += 4 + size;
    }
}

bool holdsNul(const std::string& bytes, std::size_t at, std::size_t size)
{
    return bytes.find('\0', at) < at + size;
}

enum class Parse { Holds, Broken, TooMany };

Parse parseDirectory(const std::string& directory, std::vector<CentralEntry>& entries, bool& nameHoldsNul)
{
    std::size_t at = 0;
    while (at < directory.size()) {
        if (directory.size() - at < kZipCentralHeaderSize || !zipSignatureAt(directory, at, 1, 2))
            return Parse::Broken;
        const std::size_t nameSize = static_cast<std::size_t>(littleEndian(directory, at + 28, 2));
        const std::size_t extraSize = static_cast<std::size_t>(littleEndian(directory, at + 30, 2));
        const std::size_t commentSize = static_cast<std::size_t>(littleEndian(directory, at + 32, 2));
        const std::size_t nameAt = at + kZipCentralHeaderSize;
        if (directory.size() - nameAt < nameSize + extraSize + commentSize)
            return Parse::Broken;
        if (entries.size() == kMaxArchiveEntries)
            return Parse::TooMany;
        CentralEntry entry { littleEndian(directory, at + 42, 4), littleEndian(directory, at + 20, 4) };
        if (entry.localOffset == kZip64Marker || entry.packedSize == kZip64Marker)
            readZip64Extra(directory, at, nameAt + nameSize, extraSize, entry);
        nameHoldsNul = nameHoldsNul || holdsNul(directory, nameAt, nameSize);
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
        if (place.offset > fileSize || fileSize - place.offset < place.size || (place.size == 0 && place.entries == 0))
            continue;
        if (named
            && (named->endRecord != place.endRecord || named->offset != place.offset || named->size != place.size))
            return ZipDirectoryCheck::Ambiguous;
        named = place;
    }
    if (!named || named->size == 0 || named->size > kMaxDirectorySize)
        return ZipDirectoryCheck::Clean;

    std::string directory;
    if (!readExactly(source, named->offset, directory, static_cast<std::size_t>(named->size)))
        return ZipDirectoryCheck::Unreadable;
    std::vector<CentralEntry> entries;
    bool nameHoldsNul = false;
    switch (parseDirectory(directory, entries, nameHoldsNul)) {
    case Parse::Holds:
        break;
    case Parse::Broken:
        return ZipDirectoryCheck::Clean;
    case Parse::TooMany:
        return ZipDirectoryCheck::TooManyEntries;
    }
    if (nameHoldsNul)
        return ZipDirectoryCheck::NamesHoldNul;
    directory = std::string();

    // Each entry owns the bytes up to the next one's local header, the last
    // one those up to the directory.
    std::sort(entries.begin(), entries.end(),
        [](const CentralEntry& a, const CentralEntry& b) { return a.localOffset < b.localOffset; });
    std::string local;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CentralEntry& entry = entries[i];
        const std::uint64_t next = i + 1 < entries.size() ? entries[i + 1].localOffset : named->offset;
        if (entry.localOffset >= next || next - entry.localOffset < kZipLocalHeaderSize)
            return ZipDirectoryCheck::Overlapping;
        if (!readExactly(source, entry.localOffset, local, kZipLocalHeaderSize))
            return ZipDirectoryCheck::Unreadable;
        if (!zipSignatureAt(local, 0, 3, 4))
            continue; // libzip refuses it on its own
        const std::uint64_t room = next - entry.localOffset - kZipLocalHeaderSize;
        const std::size_t nameSize = static_cast<std::size_t>(littleEndian(local, 26, 2));
        const std::uint64_t extraSize = littleEndian(local, 28, 2);
        if (room < nameSize + extraSize || room - nameSize - extraSize < entry.packedSize)
            return ZipDirectoryCheck::Overlapping;
        if (!readExactly(source, entry.localOffset + kZipLocalHeaderSize, local, nameSize))
            return ZipDirectoryCheck::Unreadable;
        if (holdsNul(local, 0, nameSize))
            return ZipDirectoryCheck::NamesHoldNul;
    }
    return ZipDirectoryCheck::Clean;
}

} // namespace kestrun::inspector
