#include "platform/file_lock.h"
#include "platform/win_text.h"

#include <windows.h>

namespace kestrun {
namespace {

// Shared for reading and writing so that every holder can open it, but not
// for deletion: nobody can remove the file that others lock.
HANDLE openLockFile(const std::wstring& path, DWORD access)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

} // namespace

FileLock::Outcome FileLock::tryLock(const std::string& path)
{
    release();
    const std::wstring name = wide(path);
    HANDLE file = openLockFile(name, GENERIC_READ | GENERIC_WRITE);
    // Another user of a shared folder may only read the file; the lock needs no more.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = openLockFile(name, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE)
        return Outcome::Unavailable;
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(file, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(file);
        return Outcome::Unavailable;
    }
    OVERLAPPED at {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Outcome::HeldElsewhere
                                                                           : Outcome::Unavailable;
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    return Outcome::Locked;
}

// Closing the handle lets go of its lock.
void FileLock::release()
{
    if (m_handle == kNone)
        return;
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}

} // namespace kestrun
