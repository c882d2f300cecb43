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

enum class RawEntryNames {
    Clean,
    HoldNul,
    Unreadable, // the file could not be read
};

// Looks at the entry names as the archive stores them, in every central
// directory an end record points at and in the local header each entry
// points at. libzip hands a name with a NUL over with a space in its place,
// while an unpacker that reads names as C strings cuts the name there and
// writes another file under the shorter name. A directory that does not
// hold together is passed over: libzip refuses it on its own. Call it only
// after the claims were found within bounds.
RawEntryNames checkRawEntryNames(ByteSource& source);

} // namespace kestrun::inspector
