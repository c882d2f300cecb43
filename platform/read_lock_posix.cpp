#include "platform/read_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun {

bool ReadLock::acquire(const std::string& path)
{
    release();
    // Only keeps the file open: POSIX cannot forbid other writers, and
    // advisory locks bind only those who ask for them.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    m_handle = fd;
    return true;
}

std::optional<std::int64_t> ReadLock::acquireRegularFile(const std::string& path)
{
    release();
    // O_NONBLOCK: a FIFO planted at the path must not hold the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    m_handle = fd;
    return static_cast<std::int64_t>(info.st_size);
}

void ReadLock::release()
{
    if (m_handle != kNone)
        ::close(static_cast<int>(m_handle));
    m_handle = kNone;
}

} // namespace kestrun
