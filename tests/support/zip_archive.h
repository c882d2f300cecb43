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
};

// A ZIP archive written by libzip; empty when libzip refused.
std::string zipArchive(const std::vector<ZipEntry>& entries);

} // namespace kestrun::test
