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

void ReadLock::release()
{
    if (m_handle != kNone)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}

} // namespace kestrun
