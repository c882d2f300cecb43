#include "platform/file_descriptor.h"
#include "platform/process_killer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

// There is no taskkill on Linux: the processes are found through /proc and
// ended with SIGKILL, as taskkill /F ends them without asking.
namespace kestrun {
namespace {

using Clock = std::chrono::steady_clock;

// The file name of a process's executable; empty for a process that is gone,
// a zombie, or one this user may not look at.
std::string executableNameOf(const std::string& procEntry)
{
    std::string target(4096, '\0');
    const ssize_t length = ::readlink((procEntry + "/exe").c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(length));
    // A tool whose file was replaced or removed while it ran still counts.
    constexpr std::string_view deleted = " (deleted)";
    if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    const std::size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

bool belongsToThisUser(const std::string& procEntry)
{
    struct stat info { };
    return ::stat(procEntry.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

bool isGoneOrZombie(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int signalPidfd(int pidfd)
{
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
#else
    (void)pidfd;
    errno = ENOSYS;
    return -1;
#endif
}

// One process being ended. With a pidfd the process cannot be mistaken for
// a later one that reuses its id; without one (old kernels, filters) the id
// is all there is.
struct Target {
    pid_t pid = 0;
    FileDescriptor pidfd;
};

bool hasEnded(const Target& target)
{
    if (target.pidfd.isOpen()) {
        pollfd entry { target.pidfd.get(), POLLIN, 0 };
        return ::poll(&entry, 1, 0) > 0;
    }
    return isGoneOrZombie(target.pid);
}

} // namespace

bool endProcessesByName(const std::string& executableName, int timeoutMs)
{
    if (executableName.empty() || executableName.find('/') != std::string::npos)
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 1 ? 1 : timeoutMs);
    const pid_t self = ::getpid();

    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    std::vector<Target> targets;
    bool failed = false;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == self)
            continue;
        const std::string procEntry = "/proc/" + name;
        // Take hold of the process first, then look at it: what is checked
        // is then the process that will get the signal.
        Target target { pid, FileDescriptor(openPidfd(pid)) };
        if (!target.pidfd.isOpen() && errno == ESRCH)
            continue;
        if (!belongsToThisUser(procEntry) || executableNameOf(procEntry) != executableName)
            continue;
        const int sent = target.pidfd.isOpen() ? signalPidfd(target.pidfd.get()) : ::kill(pid, SIGKILL);
        if (sent != 0 && errno != ESRCH) {
            failed = true;
            continue;
        }
        targets.push_back(std::move(target));
    }
    ::closedir(proc);

    for (const Target& target : targets) {
        while (!hasEnded(target)) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return !targets.empty() && !failed;
}

} // namespace kestrun
