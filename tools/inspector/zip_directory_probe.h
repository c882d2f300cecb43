#pragma once

#include "tools/inspector/byte_source.h"

#include <cstdint>

namespace kestrun::inspector {

// What the end records of a ZIP archive claim about its central directory,
// read before the archive is opened: the library allocates by these claims,
// so a hostile archive must be turned away on them.
struct ZipDirectoryClaims {
    bool found = false; // at least one end record
    bool readable = true; // false when the file could not be read
    // The largest claims of any end record found (a comment may hold more
    // than one signature, and any of them might be the one believed).
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
};

ZipDirectoryClaims probeZipDirectory(ByteSource& source);

} // namespace kestrun::inspector
