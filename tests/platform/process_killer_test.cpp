/*
 * Tests endProcessesByName against fake tools that hang under names unique to this test process.
 * StuckTool installs a tool whose scenario writes its id and hangs, starts it with launchDetached,
 * and waits for the id; its destructor ends it if an id was read. isRunning and endsWithin poll
 * the process state, and each platform supplies endProcess as a fallback. The tests check that
 * every copy of a name ends while a longer name sharing the prefix survives, and that an absent or
 * invalid name returns false.
 */
#include "platform/files.h"
#include "platform/process_killer.h"
#include "platform/tool_locator.h"
#include "platform/windows_shutdown_job.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace kestrun {
namespace {

using namespace std::chrono_literals;
using test::FakeTools;

// Names no real program has, so that no test can end a process it did not start.
std::string uniqueToolName(const std::string& role)
{
    // The counter is static and atomic, so names stay distinct across calls within one run, and
    // the process id keeps test runs in parallel processes apart. For role "ios" in process 4242
    // the first name is kestrun-stuck-ios-4242-1.
    static std::atomic<int> counter { 0 };
#ifdef _WIN32
    const unsigned long self = GetCurrentProcessId();
#else
    const unsigned long self = static_cast<unsigned long>(::getpid());
#endif
    return "kestrun-stuck-" + role + "-" + std::to_string(self) + "-" + std::to_string(++counter);
}

long waitForPid(const std::string& path)
{
    // Returns 0 when no complete, newline-ended id appears within ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = test::readFileBytes(path);
        if (!text.empty() && text.back() == '\n')
            return std::stol(text);
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

#ifdef _WIN32
bool isRunning(long pid)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    // With a zero wait, WAIT_TIMEOUT means the process has not ended yet. An id that cannot be
    // opened counts as not running.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void endProcess(long pid)
{
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}
#else
bool isRunning(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    const std::size_t close = text.rfind(')');
    // The state letter sits two characters after the last ')'. Zombie or dead states, an
    // unreadable file and a line too short to hold a state all count as not running.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

void endProcess(long pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}
#endif

// A tool that hangs under a name of its own, started outside this process's
// reach as a stuck tool would be; ended at the latest with the test. Each
// lives in a folder of its own, so two may share a name.
class StuckTool {
public:
    explicit StuckTool(const std::string& name)
    {
        const std::string program = m_tools.install(name);
        const std::string pidFile = joinPath(m_tools.directory(), "tool.pid");
        m_tools.setScenario("[" + name + "]\npidfile " + pidFile + "\nhang\n");
        // A failed launch or a timed-out wait leaves m_pid at 0. The tests' ASSERT_GT catches
        // that, and the destructor skips it.
        if (launchDetached(program, {}, std::string()))
            m_pid = waitForPid(pidFile);
    }
    ~StuckTool()
    {
        if (m_pid > 0)
            endProcess(m_pid);
    }
    StuckTool(const StuckTool&) = delete;
    StuckTool& operator=(const StuckTool&) = delete;

    long pid() const { return m_pid; }

private:
    FakeTools m_tools;
    // Zero means there is no process for the destructor to end.
    long m_pid = 0;
};

bool endsWithin(long pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms. A process already ended returns true even when the limit has passed.
    while (isRunning(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(ProcessKiller, EndsEveryCopyOfTheNamedToolAndNothingElse)
{
    const std::string name = uniqueToolName("ios");
    // Shares the first letters: a name is matched whole.
    const std::string longer = name + "x";
    StuckTool first(name);
    StuckTool second(name);
    StuckTool other(longer);
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    ASSERT_GT(other.pid(), 0);

    // A single call must end both copies of the name and report true, since matching processes
    // were found.
    EXPECT_TRUE(endProcessesByName(executableName(name), 4000));
    // taskkill may return before Windows has finished the process off.
    EXPECT_TRUE(endsWithin(first.pid(), 30000ms));
    EXPECT_TRUE(endsWithin(second.pid(), 30000ms));
    // Checked once without waiting, because the call for name has already returned.
    EXPECT_TRUE(isRunning(other.pid()));

    EXPECT_TRUE(endProcessesByName(executableName(longer), 4000));
    EXPECT_TRUE(endsWithin(other.pid(), 30000ms));
}

TEST(ProcessKiller, NothingRunningIsNoSuccess)
{
    // When no process has the name, the result is false rather than a vacuous success.
    EXPECT_FALSE(endProcessesByName(executableName(uniqueToolName("none")), 4000));
}

TEST(ProcessKiller, RefusesNamesThatAreNoFileName)
{
    EXPECT_FALSE(endProcessesByName("", 4000));
    // A name that contains a folder separator is refused.
    EXPECT_FALSE(endProcessesByName("bin/ios", 4000));
#ifdef _WIN32
    // On Windows a wildcard name is refused as well.
    EXPECT_FALSE(endProcessesByName("*", 4000));
#endif
}

} // namespace
} // namespace kestrun
