#include "tools/inspector/zip_entry_layout.h"

#include "platform/zip_entry_fields.h"
#include "tools/inspector/zip_crc.h"
#include "tools/inspector/zip_fields.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <zlib.h>

namespace kestrun::inspector {
namespace {

constexpr std::uint64_t kDescriptorFlag = 1 << 3;
constexpr std::uint64_t kStored = 0;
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

// Copies the `count` bytes that lie `offset` bytes into the entry at
// `entryAt` to `out`: from its first bytes, read with its local header, as
// far as they go, then from the file, so that no byte is read twice.
bool readEntryBytes(ByteSource& source, std::string_view head, std::uint64_t entryAt, std::uint64_t offset, char* out,
    std::size_t count)
{
    if (offset < head.size()) {
        const auto copied = static_cast<std::size_t>(std::min<std::uint64_t>(count, head.size() - offset));
        std::memcpy(out, head.data() + offset, copied);
        offset += copied;
        out += copied;
        count -= copied;
    }
    return count == 0 || source.readAt(entryAt + offset, out, count) == static_cast<std::int64_t>(count);
}

std::uint32_t littleEndian32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

// Whether a streaming reader ends the `size` bytes of stored data that lie
// `dataOffset` bytes into the entry at `entryAt` where the directory says.
// Such a reader ends them at the first descriptor signature followed by
// the CRC of the data before it, and reads past one followed by anything
// else: the data must hold no such pair, and the descriptor after them must
// give their own CRC. That descriptor starts with its signature
// (checkDescriptor turns it away otherwise), so a pair that reaches past
// the data is read with those four bytes after them.
std::optional<bool> storedDataEndWhereStated(ByteSource& source, std::string_view head, std::uint64_t entryAt,
    std::uint64_t dataOffset, std::uint64_t size, std::uint32_t statedCrc)
{
    // A signature and its CRC; the last bytes of a chunk that may start one
    // are looked at again with the next.
    constexpr std::size_t pair = 8;
    constexpr std::size_t kept = pair - 1;
    std::string buffer(kept + kScanChunk + kDescriptorSignature.size(), '\0');
    std::size_t carried = 0;
    // The CRC of the data before the view.
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < size;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, size - done));
        if (!readEntryBytes(source, head, entryAt, dataOffset + done, buffer.data() + carried, count))
            return std::nullopt;
        done += count;
        const bool last = done == size;
        const std::size_t dataInView = carried + count;
        if (last)
            std::memcpy(buffer.data() + dataInView, kDescriptorSignature.data(), kDescriptorSignature.size());
        const std::string_view view(buffer.data(), dataInView + (last ? kDescriptorSignature.size() : 0));
        std::size_t crcAt = 0;
        for (std::size_t p = view.find(kDescriptorSignature); p != std::string_view::npos && p + pair <= view.size();
             p = view.find(kDescriptorSignature, p + 1)) {
            crc = updateZipCrc(crc, view.data() + crcAt, p - crcAt);
            crcAt = p;
            if (littleEndian32(view, p + kDescriptorSignature.size()) == crc)
                return false;
        }
        carried = last ? 0 : std::min(kept, dataInView);
        crc = updateZipCrc(crc, view.data() + crcAt, dataInView - carried - crcAt);
        std::memmove(buffer.data(), buffer.data() + dataInView - carried, carried);
    }
    return crc == statedCrc;
}

struct EndInflation {
    void operator()(z_stream* stream) const
    {
        inflateEnd(stream);
        delete stream;
    }
};
// A raw inflater, set up once and reset for each entry.
using Inflater = std::unique_ptr<z_stream, EndInflation>;

Inflater makeInflater()
{
    auto stream = std::make_unique<z_stream>();
    if (inflateInit2(stream.get(), -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    return Inflater(stream.release());
}

// Whether a streaming reader ends the deflated data of the entry, which lie
// `dataOffset` bytes into it, where the directory says. Such a reader
// inflates them up to the end of their deflate stream and reads the
// descriptor right there: the stream must end with their last byte and
// unpack to the directory's size and CRC. Inflates at most a reading past
// that size.
std::optional<bool> deflatedDataEndWhereStated(z_stream& stream, std::string& buffers, ByteSource& source,
    std::string_view head, const ZipCentralEntry& entry, std::uint64_t dataOffset)
{
    if (inflateReset(&stream) != Z_OK)
        return false;
    buffers.resize(2 * kScanChunk);
    char* const in = buffers.data();
    char* const out = in + kScanChunk;
    stream.avail_in = 0;
    std::uint64_t done = 0;
    std::uint64_t unpacked = 0;
    std::uint32_t crc = 0;
    // A full output buffer may leave more to unpack from the input read.
    bool outputFull = false;
    for (int status = Z_OK; status != Z_STREAM_END;) {
        if (stream.avail_in == 0 && !outputFull) {
            // The reader goes on inflating past the data.
            if (done == entry.packedSize)
                return false;
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, entry.packedSize - done));
            if (!readEntryBytes(source, head, entry.localOffset, dataOffset + done, in, count))
                return std::nullopt;
            done += count;
            stream.next_in = reinterpret_cast<Bytef*>(in);
            stream.avail_in = static_cast<uInt>(count);
        }
        stream.next_out = reinterpret_cast<Bytef*>(out);
        stream.avail_out = static_cast<uInt>(kScanChunk);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        // Z_BUF_ERROR: nothing more to unpack without more input.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return false;
        outputFull = stream.avail_out == 0;
        const std::size_t produced = kScanChunk - stream.avail_out;
        unpacked += produced;
        if (unpacked > entry.unpackedSize)
            return false;
        crc = updateZipCrc(crc, out, produced);
    }
    // Bytes after the end of the stream are taken for the descriptor.
    return done == entry.packedSize && stream.avail_in == 0 && unpacked == entry.unpackedSize && crc == entry.crc;
}

struct LocalHeader {
    std::uint64_t flags = 0;
    std::uint64_t method = 0;
    bool zip64 = false;
};

// The descriptor that lies `at` bytes into the entry, of `room` bytes
// before the next one, read as a streaming reader reads it; its length goes
// to `length`.
ZipDirectoryCheck checkDescriptor(ByteSource& source, std::string_view head, const ZipCentralEntry& entry,
    const LocalHeader& local, std::uint64_t at, std::uint64_t room, std::uint64_t& length)
{
    // 64-bit sizes where the local header carries a ZIP64 field, as a
    // streaming reader takes them, or where 32 bits cannot hold them.
    const bool wide = local.zip64 || entry.packedSize >= kZip64Marker || entry.unpackedSize >= kZip64Marker;
    const std::size_t sizeWidth = wide ? 8 : 4;
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(room - at, 8 + 2 * sizeWidth)), '\0');
    if (!readEntryBytes(source, head, entry.localOffset, at, bytes.data(), bytes.size()))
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

ZipDirectoryCheck checkZipEntryName(std::string_view name, std::string_view extra)
{
    if (name.find('\0') != std::string_view::npos)
        return ZipDirectoryCheck::NamesHoldNul;
    for (const std::string_view path : zipUnicodePaths(extra)) {
        if (path != name)
            return ZipDirectoryCheck::NamesDiffer;
    }
    return ZipDirectoryCheck::Clean;
}

ZipDirectoryCheck checkZipEntryLayout(
    ByteSource& source, std::vector<ZipCentralEntry> entries, std::uint64_t directoryOffset, std::uint64_t inflateLimit)
{
    // The directory may list the entries in any order.
    std::sort(entries.begin(), entries.end(),
        [](const ZipCentralEntry& a, const ZipCentralEntry& b) { return a.localOffset < b.localOffset; });
    // Where the next entry must start; nothing comes before the first.
    std::uint64_t cursor = 0;
    std::string head;
    Inflater inflater;
    std::string inflateBuffers;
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
        const std::string_view localName = std::string_view(head).substr(kZipLocalHeaderSize, nameSize);
        const ZipDirectoryCheck nameFault
            = checkZipEntryName(localName, std::string_view(head).substr(kZipLocalHeaderSize + nameSize, extraSize));
        if (nameFault != ZipDirectoryCheck::Clean)
            return nameFault;
        local.zip64 = holdsZip64Field(head, kZipLocalHeaderSize + nameSize, extraSize);
        if (room - fields < entry.packedSize)
            return ZipDirectoryCheck::Overlapping;
        cursor = entry.localOffset + fields + entry.packedSize;
        if ((local.flags & kDescriptorFlag) == 0)
            continue;
        // Where the sizes follow the data, a streaming reader finds the end
        // of deflated data by inflating them, of stored data by their CRC,
        // and of others by means the check does not follow.
        std::optional<bool> ends;
        if (local.method == kStored) {
            ends = storedDataEndWhereStated(source, head, entry.localOffset, fields, entry.packedSize, entry.crc);
        } else if (local.method == kDeflate) {
            if (entry.unpackedSize > inflateLimit)
                return ZipDirectoryCheck::TooMuchToInflate;
            inflateLimit -= entry.unpackedSize;
            if (!inflater)
                inflater = makeInflater();
            ends = deflatedDataEndWhereStated(*inflater, inflateBuffers, source, head, entry, fields);
        } else {
            return ZipDirectoryCheck::Descriptor;
        }
        if (!ends)
            return ZipDirectoryCheck::Unreadable;
        if (!*ends)
            return ZipDirectoryCheck::Descriptor;
        std::uint64_t length = 0;
        const ZipDirectoryCheck descriptor
            = checkDescriptor(source, head, entry, local, fields + entry.packedSize, room, length);
        if (descriptor != ZipDirectoryCheck::Clean)
            return descriptor;
        cursor += length;
    }
    return cursor == directoryOffset ? ZipDirectoryCheck::Clean : ZipDirectoryCheck::Gap;
}

} // namespace kestrun::inspector
