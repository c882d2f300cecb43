#pragma once

#include "tools/inspector/byte_source.h"
#include "tools/inspector/zip_directory_check.h"

#include <cstdint>
#include <vector>

namespace kestrun::inspector {

// What the central directory says of one entry.
struct ZipCentralEntry {
    std::uint64_t localOffset = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
    std::uint32_t crc = 0;
};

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
// itself: at the end of a deflate stream, and for any other method at the
// first descriptor signature. One inside stored data ends the entry there,
// and the reader takes the next header signature in the data for the next
// entry or for the directory. Those data are scanned for the pair; other
// data are not read, beyond what the read of a small entry's header takes
// along.
//
// Returns Gap, Overlapping, Descriptor, NamesHoldNul (a NUL in a local
// name), Unreadable or Clean. Reads each byte before the directory at most
// once.
ZipDirectoryCheck checkZipEntryLayout(
    ByteSource& source, std::vector<ZipCentralEntry> entries, std::uint64_t directoryOffset);

} // namespace kestrun::inspector
