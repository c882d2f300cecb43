/*
 * Implements HeldFile on POSIX, where holding only checks that the path exists and the move uses
 * rename, which replaces its target in one step when that target is another name of the file kept
 * aside.
 */
#include "platform/held_file.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace kestrun {
namespace {

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat first { };
    struct stat second { };
    // Same device and inode of a regular file: the two paths name one file, neither followed
    // through a link.
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && S_ISREG(first.st_mode)
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

HeldFile::HeldFile(std::filesystem::path path)
    : m_path(std::move(path))
{
}

HeldFile::~HeldFile() = default;

MoveOutcome HeldFile::hold()
{
    struct stat info { };
    if (::lstat(m_path.c_str(), &info) == 0)
        return MoveOutcome::Moved;
    return errno == ENOENT || errno == ENOTDIR ? MoveOutcome::SourceMissing : MoveOutcome::Refused;
}

MoveOutcome HeldFile::moveTo(const std::filesystem::path& to, const std::filesystem::path& keptAt)
{
    if (!sameFile(to, keptAt))
        return moveWithoutReplacing(m_path, to);
    if (std::rename(m_path.c_str(), to.c_str()) == 0)
        return MoveOutcome::Moved;
    if (errno == ENOSPC || errno == EDQUOT)
        return MoveOutcome::NoRoom;
    return errno == ENOENT || errno == ENOTDIR ? MoveOutcome::SourceMissing : MoveOutcome::Refused;
}

} // namespace kestrun
