#include "tools/inspector/zip_entry_layout.h"

#include "tools/inspector/zip_fields.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kestrun::inspector {
namespace {

constexpr std::uint64_t kDescriptorFlag = 1 << 3;
constexpr std::uint64_t kDeflate = 8;
// A local header with its name and extra field mostly fits in one read,
// which may take the first data of a small entry along.
constexpr std::size_t kLocalHeadRead = 1024;
constexpr std::size_t kScanChunk = 64 * 1024;
constexpr std::string_view kDescriptorSignature("PK\x07\x08", 4);

// What a streaming reader looks for between entries, after "PK": a local
// header, or the directory or an end record, which end its entries.
bool isHeaderSignature(unsigned char third, unsigned char fourth)
{
    return (third == 3 && fourth == 4) || (third == 1 && fourth == 2) || (third == 5 && fourth == 6)
        || (third == 6 && fourth == 6);
}

bool holdsHeaderSignature(std::string_view bytes)
{
    for (std::size_t p = bytes.find("PK"); p != std::string_view::npos && bytes.size() - p >= 4;
         p = bytes.find("PK", p + 1)) {
        if (isHeaderSignature(static_cast<unsigned char>(bytes[p + 2]), static_cast<unsigned char>(bytes[p + 3])))
            return true;
    }
    return false;
}

// Whether the extra field holds a ZIP64 field: a streaming reader then
// takes the descriptor's sizes as 64-bit.
bool holdsZip64Field(const std::string& bytes, std::size_t at, std::size_t size)
{
    const std::size_t end = at + size;
    while (end - at >= 4) {
        const std::size_t fieldSize = static_cast<std::size_t>(littleEndian(bytes, at + 2, 2));
        if (end - at - 4 < fieldSize)
            return false;
        if (littleEndian(bytes, at, 2) == 1)
            return true;
        at += 4 + fieldSize;
    }
    return false;
}

// Whether the `size` bytes at `at` hold a descriptor signature and after it
// the signature of a header: a reader that ended the data at the first
// would meet the second as the next entry, or as the end of the entries.
// Read in chunks whose last three bytes start the next one.
std::optional<bool> holdsForgedDescriptor(ByteSource& source, std::uint64_t at, std::uint64_t size)
{
    constexpr std::size_t kept = 3;
    std::string buffer(kept + kScanChunk, '\0');
    std::size_t carried = 0;
    bool descriptorSeen = false;
    for (std::uint64_t done = 0; done < size;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, size - done));
        if (source.readAt(at + done, buffer.data() + carried, count) != static_cast<std::int64_t>(count))
            return std::nullopt;
        const std::string_view seen(buffer.data(), carried + count);
        // A signature whose last bytes are yet to come is looked at with the next chunk.
        for (std::size_t p = seen.find("PK"); p != std::string_view::npos && seen.size() - p >= 4;
             p = seen.find("PK", p + 1)) {
            const auto third = static_cast<unsigned char>(seen[p + 2]);
            const auto fourth = static_cast<unsigned char>(seen[p + 3]);
            if (!descriptorSeen) {
                descriptorSeen = third == 7 && fourth == 8;
                continue;
            }
            if (isHeaderSignature(third, fourth))
                return true;
        }
        carried = std::min(kept, seen.size());
        std::memmove(buffer.data(), seen.data() + seen.size() - carried, carried);
        done += count;
    }
    return false;
}

struct LocalHeader {
    std::uint64_t flags = 0;
    std::uint64_t method = 0;
    bool zip64 = false;
};

// The descriptor at `at`, before `limit`, read as a streaming reader reads
// it; its length goes to `length`.
ZipDirectoryCheck checkDescriptor(ByteSource& source, const ZipCentralEntry& entry, const LocalHeader& local,
    std::uint64_t at, std::uint64_t limit, std::uint64_t& length)
{
    // 64-bit sizes where the local header carries a ZIP64 field, as a
    // streaming reader takes them, or where 32 bits cannot hold them.
    const bool wide = local.zip64 || entry.packedSize >= kZip64Marker || entry.unpackedSize >= kZip64Marker;
    const std::size_t sizeWidth = wide ? 8 : 4;
    std::string bytes;
    const auto available = static_cast<std::size_t>(std::min<std::uint64_t>(limit - at, 8 + 2 * sizeWidth));
    if (!readExactly(source, at, bytes, available))
        return ZipDirectoryCheck::Unreadable;
    // Without its optional signature the descriptor starts with the CRC;
    // a CRC that reads as the signature is taken for one.
    const bool hasSignature = bytes.compare(0, kDescriptorSignature.size(), kDescriptorSignature) == 0;
    // The end of other data is found only by the signature.
    if (!hasSignature && local.method != kDeflate)
        return ZipDirectoryCheck::Descriptor;
    const std::size_t crcAt = hasSignature ? kDescriptorSignature.size() : 0;
    length = crcAt + 4 + 2 * sizeWidth;
    if (bytes.size() < length)
        return ZipDirectoryCheck::Descriptor;
    if (littleEndian(bytes, crcAt, 4) != entry.crc || littleEndian(bytes, crcAt + 4, sizeWidth) != entry.packedSize
        || littleEndian(bytes, crcAt + 4 + sizeWidth, sizeWidth) != entry.unpackedSize)
        return ZipDirectoryCheck::Descriptor;
    // A reader that skips the data by the local header's sizes looks for the
    // next entry from the descriptor on.
    if (holdsHeaderSignature(std::string_view(bytes.data(), length)))
        return ZipDirectoryCheck::Descriptor;
    return ZipDirectoryCheck::Clean;
}

} // namespace

ZipDirectoryCheck checkZipEntryLayout(
    ByteSource& source, std::vector<ZipCentralEntry> entries, std::uint64_t directoryOffset)
{
    // The directory may list the entries in any order.
    std::sort(entries.begin(), entries.end(),
        [](const ZipCentralEntry& a, const ZipCentralEntry& b) { return a.localOffset < b.localOffset; });
    // Where the next entry must start; nothing comes before the first.
    std::uint64_t cursor = 0;
    std::string head;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipCentralEntry& entry = entries[i];
        // Every read below stays before the next entry, so no byte is read twice.
        const std::uint64_t next = i + 1 < entries.size() ? entries[i + 1].localOffset : directoryOffset;
        if (entry.localOffset < cursor || entry.localOffset >= directoryOffset || next < entry.localOffset
            || next - entry.localOffset < kZipLocalHeaderSize)
            return ZipDirectoryCheck::Overlapping;
        if (entry.localOffset > cursor)
            return ZipDirectoryCheck::Gap;
        const std::uint64_t room = next - entry.localOffset;
        if (!readExactly(source, entry.localOffset, head,
                static_cast<std::size_t>(std::min<std::uint64_t>(room, kZipLocalHeaderSize + kLocalHeadRead))))
            return ZipDirectoryCheck::Unreadable;
        if (!zipSignatureAt(head, 0, 3, 4))
            return ZipDirectoryCheck::Gap; // the directory points at no local header
        LocalHeader local { littleEndian(head, 6, 2), littleEndian(head, 8, 2) };
        const auto nameSize = static_cast<std::size_t>(littleEndian(head, 26, 2));
        const auto extraSize = static_cast<std::size_t>(littleEndian(head, 28, 2));
        const std::size_t fields = kZipLocalHeaderSize + nameSize + extraSize;
        if (room < fields)
            return ZipDirectoryCheck::Overlapping;
        if (head.size() < fields) {
            std::string rest;
            if (!readExactly(source, entry.localOffset + head.size(), rest, fields - head.size()))
                return ZipDirectoryCheck::Unreadable;
            head += rest;
        }
        if (head.find('\0', kZipLocalHeaderSize) < kZipLocalHeaderSize + nameSize)
            return ZipDirectoryCheck::NamesHoldNul;
        local.zip64 = holdsZip64Field(head, kZipLocalHeaderSize + nameSize, extraSize);
        if (room - fields < entry.packedSize)
            return ZipDirectoryCheck::Overlapping;
        const std::uint64_t dataAt = entry.localOffset + fields;
        cursor = dataAt + entry.packedSize;
        if ((local.flags & kDescriptorFlag) == 0)
            continue;
        if (local.method != kDeflate) {
            const std::optional<bool> forged = holdsForgedDescriptor(source, dataAt, entry.packedSize);
            if (!forged)
                return ZipDirectoryCheck::Unreadable;
            if (*forged)
                return ZipDirectoryCheck::Descriptor;
        }
        std::uint64_t length = 0;
        const ZipDirectoryCheck descriptor = checkDescriptor(source, entry, local, cursor, next, length);
        if (descriptor != ZipDirectoryCheck::Clean)
            return descriptor;
        cursor += length;
    }
    return cursor == directoryOffset ? ZipDirectoryCheck::Clean : ZipDirectoryCheck::Gap;
}

} // namespace kestrun::inspector
