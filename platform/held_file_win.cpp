/*
 * Implements HeldFile on Windows: hold opens the file with a DELETE handle kept in m_handle, and
 * moveTo renames through that handle with SetFileInformationByHandle and then closes it; the
 * destructor closes a handle still open.
 */
#include "platform/held_file.h"
#include "platform/move_outcome_win.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>
#include <windows.h>

namespace kestrun {

HeldFile::HeldFile(std::filesystem::path path)
    : m_path(std::move(path))
{
}

HeldFile::~HeldFile()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

MoveOutcome HeldFile::hold()
{
    // A second hold keeps the first handle.
    if (m_handle != -1)
        return MoveOutcome::Moved;
    // Shared for reading only: until the rename no other program can
    // write, rename or delete it.
    const HANDLE handle = CreateFileW(m_path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return moveOutcomeOf(GetLastError());
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    return MoveOutcome::Moved;
}

// Windows cannot replace a running program, so the old file has moved
// aside already and nothing is replaced here.
MoveOutcome HeldFile::moveTo(const std::filesystem::path& to, const std::filesystem::path&)
{
    if (const MoveOutcome held = hold(); held != MoveOutcome::Moved)
        return held;
    const std::wstring& name = to.native();
    // FILE_RENAME_INFO ends in a one-character FileName, so the buffer holds the header and the
    // whole name with its terminator, and never less than the struct itself.
    const std::size_t nameBytes = (name.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(
        std::max(sizeof(FILE_RENAME_INFO), offsetof(FILE_RENAME_INFO, FileName) + nameBytes));
    FILE_RENAME_INFO rename {};
    rename.ReplaceIfExists = FALSE;
    rename.RootDirectory = nullptr;
    // FileNameLength counts bytes without the terminator.
    rename.FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(buffer.data(), &rename, offsetof(FILE_RENAME_INFO, FileName));
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), name.c_str(), nameBytes);
    // On failure the handle stays open and held, so a later moveTo may try again.
    if (!SetFileInformationByHandle(
            reinterpret_cast<HANDLE>(m_handle), FileRenameInfo, buffer.data(), static_cast<DWORD>(buffer.size())))
        return moveOutcomeOf(GetLastError());
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
    return MoveOutcome::Moved;
}

} // namespace kestrun
