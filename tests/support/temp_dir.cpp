/*
 * Makes a folder with a random name under the system's temporary folder and deletes its whole tree
 * when the TempDir goes; the free functions read and write files as raw bytes and collect a tree
 * of files, all through nativePath.
 */
#include "tests/support/temp_dir.h"

#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kestrun::test {

TempDir::TempDir()
{
    std::random_device entropy;
    std::mt19937_64 random(entropy());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // create_directory gives false when the name is taken, so each clash draws a new random name;
    // after 100 clashes the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        // The 64-bit random value is written in hex, so the name is "kestrun-test-" and up to 16
        // hex digits.
        name << "kestrun-test-" << std::hex << random();
        const std::filesystem::path candidate = base / name.str();
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code error;
    // The error_code form reports failure instead of throwing, so a folder that cannot be removed
    // stays behind without a word.
    std::filesystem::remove_all(nativePath(m_path), error);
}

std::string TempDir::file(const std::string& name) const { return joinPath(m_path, name); }

std::string readFileBytes(const std::string& path)
{
    std::ifstream file(nativePath(path), std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened gives an empty string.
    content << file.rdbuf();
    return content.str();
}

bool writeFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream file(nativePath(path), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // False when the file could not be opened or not every byte was written.
    return static_cast<bool>(file);
}

std::map<std::string, std::string> readTree(const std::string& root)
{
    std::map<std::string, std::string> tree;
    std::error_code error;
    // UTF-8 paths through nativePath: a narrow path on Windows is in the
    // ANSI code page.
    const std::filesystem::path base = nativePath(root);
    // The walk stops at the first error and returns what it has gathered; a missing root gives an
    // empty map.
    for (std::filesystem::recursive_directory_iterator entry(base, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->is_regular_file())
            continue;
        std::string relative = pathText(entry->path().lexically_relative(base));
        // A Windows relative path such as "sub\a.txt" becomes "sub/a.txt".
        std::replace(relative.begin(), relative.end(), '\\', '/');
        tree[relative] = readFileBytes(pathText(entry->path()));
    }
    return tree;
}

} // namespace kestrun::test
