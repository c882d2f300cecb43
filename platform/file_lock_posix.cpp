#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun {
namespace {

// Another user of a shared folder may only read the file; flock needs no more.
int openLockFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// The lock binds a file, not a name: a file removed or replaced while we
// waited is not the one others will open.
bool stillNamedBy(int fd, const std::string& path)
{
    struct stat opened { };
    struct stat named { };
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

} // namespace

FileLock::Outcome FileLock::tryLock(const std::string& path)
{
    release();
    // A name replaced between the open and the lock is opened once more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = openLockFile(path);
        if (fd < 0)
            return Outcome::Unavailable;
        struct stat info { };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return Outcome::Unavailable;
        }
        int locked = -1;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            return busy ? Outcome::HeldElsewhere : Outcome::Unavailable;
        }
        if (stillNamedBy(fd, path)) {
            m_handle = fd;
            return Outcome::Locked;
        }
        ::close(fd);
    }
    return Outcome::Unavailable;
}

void FileLock::release()
{
    if (m_handle == kNone)
        return;
    ::close(static_cast<int>(m_handle));
    m_handle = kNone;
}

} // namespace kestrun
