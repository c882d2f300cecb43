/*
 * Arms a watchdog thread that wakes a little before CTest's time limit, prints what the test
 * process was doing, prints the threads' stacks through a debugger and ends the process with exit
 * code 1. A Google Test listener records the running test's name, and the noteWait calls from the
 * wait helpers record the wait's place, what it still waits for and when the test's thread last
 * came by. All of this lives in one Watched object that is never freed, and every read or write
 * takes its mutex, so the watch thread reads a consistent picture. startHangWatch must run before
 * the tests start, or the listener misses them.
 */
#include "tests/support/hang_watch.h"

#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kestrun::test {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by the test's thread and the watch thread, and only touched under mutex; processStarted
// is taken when watched() first builds the object.
struct Watched {
    std::mutex mutex;
    Clock::time_point processStarted = Clock::now();
    std::string test;
    Clock::time_point testStarted;
    std::string wait; // empty outside a wait
    Clock::time_point waitStarted;
    std::string pending;
    // Empty until the first noteWait call, then moved on by each of them, including noteWaitEnded.
    std::optional<Clock::time_point> lastSeen; // the test's thread, in a wait
};

// Never destroyed: the watch may read it while the process exits.
Watched& watched()
{
    static Watched* const state = new Watched;
    return *state;
}

// Elapsed steady time as fractional seconds, for example 2.5 for two and a half seconds.
double secondsSince(Clock::time_point then)
{
    return std::chrono::duration<double>(Clock::now() - then).count();
}

// The name is stored as "Suite.Name" and cleared at the end, so a report between tests says no
// test is running.
class TestNames : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        Watched& state = watched();
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.test = std::string(info.test_suite_name()) + "." + info.name();
        state.testStarted = Clock::now();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        Watched& state = watched();
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.test.clear();
    }
};

// Holds the lock while printing, so a noteWait call made meanwhile waits until the report is
// written.
void report(int limitSeconds)
{
    Watched& state = watched();
    const std::lock_guard<std::mutex> lock(state.mutex);
    std::fprintf(stderr, "\nhang watch: %.0f s into the run, close to CTest's limit of %d s\n",
        secondsSince(state.processStarted), limitSeconds);
    if (state.test.empty())
        std::fprintf(stderr, "hang watch: no test is running (start-up or exit)\n");
    else
        std::fprintf(
            stderr, "hang watch: %s has run for %.0f s\n", state.test.c_str(), secondsSince(state.testStarted));
    if (!state.wait.empty())
        std::fprintf(stderr, "hang watch: in the wait at %s for %.0f s; still under way: %s\n", state.wait.c_str(),
            secondsSince(state.waitStarted), state.pending.empty() ? "(not told)" : state.pending.c_str());
    else
        std::fprintf(stderr, "hang watch: in no wait that tells its state\n");
    if (state.lastSeen)
        std::fprintf(stderr, "hang watch: the test's thread last came by a wait %.1f s ago\n",
            secondsSince(*state.lastSeen));
    std::fflush(stderr);
}

#ifdef _WIN32

// Wine's debugger prints each thread's stack with the names the modules
// export (and Wine's own functions and lines); on Windows there is none.
void printStacks()
{
    const DWORD self = GetCurrentProcessId();
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    wchar_t commands[MAX_PATH + 64] = {};
    std::swprintf(commands, sizeof commands / sizeof *commands, L"%lshang-watch-%lu.txt", folder,
        static_cast<unsigned long>(self));
    FILE* file = _wfopen(commands, L"w");
    if (!file)
        return;
    std::string threads;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 thread {};
    thread.dwSize = sizeof thread;
    // Lists every thread of this process except the watch thread itself, which is only running
    // this code.
    for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread)) {
        if (thread.th32OwnerProcessID != self || thread.th32ThreadID == GetCurrentThreadId())
            continue;
        std::fprintf(file, "bt 0x%lx\n", static_cast<unsigned long>(thread.th32ThreadID));
        // The ids are printed in the same order as the bt lines, so each printed stack can be
        // matched to a thread.
        threads += " " + std::to_string(thread.th32ThreadID);
    }
    CloseHandle(snapshot);
    // Detaching before quitting leaves this process alive, so endProcess still ends it with exit
    // code 1.
    std::fprintf(file, "detach\nquit\n");
    std::fclose(file);
    std::fprintf(stderr, "hang watch: the stacks of threads%s, in this order:\n", threads.c_str());
    std::fflush(stderr);

    wchar_t command[2 * MAX_PATH] = {};
    std::swprintf(command, sizeof command / sizeof *command, L"winedbg.exe --file \"%ls\" %lu", commands,
        static_cast<unsigned long>(self));
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION debugger {};
    // Handles are inherited (TRUE) so that the debugger can write into this process's stderr.
    if (CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &debugger)) {
        // The wait is bounded at 15 s, so a stuck debugger cannot carry the watch past CTest's
        // limit.
        WaitForSingleObject(debugger.hProcess, 15000);
        CloseHandle(debugger.hThread);
        CloseHandle(debugger.hProcess);
    } else {
        std::fprintf(stderr, "hang watch: no debugger to print the threads' stacks\n");
    }
    _wremove(commands);
}

[[noreturn]] void endProcess()
{
    TerminateProcess(GetCurrentProcess(), 1);
    // Reached only if TerminateProcess returns, which the noreturn promise still has to cover.
    std::_Exit(1);
}

#else

void printStacks()
{
    // A window test's PATH holds only its fake tools.
    const std::string command = "PATH=/usr/local/bin:/usr/bin:/bin; command -v gdb >/dev/null || exit 3; "
                                "timeout 15 gdb -p "
        + std::to_string(::getpid()) + " -batch -nx -ex 'thread apply all bt' </dev/null >&2 2>/dev/null";
    // Flushed first so that the report comes before gdb's output in the log.
    std::fflush(stderr);
    // The shell sends gdb's standard output to stderr and throws its own error messages away;
    // status 3 is the script's own signal that gdb is missing.
    const int status = std::system(command.c_str());
    if (status != 0)
        std::fprintf(stderr, "hang watch: %s\n",
            WIFEXITED(status) && WEXITSTATUS(status) == 3 ? "no gdb to print the threads' stacks"
                                                          : "gdb could not print the threads' stacks");
}

[[noreturn]] void endProcess()
{
    // _Exit skips exit handlers and static destructors, which a hung test could block in, and code
    // 1 makes CTest count a failure.
    std::_Exit(1);
}

#endif

// Stops the process this many seconds before CTest's limit: enough for the
// report, the stacks and the end of a Wine process on a busy machine.
int marginSeconds(int limitSeconds)
{
    // For example, a limit of 1500 s gives min(60, 375) = 60 s, and a limit of 60 s gives max(25,
    // 15) = 25 s.
    return std::max(25, std::min(60, limitSeconds / 4));
}

// The whole text must be a decimal number from 1 to most: "30" gives 30, while "30s", "0", "-5"
// and an empty string give nothing.
std::optional<int> positiveNumber(const std::optional<std::string>& text, long long most = 86400)
{
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != '\0' || value <= 0 || value > most)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

void startHangWatch()
{
    const std::optional<int> limit = positiveNumber(environmentValue("KESTRUN_TEST_TIMEOUT"));
    // Without a valid time limit the watch is never armed, so plain runs outside CTest are
    // untouched.
    if (!limit)
        return;
    // For example, a limit of 1500 s with no override fires at 1500 − 60 = 1440 s.
    const int fireAt
        = positiveNumber(environmentValue("KESTRUN_HANG_WATCH_SECONDS")).value_or(*limit - marginSeconds(*limit));
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestNames);
    // CTest's clock runs from the start of the wrapper (wine-run), which
    // says when that was: Wine on a busy machine takes seconds to reach main.
    Clock::time_point origin = watched().processStarted;
    if (const std::optional<int> started = positiveNumber(environmentValue("KESTRUN_TEST_STARTED"), INT_MAX)) {
        const auto now = std::chrono::system_clock::now();
        const auto before = now - std::chrono::system_clock::time_point(std::chrono::seconds(*started));
        // A wrapper time in the future, or one older than the limit itself, is ignored, and the
        // watch counts from its own start.
        if (before > std::chrono::seconds(0) && before < std::chrono::seconds(*limit))
            origin -= std::chrono::duration_cast<Clock::duration>(before);
    }
    // A limit below the margin goes negative (limit 20 gives 20 − 25 = −5), so the watch fires no
    // earlier than one second in.
    const Clock::time_point fire = origin + std::chrono::seconds(std::max(fireAt, 1));
    // Detached and never joined: either the process exits normally first, or this thread ends it.
    std::thread([fire, limit = *limit] {
        std::this_thread::sleep_until(fire);
        // What the test printed so far comes first.
        std::fflush(stdout);
        report(limit);
        printStacks();
        std::fprintf(stderr, "hang watch: the test is stopped\n");
        std::fflush(stderr);
        endProcess();
    }).detach();
}

// Clears the pending text left over from any earlier wait.
void noteWaitStarted(const std::string& where)
{
    Watched& state = watched();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.wait = where;
    state.waitStarted = Clock::now();
    state.pending.clear();
    state.lastSeen = state.waitStarted;
}

void noteWaitState(const std::string& pending)
{
    Watched& state = watched();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.pending = pending;
    state.lastSeen = Clock::now();
}

// lastSeen is kept up to date even here, so the report can tell how long the thread has been gone
// since the wait ended.
void noteWaitEnded()
{
    Watched& state = watched();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.wait.clear();
    state.pending.clear();
    state.lastSeen = Clock::now();
}

} // namespace kestrun::test
