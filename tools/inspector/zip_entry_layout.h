#pragma once

#include "tools/inspector/byte_source.h"
#include "tools/inspector/zip_directory_check.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrun::inspector {

// The most the check inflates of deflated data with descriptors in one
// archive, as much as the largest IPA holds: deflate packs a run of bytes
// a thousand times over, and inflating takes the time of the unpacked size.
inline constexpr std::uint64_t kMaxInflatedBeforeDirectory = 16ULL * 1024 * 1024 * 1024;

// What the central directory says of one entry.
struct ZipCentralEntry {
    std::uint64_t localOffset = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
    std::uint32_t crc = 0;
};

// What is wrong with the name a central or local header gives, judged
// with the extra field after it: NamesHoldNul for a NUL in it (libzip
// hands it over with a space in its place, while an unpacker that reads
// names as C strings cuts it there), NamesDiffer for a Unicode path field
// that names the entry otherwise (libzip and bsdtar take that name, Python
// and, for a name flagged as UTF-8, unzip the header's), or Clean.
ZipDirectoryCheck checkZipEntryName(std::string_view name, std::string_view extra);

// Walks the file from its first byte to the directory at directoryOffset
// in the order of the local headers, and turns the archive away unless
// every byte belongs to exactly one entry: its local header, name, extra
// field, data and, where the local header's flag says so, a data
// descriptor that agrees with the directory.
//
// A reader that streams the file by its local headers (bsdtar from a pipe)
// skips whatever lies between entries up to the next local-header
// signature and unpacks every entry it meets there; a header that no
// directory entry names is a file to it and none to libzip. Where the
// sizes follow the data, such a reader finds the end of the data by
// itself: deflated data end with their deflate stream, stored data at the
// first descriptor signature that is followed by the CRC of the data
// before it. Such a pair inside stored data, or the end of a deflate
// stream before the end of its data, ends the entry there, and the reader
// takes what follows for the next entry; a stream that goes on past its
// data takes the descriptor and what follows it in. Stored data with a
// descriptor are read through for the pair and for their CRC, which must
// be the descriptor's, or the reader goes on past the descriptor; deflated
// data with a descriptor are inflated, and their stream must end with them
// and unpack to the directory's size and CRC; other data are not read.
// Data of any other method with a descriptor are turned away.
//
// A reader that skips stored data instead of unpacking them (bsdtar
// listing from a pipe, or unpacking only some names) ends them at the
// first descriptor signature whatever follows it. The check does not
// follow that reader: random data hold a signature and, after it, a header
// signature too often (about one stored entry of 1 GiB in eight).
//
// Returns Gap, Overlapping, Descriptor, NamesHoldNul or NamesDiffer (for a
// local name, see checkZipEntryName), TooMuchToInflate (deflated data with
// descriptors whose sizes add up to more than inflateLimit), Unreadable or
// Clean. Reads each byte before the directory at most once.
ZipDirectoryCheck checkZipEntryLayout(ByteSource& source, std::vector<ZipCentralEntry> entries,
    std::uint64_t directoryOffset, std::uint64_t inflateLimit = kMaxInflatedBeforeDirectory);

} // namespace kestrun::inspector
