#pragma once

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrun::test {

// Points every per-user folder the program reads (home, XDG folders,
// APPDATA, LOCALAPPDATA, USERPROFILE, the temporary folder) into a private
// temporary tree, so that no test touches the user's real folders.
class IsolatedFolders {
public:
    IsolatedFolders();

    const std::string& root() const { return m_root.path(); }
    std::string home() const { return m_root.file("home"); }
    // Where the program keeps its settings (%APPDATA% or $XDG_CONFIG_HOME).
    std::string roaming() const;
    // %LOCALAPPDATA% or $XDG_DATA_HOME.
    std::string local() const;
    std::string temporary() const { return m_root.file("tmp"); }

private:
    TempDir m_root;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

} // namespace kestrun::test
