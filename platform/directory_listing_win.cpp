/*
 * Lists a folder with one FindFirstFileW search on the folder joined with the pattern, turning
 * each name back into UTF-8 and each size and write time into 64-bit numbers.
 */
#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/win_text.h"

#include <windows.h>

namespace kestrun {
namespace {

// FILETIME counts 100 ns ticks since 1601-01-01.
std::int64_t unixSeconds(const FILETIME& time)
{
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // 11644473600 is the seconds from 1601 to 1970: ticks of 116444736000000000 give 0, the Unix
    // epoch; the division drops fractions of a second.
    return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

} // namespace

std::vector<DirectoryItem> listDirectory(const std::string& folder, const std::string& pattern)
{
    std::vector<DirectoryItem> items;
    WIN32_FIND_DATAW data {};
    const HANDLE search = FindFirstFileW(wide(joinPath(folder, pattern)).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return items;
    do {
        const std::wstring_view name(data.cFileName);
        // Inside do-while, continue jumps to the condition, so FindNextFileW still runs.
        if (name == L"." || name == L"..")
            continue;
        const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        items.push_back({ narrow(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
            static_cast<std::int64_t>(size), unixSeconds(data.ftLastWriteTime) });
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return items;
}

} // namespace kestrun
