#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// Paths are UTF-8 everywhere in the core; these helpers never throw and
// report failure as false or an empty string.
namespace kestrun {

// base + separator + name; an empty base gives name, a base that already
// ends in a separator gets name appended directly. Nothing is normalised.
std::string joinPath(const std::string& base, const std::string& name);

// A path object that reaches names outside the system code page.
std::filesystem::path nativePath(const std::string& path);
// The UTF-8 text of a path object; the inverse of nativePath().
std::string pathText(const std::filesystem::path& path);
// The folder in one spelling: normalised, without a trailing separator
// except at a root, so that two spellings of one folder compare equal.
std::filesystem::path normalFolder(const std::filesystem::path& folder);

// The user's temporary folder without a trailing separator, or empty.
std::string temporaryDirectory();

// <temp>/Kestrun-install/<name>, created owner-only. On a shared /tmp an
// existing Kestrun-install that is not ours, not a folder or a link is
// refused. Returns the folder or empty, with a Russian reason in *error.
std::string makeInstallDirectory(const std::string& name, std::string* error = nullptr);

// Creates the folder and its missing parents (owner-only on Linux). True
// when a folder stands at the path afterwards; a file there gives false.
bool createPrivateDirectory(const std::string& path);

bool fileExists(const std::string& path);
// True when the file is gone, also when it never existed; a missing folder
// on the way gives false.
bool removeFile(const std::string& path);
// True when the empty folder is gone or was never there.
bool removeDirectory(const std::string& path);
// Removes the path and everything below it without following links.
// Paths of 3 bytes or fewer (a drive root) are refused.
bool removeDirectoryTree(const std::string& path);

// Writes bytes to a new or truncated file and waits until the system has
// them on the disk (fsync, FlushFileBuffers). False when any step fails, with
// the system's reason in *error when asked.
bool writeFileFlushed(const std::string& path, const std::string& bytes, std::error_code* error = nullptr);

// Whether a failed file-system call found its volume full or the user's
// quota spent: no retry helps until room is made.
bool isOutOfSpace(const std::error_code& error);
// Waits until the entries of a folder (names created, moved or removed in
// it) are on the disk; a no-op on Windows, where NTFS logs them in order.
bool flushDirectory(const std::string& path);

enum class EntryKind {
    Missing,
    File, // a regular file with one name
    Folder,
    Link, // a symbolic link, a junction or other reparse point, or a file with more than one name
    Special, // a device, a pipe, a socket
    Unreadable,
};
// What stands at the path, without following a link.
EntryKind entryKind(const std::string& path);

enum class MoveOutcome {
    Moved,
    TargetExists,
    SourceMissing, // also a missing folder on the way to the target
    Refused, // held open, access denied, and the like: worth another try
    NoRoom, // the volume is full: no retry helps until room is made
};

// One rename on the same volume that never replaces an existing target and
// never falls back to a copy (MoveFileExW without flags on Windows).
MoveOutcome moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The first half of replacing a file: it is kept under the new name `to`
// (never replacing one) before another file takes its place (HeldFile). On
// POSIX `to` becomes a second name and the file stays in its place, which
// is never empty then; a file system without second names, or without room
// for one more, moves it. Windows cannot replace a running program, so there
// the file moves.
MoveOutcome setAside(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace kestrun
