#pragma once

#include <string>

// Where the program finds each of its outside tools. All paths are UTF-8;
// folders are given with native separators and results keep them.
namespace kestrun {

// The folders searched before PATH. Any of them may be empty (unknown).
struct ToolFolders {
    std::string program; // the folder of the running program
    std::string programTools; // the Tools folder beside the program
    std::string personalTools; // the per-user Tools folder
};

// The tools found; an empty path means "not found".
struct ToolPaths {
    std::string ipatool;
    std::string inspector;
    std::string ideviceinstaller;
    std::string ideviceTools;
    std::string ideviceId;
    std::string goIos;
};

// folder/<executable name> when a regular file (or a link to one) stands
// there; empty otherwise, also for an empty folder.
std::string toolInDirectory(const std::string& folder, const std::string& name);

// First hit of: the program's Tools folder, the program folder, the personal
// Tools folder, then the standard search of the tool locator over pathList
// (which repeats the two program folders and accepts any non-folder).
std::string locateConfiguredTool(const std::string& name, const ToolFolders& folders, const std::string& pathList);

// Every tool, in the order the window looks for them. go-ios is "ios", and
// only when that is found nowhere, "go-ios".
ToolPaths discoverTools(const ToolFolders& folders, const std::string& pathList);

// How many of the three required tools (ipatool, go-ios, the inspector) are
// there: 0 to 3.
int requiredToolCount(const ToolPaths& tools);
bool hasRequiredTools(const ToolPaths& tools);

// True for the file name of the installed program ("Kestrun.exe" on Windows,
// "kestrun" elsewhere) in any letter case: only that copy repairs its tools
// by itself, so that a renamed or development copy never downloads into its
// folder unasked.
bool isAutoRepairProgramName(const std::string& fileName);

} // namespace kestrun
