#include "platform/child_exec_posix.h"
#include "platform/process.h"
#include "platform/text_encoding.h"
#include "platform/windows_shutdown_job.h"

#include <cerrno>
#include <csignal>

#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char** environ;

namespace kestrun::ui {

bool initializeProcessJob(std::string* error)
{
    // Nothing to set up: the guarantee rests on the parent-death signal that
    // both runners give every child.
    if (error)
        error->clear();
    return true;
}

} // namespace kestrun::ui

namespace kestrun {

void bindToParentLife(pid_t parent) noexcept
{
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the signal was armed.
    if (::getppid() != parent)
        ::_exit(127);
#else
    (void)parent;
#endif
}

bool launchDetached(const std::string& program, const std::vector<std::string>& arguments,
    const std::string& workingDirectory, std::string* error)
{
    if (error)
        error->clear();
    auto fail = [&](std::string text) {
        if (error)
            *error = std::move(text);
        return false;
    };
    if (std::string refused = detail::refusedCommandInput(program, arguments); !refused.empty())
        return fail(std::move(refused));
    if (!isExactUtf8(workingDirectory))
        return fail("Путь к рабочей папке имеет неверную кодировку.");

    FileDescriptor statusRead;
    FileDescriptor statusWrite;
    if (!detail::makeChildPipe(statusRead, statusWrite))
        return fail(detail::startFailure(program, false, errno));
    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = detail::execArray(argvStrings);

    // Two forks: the program ends up in a new session as an orphan that init
    // reaps, so it neither dies with us nor stays our zombie.
    const pid_t middle = ::fork();
    if (middle == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        if (::setsid() < 0)
            detail::failChild(statusWrite.get(), errno);
        const pid_t launched = ::fork();
        if (launched < 0)
            detail::failChild(statusWrite.get(), errno);
        if (launched > 0)
            ::_exit(0);
        detail::closeOtherDescriptors(statusWrite.get());
        // A working folder that cannot be entered is told apart by its sign.
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0)
            detail::failChild(statusWrite.get(), -errno);
        ::execve(argv[0], argv.data(), environ);
        detail::failChild(statusWrite.get(), errno);
    }
    const int forkError = errno;
    statusWrite.reset();
    if (middle < 0)
        return fail(detail::startFailure(program, false, forkError));
    const int code = detail::readExecStatus(statusRead.get());
    detail::waitForExitCode(middle);
    if (code < 0)
        return fail(detail::startFailure(program, false, -code));
    if (code > 0)
        return fail(detail::startFailure(program, code == ENOENT || code == ENOTDIR, code));
    return true;
}

} // namespace kestrun
