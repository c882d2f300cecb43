/*
 * Per-user folders on POSIX systems, all taken from the environment. An XDG variable counts only
 * when it holds an absolute path; otherwise a folder below $HOME is used.
 */
#include "platform/system_paths.h"

#include <cstdlib>

namespace kestrun {
namespace {

std::string xdgDirectory(const char* variable, const char* fallbackBelowHome)
{
    std::string value = environmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.empty() && value.front() == '/')
        return value;
    const std::string home = environmentVariable("HOME");
    // With HOME unset as well, the result is empty rather than a bare root path such as
    // "/.config".
    return home.empty() ? std::string() : home + fallbackBelowHome;
}

} // namespace

std::string environmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string roamingDataDirectory()
{
    return xdgDirectory("XDG_CONFIG_HOME", "/.config");
}
std::string localDataDirectory()
{
    return xdgDirectory("XDG_DATA_HOME", "/.local/share");
}
std::string userProfileDirectory()
{
    return environmentVariable("HOME");
}
std::string machineDataDirectory()
{
    return {};
}

} // namespace kestrun
