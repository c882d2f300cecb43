#pragma once

#include <string>
#include <string_view>

// The one place where Windows names and folders meet their Linux
// counterparts: separators, the executable suffix and the per-user folders.
namespace kestrun {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr char kPathListSeparator = ';';
inline constexpr std::string_view kExecutableSuffix = ".exe";
// The program's own executable in its folder, as an update ships it.
inline constexpr std::string_view kProgramExecutableName = "Kestrun.exe";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr char kPathListSeparator = ':';
inline constexpr std::string_view kExecutableSuffix = "";
inline constexpr std::string_view kProgramExecutableName = "kestrun";
#endif

inline bool isPathSeparator(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// The value of an environment variable as UTF-8 (read in its wide form on
// Windows, so that non-ASCII folders survive); empty when unset.
std::string environmentVariable(const char* name);

// %APPDATA%; on Linux $XDG_CONFIG_HOME or ~/.config.
std::string roamingDataDirectory();
// %LOCALAPPDATA%; on Linux $XDG_DATA_HOME or ~/.local/share.
std::string localDataDirectory();
// %USERPROFILE%; on Linux $HOME.
std::string userProfileDirectory();
// C:/ProgramData, the folder of data shared by all users; Linux has none a
// user may write to, so there it is empty.
std::string machineDataDirectory();

} // namespace kestrun
