/*
 * Runs one program with its arguments on POSIX. Its standard output and standard error share one
 * pipe, and its standard input reads /dev/null. runCommand builds the pipes, argv and environment
 * before fork. The child moves descriptors into place and calls execve. A second pipe lets the
 * parent learn, through readExecStatus, whether exec failed and with which errno. After a start,
 * the parent reads all output and hands each chunk to a ProgressTracker for the progress callback.
 * ChildGuard closes the read end and reaps the child, even when that callback throws.
 */
#include "platform/child_exec_posix.h"
#include "platform/environment_block.h"
#include "platform/process.h"
#include "platform/progress_tracker.h"
#include "platform/windows_shutdown_job.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <utility>

extern char** environ;

namespace kestrun {
namespace {

// With no overrides this copy is never made. A null environ gives an empty list.
std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

// Reaps the child also when a progress callback throws, after closing the
// output so that a child still printing ends on a broken pipe.
class ChildGuard {
public:
    // Keeps a reference to the caller's descriptor, so finish and the destructor close the same
    // read end the loop reads. readEnd is declared before the guard and outlives it.
    ChildGuard(pid_t pid, FileDescriptor& output)
        : m_pid(pid)
        , m_output(output)
    {
    }
    // Runs its wait only when finish was never reached, which means the stack is unwinding from
    // the read loop.
    ~ChildGuard()
    {
        if (m_pid > 0) {
            m_output.reset();
            detail::waitForExitCode(m_pid);
        }
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

    int finish()
    {
        m_output.reset();
        // m_pid is swapped to -1, so the destructor does not reap the same pid a second time.
        return detail::waitForExitCode(std::exchange(m_pid, -1));
    }

private:
    pid_t m_pid;
    FileDescriptor& m_output;
};

} // namespace

CommandResult runCommand(
    const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options)
{
    CommandResult result;
    result.error = detail::refusedCommandInput(program, arguments);
    if (!result.error.empty())
        return result;

    FileDescriptor readEnd;
    FileDescriptor writeEnd;
    if (!detail::makeChildPipe(readEnd, writeEnd)) {
        result.error = "Не удалось создать канал для чтения вывода.";
        return result;
    }
    // When /dev/null cannot be opened, the child runs with descriptor 0 closed instead.
    FileDescriptor nullInput(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    FileDescriptor statusRead;
    FileDescriptor statusWrite;
    if (!detail::makeChildPipe(statusRead, statusWrite)) {
        result.error = detail::startFailure(program, false, errno);
        return result;
    }

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    // The char* arrays are built from argvStrings and envStrings, which stay alive in this frame
    // across fork and exec.
    std::vector<char*> argv = detail::execArray(argvStrings);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (!options.environment.empty()) {
        envStrings = environmentWith(currentEnvironment(), options.environment);
        envp = detail::execArray(envStrings);
    }
    // With no overrides, the child gets the parent's own environ.
    char** const childEnvironment = options.environment.empty() ? environ : envp.data();

    // Taken before fork, so the child can name the parent that it ties its life to.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        bindToParentLife(parent);
        // The child would otherwise keep whatever signal mask the forking thread had blocked.
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        if (!nullInput.isOpen())
            ::close(0);
        // ready is false when any move fails. execve is then skipped, and failChild reports the
        // errno.
        const bool ready = (!nullInput.isOpen() || detail::moveForChild(nullInput.get(), 0))
            && detail::moveForChild(writeEnd.get(), 1) && detail::moveForChild(writeEnd.get(), 2);
        // statusWrite is passed so that it stays open for failChild below.
        detail::closeOtherDescriptors(statusWrite.get());
        if (ready)
            ::execve(argv[0], argv.data(), childEnvironment);
        detail::failChild(statusWrite.get(), errno);
    }
    // Saved at once, because the resets below may change errno.
    const int forkError = errno;
    // Closing the parent's write ends matters. Without it, the output read would never see
    // end-of-file, and readExecStatus could not see the status pipe close after a successful exec.
    writeEnd.reset();
    nullInput.reset();
    statusWrite.reset();
    if (pid < 0) {
        result.error = detail::startFailure(program, false, forkError);
        return result;
    }
    // A nonzero code is the child's errno. The child is reaped before returning. ENOENT and
    // ENOTDIR are reported as a program not found.
    if (const int code = detail::readExecStatus(statusRead.get()); code != 0) {
        detail::waitForExitCode(pid);
        result.error = detail::startFailure(program, code == ENOENT || code == ENOTDIR, code);
        return result;
    }

    result.started = true;
    ChildGuard child(pid, readEnd);
    ProgressTracker tracker;
    // A Linux pipe holds 64 KiB; reading it whole keeps the tool from
    // stalling on a pipe that is drained page by page.
    std::unique_ptr<char[]> buffer(new char[65536]);
    for (;;) {
        // Ends on end-of-file or on any read error other than EINTR.
        const ssize_t got = ::read(readEnd.get(), buffer.get(), 65536);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const std::string_view chunk(buffer.get(), static_cast<std::size_t>(got));
        result.output += chunk;
        if (options.progress) {
            // The tracker returns a value only when the progress changed.
            if (const std::optional<DownloadProgress> progress = tracker.feed(chunk))
                options.progress(*progress);
        }
    }
    result.exitCode = child.finish();
    return result;
}

} // namespace kestrun
