/*
 * Windows side of the locator: reads the program's folder from its module file name in UTF-8, and
 * tests a path's attributes.
 */
#include "platform/tool_locator.h"
#include "platform/win_text.h"

#include <windows.h>

namespace kestrun {

std::string programDirectory()
{
    return detail::programDirectory(260);
}

std::string detail::programDirectory(std::size_t initialBuffer)
{
    std::wstring buffer(initialBuffer == 0 ? 1 : initialBuffer, L'\0');
    DWORD length = 0;
    for (;;) {
        // The count excludes the terminator; from 260 the buffer doubles until it is at least
        // 65536 characters, the last growth going from 33280 to 66560.
        length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A full buffer means the path was cut; long paths are allowed, so grow.
        if (length == buffer.size() && GetLastError() == ERROR_INSUFFICIENT_BUFFER && buffer.size() < 32768 * 2) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    if (length == 0)
        return {};
    const std::string path = narrow(std::wstring_view(buffer.data(), length));
    // Either separator may end the folder, which is returned without it.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isToolFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace kestrun
