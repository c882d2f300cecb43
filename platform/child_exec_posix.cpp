/*
 * Fork-and-exec helpers for both sides: the parent makes a close-on-exec pipe kept off descriptors
 * 0 to 2, the child moves descriptors and reports a failed exec as an int errno over that pipe,
 * and the parent reads the status, where an empty pipe means the exec succeeded, then waits for
 * the exit code.
 */
#include "platform/child_exec_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>

namespace kestrun::detail {
namespace {

// The same file moved to a number above 2.
bool liftAboveStdio(FileDescriptor& fd)
{
    if (fd.get() > 2)
        return true;
    // F_DUPFD_CLOEXEC picks the lowest free number from 3 up and keeps close-on-exec on the copy.
    const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (lifted < 0)
        return false;
    fd.reset(lifted);
    return true;
}

} // namespace

bool makeChildPipe(FileDescriptor& readEnd, FileDescriptor& writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return liftAboveStdio(readEnd) && liftAboveStdio(writeEnd);
}

std::vector<char*> execArray(std::vector<std::string>& strings)
{
    std::vector<char*> array;
    array.reserve(strings.size() + 1);
    for (std::string& text : strings)
        array.push_back(text.data());
    array.push_back(nullptr);
    return array;
}

void closeOtherDescriptors(int keep) noexcept
{
    // Two ranges skip keep: 3 to keep-1, which is empty when keep is 3, then keep+1 upward.
    if (keep > 3)
        ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
    ::close_range(static_cast<unsigned>(keep) + 1, ~0u, 0);
}

bool moveForChild(int fd, int target) noexcept
{
    return ::dup2(fd, target) == target;
}

void failChild(int statusFd, int code) noexcept
{
    while (::write(statusFd, &code, sizeof code) < 0 && errno == EINTR) { }
    ::_exit(127);
}

int readExecStatus(int statusFd)
{
    int code = 0;
    ssize_t got = 0;
    do
        got = ::read(statusFd, &code, sizeof code);
    while (got < 0 && errno == EINTR);
    // A short read, including the 0 bytes of a pipe closed by a successful exec, counts as 0.
    return got == static_cast<ssize_t>(sizeof code) ? code : 0;
}

int waitForExitCode(pid_t pid)
{
    int status = 0;
    pid_t waited = 0;
    do
        waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace kestrun::detail
