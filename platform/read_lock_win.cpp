#include "platform/read_lock.h"
#include "platform/win_text.h"

#include <windows.h>

namespace kestrun {

bool ReadLock::acquire(const std::string& path)
{
    release();
    // Sharing read access only: writers, renames and deletes by anyone else
    // fail with a sharing violation until the handle is closed.
    const HANDLE handle = CreateFileW(
        wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    return true;
}

std::optional<std::int64_t> ReadLock::acquireRegularFile(const std::string& path)
{
    release();
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, which the
    // attribute test below then refuses.
    const HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information {};
    LARGE_INTEGER size {};
    if (!GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
        || !GetFileSizeEx(handle, &size)) {
        CloseHandle(handle);
        return std::nullopt;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    return static_cast<std::int64_t>(size.QuadPart);
}

void ReadLock::release()
{
    if (m_handle != kNone)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}

} // namespace kestrun
