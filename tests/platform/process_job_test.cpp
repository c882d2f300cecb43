/*
 * Tests that tools started by the program end when the program itself is killed, and that
 * launchDetached starts programs that outlive their starter. A Helper starts a separate helper
 * program with posix_spawn or CreateProcessW, passing it a runner name, a fake tool and a mode.
 * The tool writes its process id to a file that waitForPid polls; the test then kills the helper
 * hard and uses goneWithin to see whether the tool followed. Each platform branch defines Helper,
 * goneWithin and endProcess with the same signatures, so the tests below compile unchanged on
 * both. The endProcess call at the end of a test ends any tool left over after a failed
 * expectation.
 */
#include "platform/files.h"
#include "platform/tool_locator.h"
#include "platform/windows_shutdown_job.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#ifdef _WIN32
#include "platform/win_text.h"

#include <windows.h>
#else
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kestrun {
namespace {

using namespace std::chrono_literals;
using test::FakeTools;

// The helper program is looked for in the folder of the running test executable.
std::string helperProgram()
{
    return joinPath(programDirectory(), executableName("process-job-helper"));
}

// The process id a tool wrote, once the file is complete. The limit only
// bounds a hang: starts under Wine on a busy machine take seconds each.
long waitForPid(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = test::readFileBytes(path);
        // A trailing newline marks the file as fully written. A partial read such as "12" without
        // it keeps polling instead of returning a truncated id.
        if (!text.empty() && text.back() == '\n')
            return std::stol(text);
        std::this_thread::sleep_for(10ms);
    }
    // Zero means no complete id appeared within the minute; every caller asserts the result is
    // non-zero.
    return 0;
}

#ifdef _WIN32
class Helper {
public:
    explicit Helper(const std::vector<std::string>& arguments)
    {
        // Each part is wrapped in plain double quotes with no escaping, so the helper path and
        // arguments given here must hold no quote characters.
        std::wstring commandLine = L"\"" + wide(helperProgram()) + L"\"";
        for (const std::string& argument : arguments)
            commandLine += L" \"" + wide(argument) + L"\"";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process {};
        // On failure m_process stays null and started() reports false. The thread handle is closed
        // at once because only the process handle is needed to end the helper and wait for it.
        if (CreateProcessW(wide(helperProgram()).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            m_process = process.hProcess;
        }
    }
    // Killing in the destructor means a test that stops on a failed assertion still leaves no
    // helper running.
    ~Helper() { kill(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool started() const { return m_process != nullptr; }
    // The hard end of a crash or of the task manager.
    void kill()
    {
        if (!m_process)
            return;
        TerminateProcess(m_process, 1);
        // Waiting until the helper has really ended makes the test's later check measure only how
        // long the tool takes to follow.
        WaitForSingleObject(m_process, INFINITE);
        CloseHandle(m_process);
        m_process = nullptr;
    }

private:
    HANDLE m_process = nullptr;
};

bool goneWithin(long pid, std::chrono::milliseconds limit)
{
    // If the process cannot be opened, as for an id no longer in use, it is taken as already gone.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return true;
    // A limit of 0 only samples the current state. WAIT_TIMEOUT and a failed wait both count as
    // still running.
    const bool gone = WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

void endProcess(long pid)
{
    // Does nothing when the process cannot be opened, so it may be called on an id that has
    // already ended.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}
#else
class Helper {
public:
    explicit Helper(const std::vector<std::string>& arguments)
    {
        // argv[0] is the helper path itself, followed by the given arguments and the null
        // terminator that posix_spawn requires.
        std::vector<std::string> strings = { helperProgram() };
        strings.insert(strings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers point into the strings' buffers, so strings must not change until
        // posix_spawn returns; nothing is added to it after this loop.
        for (std::string& text : strings)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        // posix_spawn reports failure through its return value. Any failure sets m_pid to -1, so
        // started() is false.
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~Helper() { kill(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool started() const { return m_pid > 0; }
    // SIGKILL: no handler, no clean-up, like a crash or the task manager.
    void kill()
    {
        // Makes the destructor's call a no-op after an explicit kill, and after a failed start.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// A zombie has ended; whether anyone reaps it is not the program's affair.
bool isGone(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // No line to read means the process has no /proc entry, so it has ended.
    if (!std::getline(stat, text))
        return true;
    // The command name in parentheses may itself contain ')' or spaces, so the state letter is
    // taken two characters after the last ')'. For "123 (ios) Z ..." that letter is Z.
    const std::size_t close = text.rfind(')');
    // Zombie (Z) and dead (X) states count as gone. A line too short to hold a state also counts
    // as gone.
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

bool goneWithin(long pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The state is checked before the deadline, so a process that has already ended returns true
    // even with a zero limit.
    while (!isGone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The process gets SIGKILL without being reaped. If the id no longer exists, the call simply fails
// and has no effect.
void endProcess(long pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}
#endif

// Repeated calls must keep succeeding and reset a non-null error string to empty each time; a null
// error holder is accepted. On Windows the test process itself must then belong to a job.
TEST(ProcessJob, IsMadeOnceAndClearsTheErrorHolder)
{
    std::string error = "left over";
    EXPECT_TRUE(ui::initializeProcessJob(&error));
    EXPECT_EQ(error, "");
    error = "left over";
    EXPECT_TRUE(ui::initializeProcessJob(&error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(ui::initializeProcessJob(nullptr));
#ifdef _WIN32
    BOOL inJob = FALSE;
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &inJob));
    EXPECT_TRUE(inJob);
#endif
}

// The parameter is the runner name, passed as the helper's first argument and used as the test's
// name suffix.
class ToolsEndWithTheProgram : public testing::TestWithParam<std::string> { };

TEST_P(ToolsEndWithTheProgram, WhenItIsKilledWhileARunnerWaits)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    const std::string toolPid = joinPath(tools.directory(), "tool.pid");
    const std::string grandchildPid = joinPath(tools.directory(), "grandchild.pid");
#ifdef _WIN32
    // The job takes the tool's own children too; Linux cannot.
    tools.setScenario("[ios grandchild]\npidfile " + grandchildPid
        + "\nhang\n"
          "[ios hold]\nspawn ios grandchild\npidfile "
        + toolPid + "\nhang\n");
#else
    // In hold mode the tool writes its id to toolPid and then hangs until something ends it.
    tools.setScenario("[ios hold]\npidfile " + toolPid + "\nhang\n");
#endif
    // The helper's arguments are the runner name, the tool path and the mode the tool runs in.
    Helper helper({ GetParam(), tool, "hold" });
    ASSERT_TRUE(helper.started());
    const long pid = waitForPid(toolPid);
    ASSERT_NE(pid, 0);
#ifdef _WIN32
    const long grandchild = waitForPid(grandchildPid);
    ASSERT_NE(grandchild, 0);
#endif
    // A zero-limit check confirms the tool is alive before the kill, so a later pass shows it was
    // the kill that ended it.
    EXPECT_FALSE(goneWithin(pid, 0ms));

    // The helper runs no shutdown code of its own here, so the tool can end only through what was
    // arranged when it was started.
    helper.kill();
    // Twenty seconds only bounds a hang; the check passes as soon as the tool has ended.
    EXPECT_TRUE(goneWithin(pid, 20s));
#ifdef _WIN32
    EXPECT_TRUE(goneWithin(grandchild, 20s));
    endProcess(grandchild);
#endif
    // Ends the tool if an expectation above failed and left it running.
    endProcess(pid);
}

#ifdef KESTRUN_TEST_DEVICE_RUNNER
// The device runner is tested only when the build defines KESTRUN_TEST_DEVICE_RUNNER.
const std::vector<std::string> kRunners = { "command", "device" };
#else
const std::vector<std::string> kRunners = { "command" };
#endif
// The name generator returns the runner string, so each instance is named after its runner.
INSTANTIATE_TEST_SUITE_P(Runners, ToolsEndWithTheProgram, testing::ValuesIn(kRunners),
    [](const testing::TestParamInfo<std::string>& row) { return row.param; });

TEST(LaunchDetached, StartsAProgramThatOutlivesItsStarter)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    const std::string pidFile = joinPath(tools.directory(), "free.pid");
    tools.setScenario("[ios free]\npidfile " + pidFile + "\nsleep 60000\n");
    // The helper is started in its detached mode with the tool and its free mode.
    Helper helper({ "detached", tool, "free" });
    ASSERT_TRUE(helper.started());
    const long pid = waitForPid(pidFile);
    ASSERT_NE(pid, 0);
#ifndef _WIN32
    // A different session id shows the tool runs in a session of its own rather than the test's.
    EXPECT_NE(::getsid(static_cast<pid_t>(pid)), ::getsid(0));
#endif

    helper.kill();
    // A 300 ms look is enough: the tool sleeps for a minute, so finding it still running shows it
    // outlived the helper.
    EXPECT_FALSE(goneWithin(pid, 300ms));
    endProcess(pid);
}

TEST(LaunchDetached, StartsInTheWorkingFolderGiven)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    test::TempDir folder;
    const std::string marker = joinPath(folder.path(), "marker.txt");
    tools.setScenario("[ios here]\nwrite marker.txt here\n");
    std::string error;
    ASSERT_TRUE(launchDetached(tool, { "here" }, folder.path(), &error)) << error;
    // The tool writes the marker into its working folder some time after launchDetached returns,
    // so the marker is polled for up to a minute.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fileExists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fileExists(marker));

    // A working folder that does not exist must make the launch fail with the could-not-start
    // message and a system code, not the missing-program message.
    const std::string missing = joinPath(folder.path(), "нет-папки");
    EXPECT_FALSE(launchDetached(tool, { "here" }, missing, &error));
    const std::string prefix = "Не удалось запустить " + tool + " (код ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
}

TEST(LaunchDetached, NamesAMissingProgram)
{
    test::TempDir dir;
    const std::string missing = joinPath(dir.path(), executableName("absent"));
    std::string error = "left over";
    // The missing-program message names the path exactly and replaces the earlier "left over"
    // text.
    EXPECT_FALSE(launchDetached(missing, { "--shell-open", "x" }, {}, &error));
    EXPECT_EQ(error, "Не найдена программа: " + missing);
    // A null error holder still gets a failure result.
    EXPECT_FALSE(launchDetached(missing, {}, {}, nullptr));
    // 0xFF is not valid UTF-8. The encoding message appears even though the program is also
    // missing, so encoding is checked before existence.
    EXPECT_FALSE(launchDetached(missing, { "\xff" }, {}, &error));
    EXPECT_EQ(error, "Параметры команды имеют неверную кодировку.");
}

} // namespace
} // namespace kestrun
