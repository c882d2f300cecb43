#pragma once

// ZIP archives written byte by byte, for the shapes no writer makes: names
// that differ between the directory and a local header, entries that share
// a local header, a directory before its entries, bytes between entries
// that belong to none of them, data descriptors that disagree with the
// directory, entries after the directory or more than the end records
// count. Entries carry their true CRC, so that libzip reads them.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrun::test {

inline std::string little(std::uint64_t value, std::size_t width)
{
    std::string out;
    for (std::size_t i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

inline std::uint32_t zipCrc(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// The bytes with four more after them that make their CRC `crc`. The CRC of
// the longer bytes is the CRC of the four zero bytes plus a linear function
// of the four: solved bit by bit.
inline std::string withCrc(const std::string& bytes, std::uint32_t crc)
{
    const auto crcWith = [&](std::uint32_t tail) { return zipCrc(bytes + little(tail, 4)); };
    // Each row: the change of the CRC that a set of tail bits makes.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    for (int bit = 0; bit < 32; ++bit)
        rows.emplace_back(crcWith(std::uint32_t { 1 } << bit) ^ crcWith(0), std::uint32_t { 1 } << bit);
    std::uint32_t wanted = crc ^ crcWith(0);
    std::uint32_t tail = 0;
    for (int bit = 31; bit >= 0; --bit) {
        const std::uint32_t mask = std::uint32_t { 1 } << bit;
        const auto pivot = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.first & mask; });
        if (pivot == rows.end())
            continue;
        const auto row = *pivot;
        rows.erase(pivot);
        for (auto& other : rows) {
            if (other.first & mask) {
                other.first ^= row.first;
                other.second ^= row.second;
            }
        }
        if (wanted & mask) {
            wanted ^= row.first;
            tail ^= row.second;
        }
    }
    return bytes + little(tail, 4);
}

// The bytes as a deflate stream of stored blocks: what any inflater reads
// back, without a compressor.
inline std::string storedDeflate(const std::string& bytes)
{
    std::string out;
    std::size_t at = 0;
    do {
        const std::size_t size = std::min<std::size_t>(65535, bytes.size() - at);
        out += static_cast<char>(at + size == bytes.size() ? 1 : 0);
        out += little(size, 2) + little(~size & 0xFFFF, 2);
        out.append(bytes, at, size);
        at += size;
    } while (at < bytes.size());
    return out;
}

// A data descriptor after an entry's data; the local header's flag then
// announces it, and its CRC and sizes are left 0 as streaming writers leave
// them.
struct RawDescriptor {
    bool signature = true; // the optional 0x08074b50 first
    bool wide = false; // 64-bit sizes
    bool written = true; // false: only the flag announces it
    std::uint32_t crcXor = 0; // flipped bits of the CRC it gives
    std::uint64_t packedExtra = 0; // added to the sizes it gives
    std::uint64_t unpackedExtra = 0;
};

struct RawZipEntry {
    RawZipEntry(std::string centralName, std::string localName, std::string bytes = {})
        : central(std::move(centralName))
        , local(std::move(localName))
        , data(std::move(bytes))
    {
    }

    std::string central; // the name in the directory
    std::string local; // the name in the local header
    std::string data;
    std::uint16_t method = 0; // 0 stored, 8 deflate (of stored blocks)
    std::optional<std::string> packed; // the packed bytes, instead of the data's
    std::optional<std::uint32_t> crc; // the CRC every record gives, instead of the data's
    std::optional<RawDescriptor> descriptor;
    bool localZip64 = false; // a ZIP64 field in the local header, its 32-bit sizes at the marker
    std::uint32_t localPackedSize = 0; // the packed size the local header gives before a descriptor
    std::string before; // bytes before the local header that belong to no entry
    // The directory points at that earlier entry's local header, and this
    // entry has none of its own.
    std::optional<std::size_t> sharesLocalOf;
    std::uint32_t packedSizeExtra = 0; // added to the packed size the directory gives
    std::uint16_t madeBy = 20; // the host in the high byte: 0 FAT, 3 Unix, 10 NTFS
    std::uint32_t attributes = 0; // the external attributes, a Unix mode in the high 16 bits
    std::string localExtra; // extra fields in the local header, after a ZIP64 field
    std::string centralExtra; // extra fields in the directory
};

// An Info-ZIP Unicode path field naming `name`, version 1, with the CRC of
// the header's name as unpackers that check it want it.
inline std::string unicodePathField(const std::string& name, const std::string& headerName)
{
    return little(0x7075, 2) + little(5 + name.size(), 2) + '\1' + little(zipCrc(headerName), 4) + name;
}

struct RawZipLayout {
    bool directoryFirst = false; // the directory at the start, the local headers after it
    std::string beforeDirectory; // bytes after the last entry that belong to no entry
    std::vector<std::size_t> directoryOrder; // the entries in the directory, when not in file order
    std::string comment;
    // Entries whose local header and then central header lie after the
    // directory, before the end records, outside the size and count they
    // state.
    std::vector<RawZipEntry> afterDirectory;
    std::int64_t countExtra = 0; // added to the count of entries the end records state
    bool zip64 = false; // a ZIP64 record and locator, the end record's own fields at their markers
    std::string beforeLocator; // bytes between the ZIP64 record and its locator
};

// The data as the entry stores it.
inline std::string rawPacked(const RawZipEntry& entry)
{
    if (entry.packed)
        return *entry.packed;
    return entry.method == 8 ? storedDeflate(entry.data) : entry.data;
}

// The entry's local header, name, data and descriptor.
inline std::string rawLocal(const RawZipEntry& entry)
{
    const std::string packed = rawPacked(entry);
    const std::uint32_t crc = entry.crc.value_or(zipCrc(entry.data));
    const bool deferred = entry.descriptor.has_value();
    std::string out = "PK\x03\x04";
    out.append(little(entry.localZip64 ? 45 : 20, 2)).append(little(deferred ? 8 : 0, 2));
    out.append(little(entry.method, 2)).append(little(0, 4)).append(little(deferred ? 0 : crc, 4));
    if (entry.localZip64)
        out.append(little(0xFFFFFFFF, 4)).append(little(0xFFFFFFFF, 4));
    else
        out.append(little(deferred ? entry.localPackedSize : packed.size(), 4))
            .append(little(deferred ? 0 : entry.data.size(), 4));
    out.append(little(entry.local.size(), 2))
        .append(little((entry.localZip64 ? 20 : 0) + entry.localExtra.size(), 2))
        .append(entry.local);
    if (entry.localZip64) {
        out.append(little(1, 2)).append(little(16, 2));
        out.append(little(deferred ? 0 : entry.data.size(), 8)).append(little(deferred ? 0 : packed.size(), 8));
    }
    out.append(entry.localExtra).append(packed);
    if (deferred && entry.descriptor->written) {
        const RawDescriptor& descriptor = *entry.descriptor;
        const std::size_t width = descriptor.wide ? 8 : 4;
        if (descriptor.signature)
            out.append("PK\x07\x08");
        out.append(little(crc ^ descriptor.crcXor, 4));
        out.append(little(packed.size() + descriptor.packedExtra, width));
        out.append(little(entry.data.size() + descriptor.unpackedExtra, width));
    }
    return out;
}

// The entry's central header, its local header at `offset`.
inline std::string rawCentral(const RawZipEntry& entry, std::size_t offset)
{
    std::string out = "PK\x01\x02";
    out.append(little(entry.madeBy, 2)).append(little(entry.localZip64 ? 45 : 20, 2));
    out.append(little(entry.descriptor ? 8 : 0, 2)).append(little(entry.method, 2)).append(little(0, 4));
    out.append(little(entry.crc.value_or(zipCrc(entry.data)), 4));
    out.append(little(rawPacked(entry).size() + entry.packedSizeExtra, 4)).append(little(entry.data.size(), 4));
    out.append(little(entry.central.size(), 2)).append(little(entry.centralExtra.size(), 2)).append(little(0, 6));
    out.append(little(entry.attributes, 4)).append(little(offset, 4)).append(entry.central).append(entry.centralExtra);
    return out;
}

inline std::string rawZip(const std::vector<RawZipEntry>& entries, const RawZipLayout& layout = {})
{
    std::size_t directorySize = 0;
    for (const RawZipEntry& entry : entries)
        directorySize += 46 + entry.central.size() + entry.centralExtra.size();
    const std::size_t localsStart = layout.directoryFirst ? directorySize : 0;
    // Appended field by field: tests build archives of many thousand entries.
    std::string locals;
    std::vector<std::size_t> offsets;
    for (const RawZipEntry& entry : entries) {
        if (entry.sharesLocalOf) {
            offsets.push_back(offsets.at(*entry.sharesLocalOf));
            continue;
        }
        locals.append(entry.before);
        offsets.push_back(localsStart + locals.size());
        locals.append(rawLocal(entry));
    }
    locals.append(layout.beforeDirectory);
    std::vector<std::size_t> order = layout.directoryOrder;
    for (std::size_t i = 0; order.size() < entries.size(); ++i)
        order.push_back(i);
    std::string directory;
    directory.reserve(directorySize);
    for (const std::size_t i : order)
        directory.append(rawCentral(entries[i], offsets[i]));
    const std::size_t directoryOffset = layout.directoryFirst ? 0 : locals.size();
    std::string archive = layout.directoryFirst ? directory + locals : locals + directory;
    for (const RawZipEntry& entry : layout.afterDirectory) {
        const std::size_t offset = archive.size();
        archive.append(rawLocal(entry)).append(rawCentral(entry, offset));
    }
    const std::uint64_t count = entries.size() + static_cast<std::uint64_t>(layout.countExtra);
    std::string end = "PK\x05\x06" + little(0, 4);
    if (layout.zip64) {
        const std::size_t recordAt = archive.size();
        archive.append("PK\x06\x06").append(little(44, 8)).append(little(45, 2)).append(little(45, 2));
        archive.append(little(0, 8)).append(little(count, 8)).append(little(count, 8));
        archive.append(little(directory.size(), 8)).append(little(directoryOffset, 8)).append(layout.beforeLocator);
        archive.append("PK\x06\x07").append(little(0, 4)).append(little(recordAt, 8)).append(little(1, 4));
        end.append(little(0xFFFF, 2))
            .append(little(0xFFFF, 2))
            .append(little(0xFFFFFFFF, 4))
            .append(little(0xFFFFFFFF, 4));
    } else {
        end.append(little(count, 2)).append(little(count, 2));
        end.append(little(directory.size(), 4)).append(little(directoryOffset, 4));
    }
    return archive + end + little(layout.comment.size(), 2) + layout.comment;
}

} // namespace kestrun::test
