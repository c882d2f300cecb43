/*
 * Redirects the per-user locations into a private temporary tree for as long as the object lives.
 * The constructor creates the folders and keeps a ScopedEnv for each variable it sets in m_env. On
 * Windows it also switches to a private current-user registry and rewrites the shell folder values
 * there. It then checks that the shell reports the new path, and aborts if it cannot set a folder
 * or the shell disagrees. The destructor writes back the registry values recorded before the
 * change.
 */
#include "tests/support/isolated_folders.h"

#include "platform/files.h"
#include "tests/support/private_current_user.h"

#ifdef _WIN32
#include "platform/win_text.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace kestrun::test {
#ifdef _WIN32
namespace {

// Qt asks the shell for the per-user folders, and the shell reads them from
// here rather than from the environment.
constexpr const wchar_t* kUserShellFolders
    = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Pairs the registry value name with the known folder ID used to verify it and the path below the
// private root.
struct ShellFolder {
    const char* value;
    const KNOWNFOLDERID* id;
    const char* isolated; // below the private root
};

const ShellFolder kShellFolders[] = {
    { "AppData", &FOLDERID_RoamingAppData, "AppData/Roaming" },
    { "Local AppData", &FOLDERID_LocalAppData, "AppData/Local" },
    { "{374DE290-123F-4565-9164-39C4925E467B}", &FOLDERID_Downloads, "home/Downloads" },
};

// RRF_NOEXPAND keeps %VARIABLES% unexpanded, so the exact earlier text can be written back;
// nothing is returned when the value is missing or cannot be read.
std::optional<std::string> readShellFolder(const char* value)
{
    wchar_t buffer[4096];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kUserShellFolders, wide(value).c_str(),
            RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buffer, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return narrow(buffer);
}

// A path writes REG_EXPAND_SZ with its terminator counted, so "C:\x" is 5 wide characters or 10
// bytes; nothing deletes the value, and a value already missing counts as success.
bool writeShellFolder(const char* value, const std::optional<std::string>& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kUserShellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    LSTATUS status = ERROR_SUCCESS;
    if (path) {
        const std::wstring text = wide(*path);
        status = RegSetValueExW(key, wide(value).c_str(), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, wide(value).c_str());
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::string knownFolder(const KNOWNFOLDERID& id)
{
    PWSTR path = nullptr;
    std::string result;
    // DONT_VERIFY returns the path even if the folder is missing; on failure the empty result
    // fails the comparison in the constructor.
    if (SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path) == S_OK)
        result = narrow(path);
    CoTaskMemFree(path);
    return result;
}

// Makes the written path match the shell's backslashed form in the comparison below.
std::string backslashed(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// A test that went on would write into the user's real folders.
[[noreturn]] void stop(const std::string& text)
{
    std::fprintf(stderr, "IsolatedFolders: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace
#endif

IsolatedFolders::IsolatedFolders()
{
    // The folders exist before any variable points at them.
    for (const char* folder : {"home", "home/.config", "home/.local", "home/.local/share", "home/.cache", "tmp",
                               "AppData", "AppData/Roaming", "AppData/Local"})
        createPrivateDirectory(m_root.file(folder));
    const auto set = [this](const char* name, const std::string& value) {
        m_env.push_back(std::make_unique<ScopedEnv>(name, value));
    };
    set("HOME", home());
    set("XDG_CONFIG_HOME", m_root.file("home/.config"));
    set("XDG_DATA_HOME", m_root.file("home/.local/share"));
    set("XDG_CACHE_HOME", m_root.file("home/.cache"));
    set("TMPDIR", temporary());
    set("APPDATA", m_root.file("AppData/Roaming"));
    set("LOCALAPPDATA", m_root.file("AppData/Local"));
    set("USERPROFILE", home());
#ifdef _WIN32
    set("TMP", temporary());
    set("TEMP", temporary());
    // Only ever in this process's own registry, which the program started
    // from here takes for its own too.
    usePrivateCurrentUser();
    set("KESTRUN_TEST_CURRENT_USER", privateCurrentUserName());
    for (const ShellFolder& folder : kShellFolders) {
        const std::string path = backslashed(m_root.file(folder.isolated));
        // The earlier value is recorded before the write, so the destructor can put it back.
        m_shellFolders.emplace_back(folder.value, readShellFolder(folder.value));
        if (!writeShellFolder(folder.value, path))
            stop(std::string("cannot set the shell folder ") + folder.value);
        const std::string reported = knownFolder(*folder.id);
        // The comparison ignores case (TRUE), since Windows paths do.
        if (CompareStringOrdinal(wide(reported).c_str(), -1, wide(path).c_str(), -1, TRUE) != CSTR_EQUAL)
            stop(std::string("the shell still reports ") + reported + " for " + folder.value);
    }
#endif
}

#ifdef _WIN32
// The constructor already recorded the original value, so the destructor still restores it.
void IsolatedFolders::setShellLocalFolder(const std::string& path)
{
    if (!writeShellFolder("Local AppData", backslashed(path)))
        stop("cannot set the shell folder Local AppData");
}
#endif

IsolatedFolders::~IsolatedFolders()
{
#ifdef _WIN32
    // Failed restores are ignored here, since a destructor has no way to report them.
    for (const auto& [value, previous] : m_shellFolders)
        writeShellFolder(value.c_str(), previous);
#endif
}

// Matches the variable set for this platform in the constructor: APPDATA on Windows,
// XDG_CONFIG_HOME elsewhere.
std::string IsolatedFolders::roaming() const
{
#ifdef _WIN32
    return m_root.file("AppData/Roaming");
#else
    return m_root.file("home/.config");
#endif
}

std::string IsolatedFolders::local() const
{
#ifdef _WIN32
    return m_root.file("AppData/Local");
#else
    return m_root.file("home/.local/share");
#endif
}

} // namespace kestrun::test
