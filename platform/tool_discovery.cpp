/*
 * Finds each external tool by file name, first in the configured folders and then through the
 * search path, and judges whether the three required tools were found.
 */
#include "platform/tool_discovery.h"

#include "platform/files.h"
#include "platform/system_paths.h"
#include "platform/tool_locator.h"

#include <filesystem>
#include <system_error>

namespace kestrun {
namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string toolInDirectory(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return {};
    const std::string candidate = joinPath(folder, executableName(name));
    std::error_code error;
    return std::filesystem::is_regular_file(nativePath(candidate), error) ? candidate : std::string();
}

std::string locateConfiguredTool(const std::string& name, const ToolFolders& folders, const std::string& pathList)
{
    // Fixed order: the program's tool folder, then the program folder, then the personal tool
    // folder. The first regular file found wins, and empty folder settings are skipped.
    for (const std::string* folder : { &folders.programTools, &folders.program, &folders.personalTools }) {
        std::string found = toolInDirectory(*folder, name);
        if (!found.empty())
            return found;
    }
    return locateTool(name, folders.program, pathList, isToolFile);
}

ToolPaths discoverTools(const ToolFolders& folders, const std::string& pathList)
{
    ToolPaths tools;
    tools.ipatool = locateConfiguredTool("ipatool", folders, pathList);
    tools.inspector = locateConfiguredTool("kestrun-ipa-inspect", folders, pathList);
    tools.ideviceinstaller = locateConfiguredTool("ideviceinstaller", folders, pathList);
    tools.ideviceTools = locateConfiguredTool("idevice-tools", folders, pathList);
    tools.ideviceId = locateConfiguredTool("idevice_id", folders, pathList);
    tools.goIos = locateConfiguredTool("ios", folders, pathList);
    // The go-ios tool is looked up as "ios", then as "go-ios"; the first name wins when both
    // exist.
    if (tools.goIos.empty())
        tools.goIos = locateConfiguredTool("go-ios", folders, pathList);
    return tools;
}

int requiredToolCount(const ToolPaths& tools)
{
    // ipatool, go-ios and the inspector are the required three; the device tools do not count.
    return int(!tools.ipatool.empty()) + int(!tools.goIos.empty()) + int(!tools.inspector.empty());
}

bool hasRequiredTools(const ToolPaths& tools)
{
    return requiredToolCount(tools) == 3;
}

bool isAutoRepairProgramName(const std::string& fileName)
{
    const std::string expected = "kestrun" + std::string(kExecutableSuffix);
    if (fileName.size() != expected.size())
        return false;
    // Only the candidate is lowered, since the expected name is all lower case; on Windows,
    // "Kestrun.EXE" matches "kestrun.exe". The size check above keeps the indexes in range.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (asciiLower(fileName[i]) != expected[i])
            return false;
    }
    return true;
}

} // namespace kestrun
