/*
 * Lists, in order, the paths where a tool may stand and returns the first one a caller-given test
 * accepts; the one-argument locateTool supplies the program folder, the PATH variable and
 * isToolFile.
 */
#include "platform/tool_locator.h"

#include "platform/files.h"
#include "platform/system_paths.h"

namespace kestrun {

std::string executableName(const std::string& name)
{
    const std::string_view suffix = kExecutableSuffix;
    // No suffix on this platform, so the name is used exactly as given.
    if (suffix.empty())
        return name;
    if (name.ends_with(suffix))
        return name;
    return name + std::string(suffix);
}

std::vector<std::string> toolSearchPaths(
    const std::string& name, const std::string& programFolder, const std::string& pathList)
{
    const std::string file = executableName(name);
    std::vector<std::string> candidates;
    if (!programFolder.empty()) {
        candidates.push_back(joinPath(joinPath(programFolder, "Tools"), file));
        candidates.push_back(joinPath(programFolder, file));
    }
    std::size_t start = 0;
    while (start <= pathList.size()) {
        std::size_t end = pathList.find(kPathListSeparator, start);
        if (end == std::string::npos)
            end = pathList.size();
        if (end > start)
            candidates.push_back(joinPath(pathList.substr(start, end - start), file));
        start = end + 1;
    }
    return candidates;
}

std::string locateTool(const std::string& name, const std::string& programFolder, const std::string& pathList,
    const std::function<bool(const std::string&)>& accept)
{
    // An empty test can accept nothing, so no path is returned.
    if (!accept)
        return {};
    for (const std::string& candidate : toolSearchPaths(name, programFolder, pathList)) {
        if (accept(candidate))
            return candidate;
    }
    return {};
}

std::string locateTool(const std::string& name)
{
    return locateTool(name, programDirectory(), environmentVariable("PATH"), isToolFile);
}

} // namespace kestrun
