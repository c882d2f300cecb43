/*
 * Linux side of the locator: finds the program's folder through /proc/self/exe and tells folders
 * from everything else.
 */
#include "platform/tool_locator.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrun {

std::string programDirectory()
{
    return detail::programDirectory(4096);
}

std::string detail::programDirectory(std::size_t initialBuffer)
{
    std::vector<char> buffer(initialBuffer == 0 ? 1 : initialBuffer);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0)
            return {};
        // readlink adds no terminator and cuts silently, so a result that fills the whole buffer
        // may be cut; doubling and retrying, 4096 to 8192, settles it.
        if (static_cast<std::size_t>(length) == buffer.size()) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        const std::string path(buffer.data(), static_cast<std::size_t>(length));
        const std::size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
}

bool isToolFile(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

} // namespace kestrun
