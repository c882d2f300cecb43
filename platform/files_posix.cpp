/*
 * Carries out the core's file operations with POSIX calls, reading errno to choose each result.
 * makeInstallDirectory runs ensureOwnedPrivateDirectory on the shared base folder and then on the
 * named folder inside it. Each of those calls creates the folder with createPrivateDirectory, then
 * checks with lstat that a real folder owned by the effective user stands there. writeFileFlushed
 * syncs the file and then its parent folder through flushDirectory. setAside falls back to
 * moveWithoutReplacing when a second name cannot be made.
 */
#include "platform/files.h"
#include "platform/system_paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kestrun {
namespace {

// stat follows links, so a link to a folder counts as a folder here.
bool isDirectory(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The shared /tmp lets anyone plant a folder or a link under our name
// before we create it, so an existing one must be a real folder of ours.
bool ensureOwnedPrivateDirectory(const std::string& path, std::string* error)
{
    if (!createPrivateDirectory(path)) {
        struct stat info { };
        const bool exists = ::lstat(path.c_str(), &info) == 0;
        if (exists && S_ISLNK(info.st_mode))
            *error = "Рабочая папка установки — символическая ссылка, а не папка: " + path;
        else if (exists && !S_ISDIR(info.st_mode))
            *error = "Рабочая папка установки — не папка, а ссылка или файл: " + path;
        else
            *error = "Не удалось создать рабочую папку установки: " + path;
        return false;
    }
    // createPrivateDirectory passes a link to a folder, since isDirectory follows links; lstat
    // sees the link itself and refuses it.
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = "Рабочая папка установки — не папка, а ссылка или файл: " + path;
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        *error = "Рабочая папка установки принадлежит другому пользователю: " + path;
        return false;
    }
    // Only group or other bits lead to chmod: an existing folder at 0755 becomes 0700, and one at
    // 0700 is left alone.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        *error = "Не удалось закрыть рабочую папку установки от других пользователей: " + path;
        return false;
    }
    return true;
}

} // namespace

std::string temporaryDirectory()
{
    std::string path = environmentVariable("TMPDIR");
    if (path.empty())
        path = "/tmp";
    // Trailing slashes go: "/tmp/" gives "/tmp", and "/" gives empty, which makeInstallDirectory
    // reports as no temporary folder.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

std::string makeInstallDirectory(const std::string& name, std::string* error)
{
    std::string ignored;
    std::string& reason = error ? *error : ignored;
    reason.clear();
    const std::string temporary = temporaryDirectory();
    if (temporary.empty()) {
        reason = "Не найдена папка временных файлов.";
        return {};
    }
    const std::string base = joinPath(temporary, "Kestrun-install");
    if (!ensureOwnedPrivateDirectory(base, &reason))
        return {};
    const std::string folder = joinPath(base, name);
    if (!ensureOwnedPrivateDirectory(folder, &reason))
        return {};
    return folder;
}

bool createPrivateDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    // Missing parents are made first by recursion, from the top down, and slash > 0 stops at the
    // root. For "/a/b/c" with only "/a" present, "/a/b" is made, then "/a/b/c".
    if (!isDirectory(path)) {
        const std::size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            const std::string parent = path.substr(0, slash);
            if (!isDirectory(parent) && !createPrivateDirectory(parent))
                return false;
        }
    }
    // mkdir runs even when a folder already exists; EEXIST counts as success only when a folder
    // stands there, so a file at the path gives false.
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    return errno == EEXIST && isDirectory(path);
}

bool fileExists(const std::string& path)
{
    struct stat info { };
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

bool removeFile(const std::string& path)
{
    if (path.empty())
        return false;
    // unlink answers ENOENT both for a missing file and a missing folder on
    // the way; only the first counts as removed.
    if (::unlink(path.c_str()) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    const std::size_t slash = path.find_last_of('/');
    // With no slash, or only the root before the name, the folder is the current one or the root
    // and counts as present.
    return slash == std::string::npos || slash == 0 || isDirectory(path.substr(0, slash));
}

bool removeDirectory(const std::string& path)
{
    if (path.empty())
        return false;
    return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
}

bool writeFileFlushed(const std::string& path, const std::string& bytes, std::error_code* error)
{
    const auto failed = [error] {
        if (error)
            *error = std::error_code(errno, std::generic_category());
        return false;
    };
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return failed();
    // write may store fewer bytes than asked, so the loop resumes at the count written; a zero
    // return is given EIO so that no stale errno is reported.
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t got = ::write(file, bytes.data() + written, bytes.size() - written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO;
            // failed() records errno before close can change it.
            failed();
            ::close(file);
            return false;
        }
        written += static_cast<std::size_t>(got);
    }
    if (::fsync(file) != 0) {
        failed();
        ::close(file);
        return false;
    }
    if (::close(file) != 0)
        return failed();
    // The new name must last as well as the bytes.
    const std::size_t slash = path.find_last_of('/');
    // The parent folder: "x" gives ".", "/x" gives "/", and "/a/x" gives "/a".
    if (!flushDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash)))
        return failed();
    return true;
}

bool isOutOfSpace(const std::error_code& error)
{
    // ENOSPC and EDQUOT are errno numbers, so only codes of the generic or system category, which
    // carry errno values on POSIX, are compared.
    const bool posix = error.category() == std::generic_category() || error.category() == std::system_category();
    return posix && (error.value() == ENOSPC || error.value() == EDQUOT);
}

bool flushDirectory(const std::string& path)
{
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool ok = ::fsync(folder) == 0;
    return ::close(folder) == 0 && ok;
}

EntryKind entryKind(const std::string& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Unreadable;
    if (S_ISLNK(info.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(info.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(info.st_mode))
        return info.st_nlink > 1 ? EntryKind::Link : EntryKind::File;
    return EntryKind::Special;
}

bool removeDirectoryTree(const std::string& path)
{
    // The length is in bytes, so "/", "/ab" and "C:\" are all refused.
    if (path.size() <= 3)
        return false;
    // remove_all here removes a symbolic link itself, never what it names.
    std::error_code error;
    std::filesystem::remove_all(nativePath(path), error);
    return !error;
}

MoveOutcome moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return MoveOutcome::Moved;
    int error = errno;
    // A file system without the no-replace rename: a hard link refuses an
    // existing target just the same, for files.
    if (error == EINVAL || error == ENOSYS) {
        // Between link and unlink the file has both names; if the unlink fails, the new name is
        // removed again and the unlink's errno decides the outcome.
        if (::link(from.c_str(), to.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0)
                return MoveOutcome::Moved;
            error = errno;
            ::unlink(to.c_str());
        } else {
            error = errno;
        }
    }
    switch (error) {
    case EEXIST:
    case ENOTEMPTY:
        return MoveOutcome::TargetExists;
    case ENOENT:
    case ENOTDIR:
        return MoveOutcome::SourceMissing;
    case ENOSPC:
    case EDQUOT:
        return MoveOutcome::NoRoom;
    default:
        return MoveOutcome::Refused;
    }
}

MoveOutcome setAside(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::link(from.c_str(), to.c_str()) == 0)
        return MoveOutcome::Moved;
    switch (errno) {
    case EEXIST:
        return MoveOutcome::TargetExists;
    case ENOENT:
    case ENOTDIR:
        return MoveOutcome::SourceMissing;
    // A second name may need room a rename does not (tmpfs counts names).
    case ENOSPC:
    case EDQUOT:
    case EPERM:
    case EMLINK:
    case EOPNOTSUPP:
    case EXDEV:
        // These errors mean a second name cannot be made here, for example EMLINK at the link
        // limit, so the file is moved instead and from is left empty.
        return moveWithoutReplacing(from, to);
    default:
        return MoveOutcome::Refused;
    }
}

} // namespace kestrun
