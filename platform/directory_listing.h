#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun {

// One item of a folder as the file system lists it.
struct DirectoryItem {
    std::string name; // UTF-8, without the folder
    bool isDirectory = false;
    std::int64_t sizeBytes = 0;
    std::int64_t modified = 0; // last write, Unix seconds
};

// The items of a folder (UTF-8 path) whose names match a wildcard pattern
// such as "*" or "*.dat", in the order the file system gives them, without
// "." and "..". Links are listed as themselves, not as what they point to.
// A folder that cannot be listed gives nothing.
//
// Windows matches the pattern with FindFirstFileW's own rules (letter case
// ignored); POSIX with fnmatch (letter case kept).
std::vector<DirectoryItem> listDirectory(const std::string& folder, const std::string& pattern);

} // namespace kestrun
