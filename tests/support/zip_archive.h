#pragma once

#include <string>
#include <vector>

namespace kestrun::test {

// One file in a test archive.
struct ZipEntry {
    std::string name;
    std::string bytes;
    bool compressed = true; // deflate, else stored
    bool encrypted = false; // traditional PKWARE encryption
    unsigned unixMode = 0; // permission bits recorded for Unix unpackers; 0 records none. With
                           // file-type bits (0120000 a link) the entry is of that type, else a file.
    std::string localUnicodePath = {}; // when set, a Unicode path field with this name in the entry's own header
};

// A ZIP archive written by libzip; empty when libzip refused.
std::string zipArchive(const std::vector<ZipEntry>& entries);

// An archive whose end record names a directory of `shown` and whose
// comment holds a second directory, of `hidden` and then `shown` again, with
// its own end record last. That record's comment length runs past the end
// of the file: a reader that wants the comment to reach the end takes the
// first directory, unzip, bsdtar and Python take the second. Empty when
// libzip refused.
std::string twoDirectoryArchive(const std::vector<ZipEntry>& shown, const std::vector<ZipEntry>& hidden);

} // namespace kestrun::test
