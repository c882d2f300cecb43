#pragma once

#include <cstdint>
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

// A little-endian field of `size` bytes at `at`, for tests that read or
// patch an archive's records.
std::uint64_t zipField(const std::string& bytes, std::size_t at, int size);
void putZipField(std::string& bytes, std::size_t at, std::uint64_t value, int size);

// A ZIP archive written by libzip; empty when libzip refused.
std::string zipArchive(const std::vector<ZipEntry>& entries);

// An archive whose end record names a directory of `shown` and whose
// comment holds a second directory, of `hidden` and then `shown` again, with
// its own end record last. That record's comment length runs past the end
// of the file: a reader that wants the comment to reach the end takes the
// first directory, unzip, bsdtar and Python take the second. Empty when
// libzip refused.
std::string twoDirectoryArchive(const std::vector<ZipEntry>& shown, const std::vector<ZipEntry>& hidden);

// The archive, written by zipArchive and so without a comment, with a Zip64
// end record and locator before its end record, whose counts, size and
// offset then say that the Zip64 record holds them.
std::string withZip64EndRecords(const std::string& archive);

// The archive, written by zipArchive, with empty files of these names added
// after its own, and Zip64 end records when they come to 65 535 or more.
// Written here: libzip takes minutes for tens of thousands under Wine.
std::string withEmptyFiles(const std::string& archive, const std::vector<std::string>& names);

} // namespace kestrun::test
