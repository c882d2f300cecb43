#pragma once

#include <map>
#include <string>

namespace kestrun::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() joined with a relative name.
    std::string file(const std::string& name) const;

private:
    std::string m_path;
};

std::string readFileBytes(const std::string& path);
bool writeFileBytes(const std::string& path, const std::string& bytes);
// The regular files below root and their bytes, by their path relative to
// root with "/" between components.
std::map<std::string, std::string> readTree(const std::string& root);

} // namespace kestrun::test
