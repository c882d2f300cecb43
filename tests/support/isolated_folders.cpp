#include "tests/support/isolated_folders.h"

#include "platform/files.h"

namespace kestrun::test {

IsolatedFolders::IsolatedFolders()
{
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
#endif
}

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
