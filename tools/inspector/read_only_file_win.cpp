/*
 * Implements ReadOnlyFile on Windows, keeping the HANDLE in the integer handle field. open admits
 * only disk files that are not folders, and holds them with read sharing only. Reads give each
 * offset through an OVERLAPPED structure. An identity combines the volume serial number, the file
 * index and size from GetFileInformationByHandle with LastWriteTime and ChangeTime, in 100-ns
 * ticks, from FILE_BASIC_INFO.
 */
#include "platform/win_text.h"
#include "tools/inspector/read_only_file.h"

#include <algorithm>
#include <windows.h>

namespace kestrun::inspector {
namespace {

HANDLE toHandle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

std::int64_t ticks(const LARGE_INTEGER& time)
{
    return time.QuadPart;
}

std::optional<FileIdentity> identityOf(HANDLE handle)
{
    // Two queries are needed, because the first lacks a change time. If either fails, no identity
    // is returned rather than a partial one.
    BY_HANDLE_FILE_INFORMATION info {};
    FILE_BASIC_INFO basic {};
    if (!GetFileInformationByHandle(handle, &info)
        || !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    FileIdentity identity;
    identity.volume = info.dwVolumeSerialNumber;
    // The index and the size each arrive as two 32-bit halves: a high half of 1 and a low half of
    // 2 give 0x100000002.
    identity.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modified = ticks(basic.LastWriteTime);
    identity.changed = ticks(basic.ChangeTime);
    return identity;
}

// Read access shared with readers only: the program holds the IPA the same
// way, and a writer that still has it open makes the check fail rather than
// read a file in motion.
HANDLE openForReading(const std::string& path, DWORD flags)
{
    return CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
}

} // namespace

ReadOnlyFile::~ReadOnlyFile()
{
    close();
}

bool ReadOnlyFile::open(const std::string& path)
{
    close();
    // FILE_FLAG_SEQUENTIAL_SCAN hints that the file is read front to back.
    const HANDLE handle = openForReading(path, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER size {};
    // FILE_TYPE_DISK excludes pipes, character devices and other handle types, and the directory
    // attribute excludes folders. Any failed query closes the handle, so nothing stays open on
    // false.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(handle, &size)
        || size.QuadPart < 0) {
        CloseHandle(handle);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_size = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool ReadOnlyFile::isOpen() const
{
    // INVALID_HANDLE_VALUE is -1 as an integer, and close restores that value, so this one
    // comparison covers both never-opened and closed.
    return m_handle != -1;
}

std::int64_t ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t count)
{
    if (!isOpen())
        return -1;
    std::size_t total = 0;
    while (total < count) {
        // The position is given in the OVERLAPPED structure on each call, split into low and high
        // 32 bits, so the read does not depend on the handle's current file pointer.
        const std::uint64_t position = offset + total;
        OVERLAPPED at {};
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // ReadFile takes a DWORD count, so each call is capped at 2^30 bytes. A 3 GiB request
        // therefore takes three turns of the loop.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - total, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(toHandle(m_handle), buffer + total, want, &got, &at)) {
            // Reading at or past the end reports ERROR_HANDLE_EOF. The bytes gathered so far are
            // returned, matching the short count the POSIX version gives.
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (got == 0)
            break;
        total += got;
    }
    return static_cast<std::int64_t>(total);
}

std::optional<FileIdentity> ReadOnlyFile::identity() const
{
    if (!isOpen())
        return std::nullopt;
    return identityOf(toHandle(m_handle));
}

std::optional<FileIdentity> ReadOnlyFile::identityAt(const std::string& path)
{
    // No access rights asked: this only reads attributes, so it works while
    // the file is held open, also by ourselves.
    const HANDLE handle = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    // The handle is closed whether or not the query succeeded, and only after the identity has
    // been read from it.
    std::optional<FileIdentity> identity = identityOf(handle);
    CloseHandle(handle);
    return identity;
}

void ReadOnlyFile::close()
{
    if (isOpen())
        CloseHandle(toHandle(m_handle));
    m_handle = -1;
    m_size = 0;
}

} // namespace kestrun::inspector
