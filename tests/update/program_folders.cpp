/*
 * Builds the swap tests' folders and controls: a temporary program folder holding an old build,
 * with the new build in its .update-87 staging folder, and the tree a finished swap should leave.
 * SwapStop installs a step hook for its own scope that counts the swap's steps, stops the swap at
 * one of them, or runs a callback there; swapSteps uses it with 0 to learn how many steps a whole
 * swap takes. SwappingProgram starts update-apply-helper on the same folders with a stop step,
 * waits for its signal file, then ends it so that none of its own code runs.
 */
#include "tests/update/program_folders.h"

#include "platform/files.h"
#include "platform/system_paths.h"
#include "platform/tool_locator.h"
#include "tests/support/waits.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win_text.h"
#else
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// posix_spawn below hands the helper this process's environment through environ.
extern char** environ;
#endif

namespace kestrun::test {

namespace fs = std::filesystem;

void writeTree(const std::string& root, const Tree& tree)
{
    for (const auto& [relative, bytes] : tree) {
        const fs::path file = nativePath(root) / nativePath(relative);
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(writeFileBytes(pathText(file), bytes)) << relative;
    }
}

std::string windowsName(std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return relative;
}

// root is declared before app, so the TempDir exists when app is built from it. The old build
// holds Tools/мой.txt, which the new one lacks; the new one adds Tools/ipatool and
// platforms/qwindows.dll.
ProgramFolders::ProgramFolders()
    : app(root.file("Кеструн"))
    , unpacked(joinPath(app, ".update-87"))
    , retired(joinPath(app, ".retired-86"))
    , oldBuild { { std::string(kProgramExecutableName), "old program" }, { "Qt6Core.dll", "old core" },
        { "Tools/ios", "old ios" }, { "Tools/мой.txt", "the user's own file" } }
    , newBuild { { std::string(kProgramExecutableName), "new program" }, { "Qt6Core.dll", "new core" },
        { "Tools/ios", "new ios" }, { "Tools/ipatool", "new ipatool" }, { "platforms/qwindows.dll", "new plugin" } }
{
    // The staging folder lies inside app, and the old build is written first.
    writeTree(app, oldBuild);
    writeTree(unpacked, newBuild);
}

Tree ProgramFolders::programFiles() const
{
    Tree tree = readTree(app);
    // The staging folder's files are read as ".update-87/..." and dropped; .retired-86 stays,
    // since newProgram expects it.
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(".update-"); });
    return tree;
}

// The new build replaces three of the old build's four files, and those three are expected under
// .retired-86. Tools/мой.txt stays in place. That gives 5 new files, 1 user file and 3 retired
// files, nine in all.
Tree ProgramFolders::newProgram() const
{
    Tree expected = newBuild;
    expected["Tools/мой.txt"] = "the user's own file";
    for (const auto& [relative, bytes] : oldBuild) {
        if (newBuild.count(relative))
            expected[".retired-86/" + relative] = bytes;
    }
    return expected;
}

SwapStop::SwapStop(int at, std::function<void()> atStop)
{
    // The hook returns true to let the swap go on and false to stop it. Steps count from 1, so at
    // = 0 never matches and the hook only counts. With atStop, the callback runs at that step and
    // the swap continues.
    detail::setSwapStepHookForTests([this, at, atStop = std::move(atStop)] {
        if (++m_steps != at)
            return true;
        if (atStop) {
            atStop();
            return true;
        }
        return false;
    });
}

SwapStop::~SwapStop()
{
    // An empty hook, so swaps after this scope run unhooked.
    detail::setSwapStepHookForTests({});
}

int swapSteps()
{
    ProgramFolders fixture;
    SwapStop counter(0);
    EXPECT_TRUE(fixture.swap().ok);
    return counter.steps();
}

SwappingProgram::SwappingProgram(const ProgramFolders& t, int stopAt, const std::string& signal)
{
    const std::string helper = joinPath(programDirectory(), executableName("update-apply-helper"));
    // The helper takes the folders, the stop step and the signal path in this order.
    const std::vector<std::string> arguments { t.app, t.unpacked, t.retired, std::to_string(stopAt), signal };
#ifdef _WIN32
    std::wstring commandLine = L"\"" + wide(helper) + L"\"";
    for (const std::string& argument : arguments)
        commandLine += L" \"" + wide(argument) + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    // CreateProcessW may write to the command line, so it gets a mutable buffer. The thread handle
    // is closed at once. The process handle is kept for kill() and stays null when the start
    // fails.
    if (CreateProcessW(wide(helper).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
            &startup, &process)) {
        CloseHandle(process.hThread);
        m_process = process.hProcess;
    }
#else
    std::vector<char*> argv { const_cast<char*>(helper.c_str()) };
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A failed spawn leaves m_pid at 0, which started() reads as not started.
    if (::posix_spawn(&m_pid, helper.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        m_pid = 0;
#endif
}

bool SwappingProgram::started() const
{
#ifdef _WIN32
    return m_process != nullptr;
#else
    return m_pid != 0;
#endif
}

bool SwappingProgram::waitForStop(const std::string& signal) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWorkWaitMs);
    while (readFileBytes(signal) != "stopped\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read once more after the loop, so a signal written right at the deadline still counts.
    return readFileBytes(signal) == "stopped\n";
}

void SwappingProgram::kill()
{
#ifdef _WIN32
    if (!m_process)
        return;
    // The wait after ending the helper, here and with SIGKILL below, means it no longer touches
    // the folders when the test looks at them; on POSIX the wait also reaps it.
    TerminateProcess(m_process, 1);
    WaitForSingleObject(m_process, INFINITE);
    CloseHandle(m_process);
    m_process = nullptr;
#else
    if (m_pid == 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = 0;
#endif
}

} // namespace kestrun::test
