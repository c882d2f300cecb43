#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kestrun {

// The file name of a tool: ".exe" appended on Windows unless already there
// (case matters); unchanged elsewhere.
std::string executableName(const std::string& name);

// The folder of the running program without a trailing separator, or empty.
std::string programDirectory();

// <program>/Tools/<file>, <program>/<file>, then <piece>/<file> for every
// non-empty piece of pathList, in order and unchanged.
std::vector<std::string> toolSearchPaths(
    const std::string& name, const std::string& programFolder, const std::string& pathList);

std::string locateTool(const std::string& name, const std::string& programFolder, const std::string& pathList,
    const std::function<bool(const std::string&)>& accept);

// The everyday search: PATH, the program folder, and an existing non-folder.
std::string locateTool(const std::string& name);

// True when something other than a folder stands at the path.
bool isToolFile(const std::string& path);

namespace detail {
// programDirectory() starting from a chosen buffer size, so that tests can
// make it grow.
std::string programDirectory(std::size_t initialBuffer);
} // namespace detail

} // namespace kestrun
