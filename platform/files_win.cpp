/*
 * Implements the files.h helpers on Windows with the wide-character Win32 calls, widening each
 * UTF-8 path with wide first. The removal helpers take a not-found answer as already removed, so
 * repeating a cleanup does not fail. Folder creation builds missing parents from the top down.
 * Tree removal walks real folders depth first but deletes links and junctions as themselves. Moves
 * never replace their target, and moveOutcomeOf turns their Win32 error into a MoveOutcome.
 */
#include "platform/files.h"
#include "platform/move_outcome_win.h"
#include "platform/win_text.h"

#include <algorithm>
#include <cerrno>
#include <windows.h>

namespace kestrun {
namespace {

// False also when the attributes cannot be read, so a missing or inaccessible path never counts as
// a folder.
bool isDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isGone(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// MinGW's remove_all treats a junction or a link to a folder as a folder and
// empties what it points to; a reparse point is removed here as itself.
bool removeTree(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return isGone(GetLastError());
    // DeleteFileW fails on a read-only file, so the flag is dropped first; if dropping it fails,
    // the delete below reports the failure.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A junction or directory link carries both flags and skips the descent, so RemoveDirectoryW
    // below removes the link and leaves its target alone.
    if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        bool removed = true;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            return false;
        do {
            const std::wstring_view name(entry.cFileName);
            // Skips . and ..; the recursive call comes before && so an earlier failure never
            // short-circuits it: every child is tried, and any failure is remembered.
            if (name != L"." && name != L"..")
                removed = removeTree(path + L"\\" + entry.cFileName) && removed;
        } while (FindNextFileW(search, &entry));
        // Read before FindClose so the code still belongs to FindNextFileW; anything but
        // ERROR_NO_MORE_FILES means the listing stopped early and the folder may not be empty.
        const DWORD code = GetLastError();
        FindClose(search);
        if (!removed || code != ERROR_NO_MORE_FILES)
            return false;
    }
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str()))
        return true;
    return isGone(GetLastError());
}

} // namespace

std::string temporaryDirectory()
{
    wchar_t buffer[261] = {};
    // GetTempPathW returns the length without the terminator, 0 on failure, or the size it needs
    // when 261 characters are too few, which the check turns into an empty result.
    const DWORD length = GetTempPathW(261, buffer);
    if (length == 0 || length > 261)
        return {};
    std::string path = narrow(std::wstring_view(buffer, length));
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    return path;
}

std::string makeInstallDirectory(const std::string& name, std::string* error)
{
    if (error)
        error->clear();
    const std::string base = joinPath(temporaryDirectory(), "Kestrun-install");
    const std::string folder = joinPath(base, name);
    // The shared parent is created before the named folder; if either step fails the result is
    // empty and the message names the inner folder.
    if (!createPrivateDirectory(base) || !createPrivateDirectory(folder)) {
        if (error)
            *error = "Не удалось создать рабочую папку установки: " + folder;
        return {};
    }
    return folder;
}

bool createPrivateDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    const std::wstring widePath = wide(path);
    // Parents are created only when the target is not already a folder. For C:\a\b the slash at
    // index 4 gives C:\a, whose slash at index 2 after a drive letter ends the climb; C:\a and
    // then C:\a\b are created.
    if (!isDirectory(widePath)) {
        const std::size_t slash = path.find_last_of("/\\");
        const bool driveRoot = slash == 2 && path[1] == ':';
        if (slash != std::string::npos && slash > 0 && !driveRoot) {
            const std::string parent = path.substr(0, slash);
            if (!parent.empty() && !isDirectory(wide(parent)) && !createPrivateDirectory(parent))
                return false;
        }
    }
    if (CreateDirectoryW(widePath.c_str(), nullptr))
        return true;
    // "Already exists" also answers for a file of that name, which is no folder.
    return GetLastError() == ERROR_ALREADY_EXISTS && isDirectory(widePath);
}

bool fileExists(const std::string& path)
{
    return !path.empty() && GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool removeFile(const std::string& path)
{
    if (path.empty())
        return false;
    return DeleteFileW(wide(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool removeDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    if (RemoveDirectoryW(wide(path).c_str()))
        return true;
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool writeFileFlushed(const std::string& path, const std::string& bytes, std::error_code* error)
{
    // Stores the Win32 code when error is given and always yields false, so each failure path is a
    // single return.
    const auto failed = [error](DWORD code) {
        if (error)
            *error = std::error_code(static_cast<int>(code), std::system_category());
        return false;
    };
    const std::wstring name = wide(path);
    if (name.empty())
        return failed(ERROR_INVALID_NAME);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    DWORD code = ERROR_SUCCESS;
    for (std::size_t written = 0; code == ERROR_SUCCESS && written < bytes.size();) {
        // WriteFile takes a DWORD length, so the data goes in blocks of at most 1 MiB: 3.5 MiB is
        // written as 1, 1, 1 and 0.5 MiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
        DWORD got = 0;
        // A write that succeeds but moves no bytes becomes ERROR_WRITE_FAULT, which ends the loop
        // instead of spinning.
        if (!WriteFile(file, bytes.data() + written, chunk, &got, nullptr))
            code = GetLastError();
        else if (got == 0)
            code = ERROR_WRITE_FAULT;
        written += got;
    }
    // The flush runs only after every byte was written; the handle is closed on every path, and
    // the first error found is the one kept.
    if (code == ERROR_SUCCESS && !FlushFileBuffers(file))
        code = GetLastError();
    if (!CloseHandle(file) && code == ERROR_SUCCESS)
        code = GetLastError();
    return code == ERROR_SUCCESS || failed(code);
}

// The C runtime under std::filesystem reports errno values, the system its own codes.
bool isOutOfSpace(const std::error_code& error)
{
    if (error.category() == std::generic_category())
        return error.value() == ENOSPC;
    return error.category() == std::system_category()
        && (error.value() == ERROR_DISK_FULL || error.value() == ERROR_HANDLE_DISK_FULL);
}

bool flushDirectory(const std::string&)
{
    return true;
}

EntryKind entryKind(const std::string& path)
{
    const std::wstring name = wide(path);
    const DWORD attributes = name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return isGone(GetLastError()) ? EntryKind::Missing : EntryKind::Unreadable;
    // Tested before the folder flag, so a junction or directory link is a Link, not a Folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return EntryKind::Special;
    HANDLE file
        = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return EntryKind::Unreadable;
    BY_HANDLE_FILE_INFORMATION information {};
    const bool read = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    if (!read)
        return EntryKind::Unreadable;
    // A file with more than one hard link is reported as a Link.
    return information.nNumberOfLinks > 1 ? EntryKind::Link : EntryKind::File;
}

bool removeDirectoryTree(const std::string& path)
{
    if (path.size() <= 3)
        return false;
    std::wstring target = wide(path);
    if (target.empty())
        return false;
    while (target.size() > 3 && (target.back() == L'\\' || target.back() == L'/'))
        target.pop_back();
    return removeTree(target);
}

MoveOutcome moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Flags 0: an existing target makes the move fail instead of being replaced, and a move to
    // another volume fails rather than being copied.
    if (MoveFileExW(from.c_str(), to.c_str(), 0))
        return MoveOutcome::Moved;
    return moveOutcomeOf(GetLastError());
}

MoveOutcome setAside(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return moveWithoutReplacing(from, to);
}

} // namespace kestrun
