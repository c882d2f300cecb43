/*
 * Lists a folder with opendir and readdir, filtering names by fnmatch with no flags and reading
 * each item's type, size and time with lstat so links are described as themselves.
 */
#include "platform/directory_listing.h"
#include "platform/files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>

namespace kestrun {

std::vector<DirectoryItem> listDirectory(const std::string& folder, const std::string& pattern)
{
    std::vector<DirectoryItem> items;
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory)
        return items;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || ::fnmatch(pattern.c_str(), name.c_str(), 0) != 0)
            continue;
        struct stat info { };
        // An item whose lstat fails is left out rather than listed with zero values.
        if (::lstat(joinPath(folder, name).c_str(), &info) != 0)
            continue;
        items.push_back({ name, S_ISDIR(info.st_mode), static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtime) });
    }
    return items;
}

} // namespace kestrun
