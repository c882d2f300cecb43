/*
 * Windows per-user and shared folders, read from environment variables in UTF-16 and returned as
 * UTF-8.
 */
#include "platform/system_paths.h"
#include "platform/text_encoding.h"
#include "platform/win_text.h"

#include <cwchar>
#include <windows.h>

namespace kestrun {

std::string environmentVariable(const char* name)
{
    const std::wstring wideName = wide(name);
    // Called with no buffer, this returns the length including the terminating null. The second
    // call returns the length without it, which the resize keeps.
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(size);
    return narrow(value);
}

std::string roamingDataDirectory()
{
    return environmentVariable("APPDATA");
}
std::string localDataDirectory()
{
    return environmentVariable("LOCALAPPDATA");
}
std::string userProfileDirectory()
{
    return environmentVariable("USERPROFILE");
}
std::string machineDataDirectory()
{
    return "C:/ProgramData";
}

} // namespace kestrun
