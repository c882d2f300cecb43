/*
 * Converts UTF-8 path text to and from std::filesystem paths, through wide text on Windows, and
 * joins and normalises paths.
 */
#include "platform/files.h"

#include "platform/system_paths.h"

#ifdef _WIN32
#include "platform/win_text.h"
#endif

namespace kestrun {

std::string joinPath(const std::string& base, const std::string& name)
{
    if (base.empty())
        return name;
    if (isPathSeparator(base.back()))
        return base + name;
    return base + kPathSeparator + name;
}

std::filesystem::path nativePath(const std::string& path)
{
#ifdef _WIN32
    return std::filesystem::path(wide(path));
#else
    return std::filesystem::path(path);
#endif
}

std::string pathText(const std::filesystem::path& path)
{
#ifdef _WIN32
    return narrow(path.native());
#else
    return path.native();
#endif
}

std::filesystem::path normalFolder(const std::filesystem::path& folder)
{
    std::filesystem::path normal = folder.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty filename, so "a/b/" is cut to "a/b";
    // a bare root like "/" has no relative path and stays as it is.
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal;
}

} // namespace kestrun
