#pragma once

#include <string>

namespace kestrun {

// Reads the ZIP directory of an update archive before anything is unpacked
// and refuses what an update may not hold: links and special files (by the
// Unix file type or the Windows attributes an entry carries), names that
// leave the folder or that Windows cannot hold (device names such as CON
// among them), and names that land on one file: the same name twice, or
// twice after Windows' case folding, after "a/./b", "a//b" and "a\b" are
// read as "a/b", and after Windows drops trailing dots and spaces; and an
// entry whose own header, or a Unicode path field there or in the
// directory, names it otherwise. An archive that unpackers could read in
// different ways is refused too: anything before its first entry, several
// volumes, a directory that does not hold exactly the stated entries or
// does not end where the end records begin, and end records or a comment
// that would let unpackers choose another directory.
// Returns a Russian sentence for the user, or empty when the archive may
// be unpacked.
std::string updateArchiveRefusal(const std::string& archivePath);

} // namespace kestrun
