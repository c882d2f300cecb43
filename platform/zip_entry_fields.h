#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrun {

// What unpackers make of a ZIP entry by the external attributes of its
// central header.
enum class ZipEntryType {
    File,
    Folder, // the Unix type or the DOS folder bit says folder
    Special, // a link, a device, a pipe, a Windows reparse point or an unknown Unix type
};

// The Unix type in the high 16 bits counts whatever host the entry claims:
// unzip takes a link from them even for an entry made on FAT when the
// permission bits agree with the DOS bits. No type there is a file.
ZipEntryType zipEntryType(std::uint32_t externalAttributes);

// The names the Info-ZIP Unicode path fields (0x7075) of an extra field
// give, after their version byte and the CRC of the header's name, read as
// far as the fields hold together. A field too short for those two gives
// none; one with nothing after them gives an empty name. The version and
// the CRC are not judged: bsdtar takes a name of any version, and a reader
// that checks no CRC takes one the header's name has outgrown.
std::vector<std::string_view> zipUnicodePaths(std::string_view extra);

} // namespace kestrun
