#include "platform/read_lock.h"

#include <fcntl.h>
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

void ReadLock::release()
{
    if (m_handle != kNone)
        ::close(static_cast<int>(m_handle));
    m_handle = kNone;
}

} // namespace kestrun
