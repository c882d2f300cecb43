/*
 * Implements ReadOnlyFile on POSIX, keeping the file descriptor in the integer handle field. open
 * admits only regular files. Reads use pread at explicit offsets, so no shared file position is
 * involved. An identity is built from stat fields: device, inode, size, and the modification and
 * status-change times in nanoseconds. close sets the handle back to -1 and the size to 0, which
 * isOpen and every other member test.
 */
#include "tools/inspector/read_only_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrun::inspector {
namespace {

std::int64_t nanoseconds(const timespec& time)
{
    // Whole seconds are scaled to nanoseconds and the nanosecond part is added: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity identityOf(const struct stat& status)
{
    FileIdentity identity;
    identity.volume = static_cast<std::uint64_t>(status.st_dev);
    identity.file = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.modified = nanoseconds(status.st_mtim);
    identity.changed = nanoseconds(status.st_ctim);
    return identity;
}

// The handle only ever holds an int descriptor or -1, so narrowing it back loses nothing.
int descriptor(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

} // namespace

ReadOnlyFile::~ReadOnlyFile()
{
    close();
}

bool ReadOnlyFile::open(const std::string& path)
{
    // Closing first means a reopen cannot leak the earlier descriptor, and the object stays closed
    // if this open fails.
    close();
    // Non-blocking, so that a named pipe in the IPA's place cannot stall the
    // open; it is refused below as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status { };
    // A negative st_size is refused so that the cast to an unsigned size below cannot wrap.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    m_handle = fd;
    m_size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool ReadOnlyFile::isOpen() const
{
    return m_handle >= 0;
}

std::int64_t ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t count)
{
    // off_t is signed, so an offset above INT64_MAX would turn negative in the cast and is refused
    // instead.
    if (!isOpen() || offset > static_cast<std::uint64_t>(INT64_MAX))
        return -1;
    std::size_t total = 0;
    // pread may return fewer bytes than asked. The loop retries on EINTR and stops at end of file,
    // so a short result means the range ran past the end: a 100-byte file read at offset 90 for 20
    // bytes gives 10.
    while (total < count) {
        const ssize_t got
            = ::pread(descriptor(m_handle), buffer + total, count - total, static_cast<off_t>(offset + total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(total);
}

std::optional<FileIdentity> ReadOnlyFile::identity() const
{
    struct stat status { };
    // fstat asks about the open descriptor, so this follows the file that was opened even after
    // another is moved to its path.
    if (!isOpen() || ::fstat(descriptor(m_handle), &status) != 0)
        return std::nullopt;
    return identityOf(status);
}

std::optional<FileIdentity> ReadOnlyFile::identityAt(const std::string& path)
{
    struct stat status { };
    // stat follows symbolic links, so this describes the file the path leads to now.
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return identityOf(status);
}

void ReadOnlyFile::close()
{
    if (isOpen())
        ::close(descriptor(m_handle));
    m_handle = -1;
    m_size = 0;
}

} // namespace kestrun::inspector
