#pragma once

#include "tools/inspector/byte_source.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrun::inspector {

// A central directory as one end record names it.
struct ZipDirectoryPlace {
    std::size_t endRecord = 0; // which end record: 0 the last in the file, 1 the one before it, ...
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    // Where the records after the directory begin, the ZIP64 record or else
    // the end record, and so where the directory must end. None when a
    // ZIP64 locator stands before the end record but its record is not the
    // 56 bytes right before it: Python reads the record there, the other
    // readers the one the locator names, and each places the directory by
    // where its records begin.
    std::optional<std::uint64_t> end;
};

// What the end records of a ZIP archive claim about its central directory,
// read before the archive is opened: the library allocates by these claims,
// so a hostile archive must be turned away on them.
struct ZipDirectoryClaims {
    bool found = false; // at least one end record
    bool readable = true; // false when the file could not be read
    // End records in the tail, counted up to one past kMaxEndRecords; the
    // places and claims cover the first kMaxEndRecords of them.
    std::size_t endRecords = 0;
    // The largest claims of any end record found (a comment may hold more
    // than one signature, and any of them might be the one believed).
    std::uint64_t entries = 0;
    std::uint64_t directorySize = 0;
    // Each end record's own fields, those at their ZIP64 marker taken from
    // its ZIP64 record, and that record's fields when there is one.
    std::vector<ZipDirectoryPlace> places;
};

// libzip tries every end record in the tail and reads the directory each
// names, and other readers take other ones. A writer puts one there (a
// comment or stored data may hold a stray signature); more than this is
// refused before any directory is read.
inline constexpr std::size_t kMaxEndRecords = 4;

ZipDirectoryClaims probeZipDirectory(ByteSource& source);

} // namespace kestrun::inspector
