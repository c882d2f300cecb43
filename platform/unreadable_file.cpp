/*
 * Renames an unusable file to a time-stamped name beside it; localStamp makes the stamp and
 * freeName picks the first suffix whose place is free.
 */
#include "platform/unreadable_file.h"

#include "platform/files.h"

#include <filesystem>
#include <system_error>

namespace kestrun {
namespace {

constexpr int kLastSuffix = 99;

std::string localStamp(std::time_t now)
{
    std::tm local {};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0)
        return {};
#else
    if (localtime_r(&now, &local) == nullptr)
        return {};
#endif
    char stamp[32] = {};
    // strftime gives 0 when the text does not fit, which leaves the stamp empty.
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string(stamp, length);
}

// The first free name; one whose state cannot be read ends the search too.
std::string freeName(const std::string& base)
{
    // Tries the bare base, then -2 through -98; past those, -99 is returned without a check.
    for (int suffix = 1; suffix < kLastSuffix; ++suffix) {
        const std::string name = suffix == 1 ? base : base + "-" + std::to_string(suffix);
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(nativePath(name), error);
        // symlink_status looks at a link itself, so even a dangling link counts as taken; a status
        // error also ends the search.
        if (status.type() == std::filesystem::file_type::not_found || error)
            return name;
    }
    return base + "-" + std::to_string(kLastSuffix);
}

} // namespace

std::string moveAsideUnreadable(const std::string& path, std::time_t now)
{
    const std::string stamp = localStamp(now);
    // An empty stamp means no target name could be made, so nothing is moved.
    if (path.empty() || stamp.empty())
        return {};
    const std::string target = freeName(path + ".unreadable-" + stamp);
    std::error_code error;
    std::filesystem::rename(nativePath(path), nativePath(target), error);
    return error ? std::string() : target;
}

} // namespace kestrun
