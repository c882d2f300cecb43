#pragma once

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrun::test {

// Points every per-user folder the program reads (home, XDG folders,
// APPDATA, LOCALAPPDATA, USERPROFILE, the temporary folder, and on Windows
// the shell's roaming, local and download folders that Qt reports) into a
// private temporary tree, so that no test touches the user's real folders.
// On Windows the shell's folders live in a private HKEY_CURRENT_USER, which
// the program started by a test shares (KESTRUN_TEST_CURRENT_USER).
class IsolatedFolders {
public:
    IsolatedFolders();
    ~IsolatedFolders();
    IsolatedFolders(const IsolatedFolders&) = delete;
    IsolatedFolders& operator=(const IsolatedFolders&) = delete;

    const std::string& root() const { return m_root.path(); }
    std::string home() const { return m_root.file("home"); }
    // Where the program keeps its settings (%APPDATA% or $XDG_CONFIG_HOME).
    std::string roaming() const;
    // %LOCALAPPDATA% or $XDG_DATA_HOME.
    std::string local() const;
    std::string temporary() const { return m_root.file("tmp"); }
#ifdef _WIN32
    // Points the shell's local data folder (Qt's local application data)
    // elsewhere until these folders go.
    void setShellLocalFolder(const std::string& path);
#endif

private:
    TempDir m_root;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    // The shell folders' previous registry values (none: there was none).
    std::vector<std::pair<std::string, std::optional<std::string>>> m_shellFolders;
};

} // namespace kestrun::test
