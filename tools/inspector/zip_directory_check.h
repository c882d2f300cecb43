#pragma once

#include "tools/inspector/byte_source.h"
#include "tools/inspector/zip_directory_probe.h"

namespace kestrun::inspector {

enum class ZipDirectoryCheck {
    Clean,
    NamesHoldNul,
    NamesDiffer, // a Unicode path field names an entry otherwise than its header
    Ambiguous, // the tail names more than one directory
    // the directory does not end where the records after it begin, or holds
    // other than their count of entries
    Miscounted,
    Overlapping, // entries that overlap one another or their directory
    Gap, // bytes before the directory that belong to no entry
    Descriptor, // a data descriptor that is missing, disagrees with the directory or its data, or is found elsewhere
    TooManyEntries, // more than kMaxArchiveEntries
    TooMuchToInflate, // deflated data with descriptors that unpack to more than kMaxInflatedBeforeDirectory
    Unreadable, // the file could not be read
};

// Reads the central directory the end records name, once, and the local
// header and descriptor of each of its entries. An archive is turned away
// when:
// - its tail names more than one directory within the file (two end
//   records, or a record whose own fields and ZIP64 record disagree):
//   another reader could take the other one, and libzip reads each;
// - the bytes from the start of the file to the directory are not exactly
//   the entries one after another, each its local header, name, extra
//   field, data and, where its flag says so, a descriptor that agrees with
//   the directory (checkZipEntryLayout): a reader that streams the file by
//   its local headers would meet other entries than the directory names.
//   No writer makes such an archive, and without it every byte read for
//   the local headers is read once, so the reading stays within the file's
//   size;
// - the directory does not end exactly where the records after it begin
//   (the ZIP64 record, or else the end record), or holds other than their
//   count of entries: unzip reads central headers on past the stated size
//   and Python places the directory by where those records begin, while
//   libzip reads it by its stated offset and size;
// - a name holds a NUL or differs from its Unicode path field, in the
//   directory or in a local header (checkZipEntryName): unpackers would
//   write the entry under another name than libzip gives.
// A directory that does not hold together (whole central headers filling
// it exactly) is passed over: libzip refuses it on its own. Call it only
// after the claims were found within bounds.
ZipDirectoryCheck checkZipDirectory(ByteSource& source, const ZipDirectoryClaims& claims);

} // namespace kestrun::inspector
