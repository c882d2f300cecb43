/*
 * Tests buildCommandLine and runCommand from the platform process layer. The command-line cases
 * are table-driven through a parameterised suite whose rows carry their own test names. The
 * runCommand tests start FakeTools programs driven by a scenario text. They check exit codes,
 * merged output, error messages, exact argument passing, progress callbacks on the caller's
 * thread, environment overrides and which handles the child holds. The environment tests compare
 * what the tool prints with ownEnvironment, passing both through comparable so that on Windows
 * only content is compared.
 */
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_paths.h"
#include "platform/tool_locator.h"
#include "tests/support/fake_tools.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#ifdef _WIN32
#include "platform/win_text.h"

#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kestrun {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::FakeTools;
using test::readFileBytes;

// One table row: a test name, the program, its arguments and the exact command line expected.
struct CommandLineCase {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    std::string expected;
};

// gtest calls this to print a row in failure messages, so a row shows by its name instead of as
// raw bytes.
void PrintTo(const CommandLineCase& row, std::ostream* out)
{
    *out << row.name;
}

class BuildCommandLine : public testing::TestWithParam<CommandLineCase> { };

TEST_P(BuildCommandLine, QuotesOnlyWhatTheParserWouldSplit)
{
    EXPECT_EQ(buildCommandLine(GetParam().program, GetParam().arguments), GetParam().expected);
}

// The rows pin down these rules. An argument is quoted only if it is empty or holds a space, tab,
// newline or vertical tab; a carriage return alone does not force quotes. Backslashes not followed
// by a quote stay as they are. Backslashes before a quote, or before the closing quote, are
// doubled, and an embedded quote gets one more. So a\"b becomes "a\\\"b".
INSTANTIATE_TEST_SUITE_P(Items, BuildCommandLine,
    testing::Values(
        CommandLineCase { "PlainItemsStayAsTheyAre", R"(C:\Tools\ios.exe)",
            { "list", "--udid=0A-1", R"(C:\dir\)", R"(a\\b)" }, R"(C:\Tools\ios.exe list --udid=0A-1 C:\dir\ a\\b)" },
        CommandLineCase {
            "ProgramWithASpace", R"(C:\Program Files\Kestrun\ios.exe)", {}, R"("C:\Program Files\Kestrun\ios.exe")" },
        CommandLineCase { "BackslashesBeforeOrdinaryCharactersStaySingle", "p", { R"(C:\Program Files\x)" },
            R"(p "C:\Program Files\x")" },
        CommandLineCase { "EmptyArgument", "p", { "", "x" }, R"(p "" x)" },
        CommandLineCase { "Quote", "p", { R"(say "hi")" }, R"(p "say \"hi\"")" },
        CommandLineCase {
            "BackslashesBeforeAQuoteAreDoubledPlusOne", "p", { R"(a\"b)", R"(c\\"d)" }, R"(p "a\\\"b" "c\\\\\"d")" },
        CommandLineCase { "QuotedTrailingBackslashesAreDoubled", "p", { R"(C:\My Dir\)", R"(x y\\)" },
            R"(p "C:\My Dir\\" "x y\\\\")" },
        CommandLineCase {
            "OtherBlanksQuote", "p", { "tab\there", "line\nfeed", "v\vt" }, "p \"tab\there\" \"line\nfeed\" \"v\vt\"" },
        CommandLineCase { "CarriageReturnDoesNotQuote", "p", { "\r", "a\rb" }, "p \r a\rb" },
        CommandLineCase { "MultiByteCharactersPassThrough", "p", { "Кеструн", "при вет" }, "p Кеструн \"при вет\"" }),
    [](const testing::TestParamInfo<CommandLineCase>& row) { return std::string(row.param.name); });

// Splits on NUL bytes. A trailing NUL ends the last entry without adding an empty one, and a tail
// with no final NUL is still kept. For "A=1\0B=2\0" the result is A=1 then B=2.
std::vector<std::string> splitEntries(const std::string& bytes)
{
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\0', at);
        entries.push_back(bytes.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return entries;
}

std::vector<std::string> ownEnvironment()
{
    std::vector<std::string> entries;
#ifdef _WIN32
    // The wide block is narrowed so entries compare as UTF-8 with what the child prints. Entries
    // end at a NUL, and the block ends at an empty entry.
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
        entries.push_back(narrow(entry));
    FreeEnvironmentStringsW(block);
#else
    for (char** entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
#endif
    return entries;
}

// Wine hands a child its block sorted, whatever order it was given in; on
// Linux the order is compared too.
std::vector<std::string> comparable(std::vector<std::string> entries)
{
#ifdef _WIN32
    std::sort(entries.begin(), entries.end());
#endif
    return entries;
}

std::vector<std::string> childEnvironment(const std::string& output)
{
    return comparable(splitEntries(output));
}

TEST(RunCommand, MergesTheOutputInArrivalOrderAndReportsTheExitCode)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    // In the scenario, \\n stands for a newline in the tool's output. Both out and err text arrive
    // in result.output in the order written, while result.error stays empty because it holds
    // runCommand's own failure messages.
    tools.setScenario("[ios]\nout one\\n\nerr two\\n\nout three\\n\nexit 3\n");
    const CommandResult result = runCommand(tool, { "apps" });
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "one\ntwo\nthree\n");
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.timedOut);
}

TEST(RunCommand, HandsTheChildExactlyTheArgumentsGiven)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    // Covers spaces, quotes, trailing and doubled backslashes, an empty argument, a path starting
    // with two backslashes, non-ASCII text, a tab, a newline and a lone carriage return: each is a
    // case the quoting rules above treat specially.
    const std::vector<std::string> arguments = { "with space", R"(quote"inside)", R"(trailing\)",
        R"(spaced trailing\\)", "", R"(\\server\share\)", R"(a\\"b)", "Кеструн «тест»", "tab\there", "line\nfeed", "\r",
        R"("")", "--udid=00008101-000A1B2C3D4E5F60" };
    const CommandResult result = runCommand(tool, arguments);
    ASSERT_EQ(result.error, "");
    const std::vector<test::FakeCall> calls = tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The fake records the arguments it received, so equality shows each one survived quoting and
    // parsing byte for byte.
    EXPECT_EQ(calls[0].arguments, arguments);
}

TEST(RunCommand, NamesAMissingProgramOrFolder)
{
    FakeTools tools;
    // A missing file in an existing folder and a missing file in a missing folder must give the
    // same missing-program message.
    for (const std::string& missing : { joinPath(tools.directory(), executableName("absent")),
             joinPath(joinPath(tools.directory(), "нет-папки"), executableName("absent")) }) {
        const CommandResult result = runCommand(missing, { "list" });
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_EQ(result.error, "Не найдена программа: " + missing);
    }
}

TEST(RunCommand, GivesTheSystemCodeWhenAFileCannotRun)
{
    FakeTools tools;
    const std::string notes = joinPath(tools.directory(), executableName("notes"));
    // A text file with an executable name, marked executable on POSIX, exists but cannot start. A
    // system code is therefore expected instead of the missing-program message.
    test::writeFileBytes(notes, "just text\n");
#ifndef _WIN32
    ::chmod(notes.c_str(), 0755);
#endif
    const CommandResult result = runCommand(notes, {});
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.exitCode, -1);
    const std::string prefix = "Не удалось запустить " + notes + " (код ";
    EXPECT_EQ(result.error.substr(0, prefix.size()), prefix) << result.error;
    // Whatever the code's value, the message ends with ")." after it.
    EXPECT_EQ(result.error.substr(result.error.size() - 2), ").");
}

TEST(RunCommand, RefusesPathsAndArgumentsThatWouldArriveChanged)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    // 0xFF is not valid UTF-8, and an embedded NUL would cut the argument short, so both are
    // refused before anything starts.
    EXPECT_EQ(runCommand(tool, { "ok", "bad\xff" }).error, "Параметры команды имеют неверную кодировку.");
    EXPECT_EQ(runCommand(tool, { "cut\0here"s }).error, "Параметры команды имеют неверную кодировку.");
    // The path is checked first: a bad path gets its own message even when an argument is bad too.
    const CommandResult badPath = runCommand(tool + "\xc3", { "bad\xff" });
    EXPECT_EQ(badPath.error, "Путь к программе имеет неверную кодировку.");
    EXPECT_FALSE(badPath.started);
    // No recorded call shows the tool never ran in any of the three cases.
    EXPECT_TRUE(tools.calls().empty());
}

TEST(RunCommand, ReportsNewProgressOnTheCallingThreadAsTheToolPrintsIt)
{
    FakeTools tools;
    const std::string ipatool = tools.install("ipatool");
    // A new value waits until the one before has been reported: pieces that
    // arrived together would report only the last. The pauses split the rest
    // where they can.
    const std::string reportedFile = joinPath(tools.directory(), "reported-");
    // Each waitfor blocks the tool until the callback has created reported-N. The 20% value is
    // written in two parts 150 ms apart, "downloading 2" and "0% ...", so the reader must join
    // them before reporting.
    tools.setScenario("[ipatool download]\n"
                      "out \\e[2K\\rdownloading 10% |#   | (1.0/10 MB, 1 MB/s)\n"
                      "waitfor "
        + reportedFile
        + "1\n"
          "out \\e[2K\\rdownloading 10% |#   | (1.0/10 MB, 2 MB/s)\n"
          "sleep 150\n"
          "out \\e[2K\\rdownloading 2\n"
          "sleep 150\n"
          "out 0% |##  | (2.0/10 MB, 2 MB/s)\n"
          "waitfor "
        + reportedFile
        + "2\n"
          "out \\e[2K\\rdownloading 100% |####| (10/10 MB, 3 MB/s)\\n\n"
          "out Saved to app.ipa\\n\n");
    std::vector<DownloadProgress> reported;
    RunOptions options;
    const std::thread::id caller = std::this_thread::get_id();
    // The callback must run on the calling thread. It creates reported-1, reported-2 and so on,
    // which releases the waiting tool.
    options.progress = [&](const DownloadProgress& progress) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        reported.push_back(progress);
        test::writeFileBytes(reportedFile + std::to_string(reported.size()), "");
    };
    const CommandResult result = runCommand(ipatool, { "download", "--bundle-identifier", "com.example" }, options);
    EXPECT_EQ(result.exitCode, 0);
    // The output keeps the escape sequences and carriage returns unchanged; only the progress
    // callback parses them.
    EXPECT_EQ(result.output,
        "\x1b[2K\rdownloading 10% |#   | (1.0/10 MB, 1 MB/s)"
        "\x1b[2K\rdownloading 10% |#   | (1.0/10 MB, 2 MB/s)"
        "\x1b[2K\rdownloading 20% |##  | (2.0/10 MB, 2 MB/s)"
        "\x1b[2K\rdownloading 100% |####| (10/10 MB, 3 MB/s)\nSaved to app.ipa\n");
    // The numbers read as a fraction, then done and total bytes: 1.0/10 MB gives 0.1, 1000000,
    // 10000000, so a MB counts as one million bytes. The second 10% line repeats the first values
    // and adds no entry.
    const std::vector<DownloadProgress> expected
        = { { 0.1, 1000000, 10000000 }, { 0.2, 2000000, 10000000 }, { 1.0, 10000000, 10000000 } };
    EXPECT_EQ(reported, expected);
}

TEST(RunCommand, OverridesReplaceOnlyVariablesOfExactlyTheSameName)
{
    test::ScopedEnv outer("KESTRUN_PROBE_CASE", "outer");
    test::ScopedEnv exact("KESTRUN_PROBE_EXACT", "old");
    FakeTools tools;
    const std::string tool = tools.install("ios");
    tools.setScenario("[ios]\nenviron\n");
    RunOptions options;
    // Only an exact name match is replaced. Lower-case kestrun_probe_case is added beside
    // KESTRUN_PROBE_CASE=outer, and a name given twice appears twice, in the order given.
    options.environment = { { "kestrun_probe_case", "inner" }, { "KESTRUN_PROBE_EXACT", "new" },
        { "KESTRUN_PROBE_TWICE", "1" }, { "KESTRUN_PROBE_TWICE", "2 «два»" } };
    const CommandResult result = runCommand(tool, {}, options);
    ASSERT_EQ(result.exitCode, 0) << result.error;

    std::vector<std::string> expected;
    for (const std::string& entry : ownEnvironment()) {
        // The expected list is the parent's environment without the one replaced entry, with every
        // override appended at the end.
        if (entry != "KESTRUN_PROBE_EXACT=old")
            expected.push_back(entry);
    }
    expected.insert(expected.end(),
        { "kestrun_probe_case=inner", "KESTRUN_PROBE_EXACT=new", "KESTRUN_PROBE_TWICE=1",
            "KESTRUN_PROBE_TWICE=2 «два»" });
    EXPECT_EQ(childEnvironment(result.output), comparable(expected));
}

TEST(RunCommand, WithoutOverridesTheChildGetsTheCurrentEnvironment)
{
    test::ScopedEnv probe("KESTRUN_PROBE_INHERITED", "значение");
    FakeTools tools;
    const std::string tool = tools.install("ios");
    tools.setScenario("[ios]\nenviron\n");
    const CommandResult result = runCommand(tool, {});
    ASSERT_EQ(result.exitCode, 0) << result.error;
    EXPECT_EQ(childEnvironment(result.output), comparable(ownEnvironment()));
}

TEST(RunCommand, ChildHoldsNoHandleOfTheProgramButItsOwnOutputAndInput)
{
    // A pipe that any child could inherit, like the pipe of another run
    // started at the same moment on another thread.
#ifdef _WIN32
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    // The pipe is made inheritable on purpose; runCommand must still keep it out of the child.
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
#else
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
#endif
    FakeTools tools;
    const std::string tool = tools.install("ios");
    const std::string pidFile = joinPath(tools.directory(), "tool.pid");
    const std::string release = joinPath(tools.directory(), "release");
    // The tool runs until the pipe has been read: should it hold the pipe's
    // other end, the read would wait for the tool's end, a minute away.
    tools.setScenario("[ios]\npidfile " + pidFile + "\nwaitfor " + release + "\n");
    // runCommand runs on its own thread because the tool blocks until release is written.
    std::thread run([&] { runCommand(tool, {}); });
    // Waits until the tool is surely running before the pipe is tested.
    while (!fileExists(pidFile))
        std::this_thread::sleep_for(10ms);

    const auto start = std::chrono::steady_clock::now();
#ifdef _WIN32
    CloseHandle(writeEnd);
    char byte = 0;
    DWORD got = 0;
    // With the only write end closed here, reading fails at once. If the tool had inherited the
    // write end, the read would block until the tool ended.
    EXPECT_FALSE(ReadFile(readEnd, &byte, 1, &got, nullptr));
    CloseHandle(readEnd);
#else
    ::close(ends[1]);
    char byte = 0;
    // Zero means end of file: no other process holds the write end.
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);
    ::close(ends[0]);
#endif
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // Releases the tool so that the run thread can finish and be joined.
    test::writeFileBytes(release, "");
    run.join();
}

#ifndef _WIN32
TEST(RunCommand, KeepsReadingWhileAGrandchildHoldsTheOutput)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    // The grandchild prints "late" after its parent has exited. runCommand must keep reading until
    // every holder of the output has closed it, not only until the tool exits.
    tools.setScenario("[ios late]\nsleep 300\nout late\\n\n"
                      "[ios]\nspawn ios late\nout early\\n\nexit 0\n");
    const CommandResult result = runCommand(tool, {});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "early\nlate\n");
}

TEST(RunCommand, AToolKilledByASignalHasNoExitCode)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    tools.setScenario("[ios]\nout before\\n\nkill\n");
    const CommandResult result = runCommand(tool, {});
    EXPECT_TRUE(result.started);
    // A tool ended by a signal counts as started but has no exit code, which is given as -1. What
    // it printed before the signal is kept.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.output, "before\n");
    EXPECT_EQ(result.error, "");
}
#else
TEST(RunCommand, ATerminatedToolReportsItsTerminationCode)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    tools.setScenario("[ios]\nout before\\n\nkill\n");
    const CommandResult result = runCommand(tool, {});
    EXPECT_TRUE(result.started);
    // The termination code of a tool ended by the fake's kill is passed through as a signed int.
    EXPECT_EQ(result.exitCode, static_cast<int>(0xC0000409));
    EXPECT_EQ(result.output, "before\n");
}
#endif

} // namespace
} // namespace kestrun
