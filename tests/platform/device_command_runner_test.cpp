/*
 * Drives runDeviceCommand against a fake go-ios that follows scenario text, then checks the
 * started flag, exit code, collected output, error text and timeout flag of each CommandResult.
 * The fixture installs the fake tool, sets the scenario before each call and times only the call
 * itself, so tests can bound how long deadlines take. The cases cover the output cap, deadlines
 * counted from before the start, crashes, a missing program, text refused before any process
 * exists, and the environment the child receives. That environment is compared with this process's
 * own after the expected pairs are applied.
 */
#include "platform/device_command_runner.h"
#include "platform/files.h"
#include "tests/support/fake_tools.h"
#include "tests/support/scoped_env.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win_text.h"
#include <cwchar>
#include <windows.h>
#else
// The POSIX list of this process's environment, read directly to see what a child inherits.
extern char** environ;
#endif

namespace kestrun::ui {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::FakeTools;

// The user-facing error texts, compared exactly against result.error.
const std::string kTooLarge = "go-ios вернул слишком большой ответ. Команда остановлена; повторите подключение iPhone.";
const std::string kTimedOut = "go-ios не ответил за отведённое время. Команда остановлена. Проверьте кабель, "
                              "разблокируйте iPhone и повторите попытку.";
const std::string kStartTimedOut = "go-ios не запустился за отведённое время. Повторите попытку.";
const std::string kCrashed = "go-ios неожиданно завершился. Повторите попытку.";

// The limit of runs that are meant to end before it: far beyond a start of
// the fake tool on a busy machine.
constexpr int kAmpleMs = 60000;

class DeviceCommandRunner : public testing::Test {
protected:
    // Runs the fake go-ios with this scenario and measures the call.
    CommandResult run(const std::string& scenario, int timeoutMs, std::int64_t cap,
        const std::vector<std::string>& arguments = { "list" }, const EnvironmentPairs& extra = {})
    {
        m_tools.setScenario(scenario);
        const auto start = std::chrono::steady_clock::now();
        CommandResult result = runDeviceCommand(m_ios, arguments, timeoutMs, cap, extra);
        // Only the runDeviceCommand call is timed; writing the scenario is left out.
        m_elapsed = std::chrono::steady_clock::now() - start;
        return result;
    }

    FakeTools m_tools;
    // Members are built in declaration order, so m_tools exists before install is called on it.
    const std::string m_ios = m_tools.install("ios");
    std::chrono::steady_clock::duration m_elapsed {};
};

void expectSuccess(const CommandResult& result, std::size_t outputSize)
{
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.output.size(), outputSize);
}

void expectStopped(const CommandResult& result, const std::string& error)
{
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.error, error);
    // timedOut is expected only with the deadline error; stops for the cap or a crash must leave
    // it false.
    EXPECT_EQ(result.timedOut, error == kTimedOut);
}

TEST_F(DeviceCommandRunner, ReturnsEverythingPrintedAndTheExitCode)
{
    // Text from both the out and the err lines lands in output, in order, and the scenario's exit
    // 3 comes back as exitCode.
    const CommandResult result = run("[ios]\nout {\"deviceList\":[]}\\n\nerr warning\\n\nexit 3\n", kAmpleMs, 1 << 20);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.output, "{\"deviceList\":[]}\nwarning\n");
    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.timedOut);
}

TEST_F(DeviceCommandRunner, OutputOfExactlyTheCapSucceeds)
{
    // Output equal to the cap is not over it: 300000 bytes against a cap of 300000 succeed.
    const CommandResult result = run("[ios]\nrepeat 300000 out x\n", kAmpleMs, 300000);
    expectSuccess(result, 300000);
    EXPECT_EQ(result.output, std::string(300000, 'x'));
}

TEST_F(DeviceCommandRunner, OneByteOverTheCapStopsTheToolInTheSameChunk)
{
    // "12345" is five bytes against a cap of 4; the chunk that would overflow is dropped whole, so
    // nothing is kept.
    const CommandResult result = run("[ios]\nout 12345\nexit 0\n", kAmpleMs, 4);
    expectStopped(result, kTooLarge);
    EXPECT_EQ(result.output, "");
}

TEST_F(DeviceCommandRunner, OneByteOverTheCapStopsTheToolInALaterChunk)
{
    // The pause lets the first piece arrive on its own; the cap, not the
    // limit, ends the hang.
    const CommandResult result = run("[ios]\nout 1234\nsleep 1000\nout 5\nhang\n", kAmpleMs, 4);
    // The first chunk fills the cap of 4 exactly; the later "5" would make five bytes, so it is
    // dropped and the tool is stopped before its hang.
    expectStopped(result, kTooLarge);
    EXPECT_EQ(result.output, "1234");
}

TEST_F(DeviceCommandRunner, EndlessOutputIsStoppedAtTheCap)
{
    // The cap, not the limit, ends it, however slowly a busy machine reads.
    // Under Wine every piece passes through the one wineserver, which a busy
    // machine starves: a quarter of a megabyte then takes from seconds to
    // minutes, where Windows and Linux take milliseconds.
    constexpr std::size_t cap = 256u << 10;
    // The repeat count would never finish, and the 240 s limit leaves the cap as the only thing
    // that can end the run.
    const CommandResult result = run("[ios]\nrepeat 100000000000 out 0123456789abcdef\n", 240000, cap);
    expectStopped(result, kTooLarge);
    // The output never passes the cap; the lower bound allows up to 65536 bytes of the refused
    // last read to be missing.
    EXPECT_LE(result.output.size(), cap);
    EXPECT_GE(result.output.size(), cap - 65536);
}

TEST_F(DeviceCommandRunner, CapsBelowOneCountAsOneByte)
{
    // A cap of 0 acts as 1, so "a" fits, while "ab" overflows the one-byte cap that -7 also
    // becomes.
    expectSuccess(run("[ios]\nout a\n", kAmpleMs, 0), 1);
    expectStopped(run("[ios]\nout ab\n", kAmpleMs, -7), kTooLarge);
}

TEST_F(DeviceCommandRunner, DeadlineWhilePrintingKeepsWhatArrived)
{
    const CommandResult result
        = run("[ios]\nout partial\\n\nsleep 50\nout more\\n\nhang\n", test::kLimitBeyondAnyStartMs, 1 << 20);
    // The pieces that arrived before the deadline are kept, even though the tool is stopped.
    expectStopped(result, kTimedOut);
    EXPECT_EQ(result.output, "partial\nmore\n");
    // At least the limit, and well under limit plus 20 s: the runner stops at the deadline instead
    // of waiting out the hang.
    EXPECT_GE(m_elapsed, std::chrono::milliseconds(test::kLimitBeyondAnyStartMs));
    EXPECT_LT(m_elapsed, std::chrono::milliseconds(test::kLimitBeyondAnyStartMs) + 20s) << "stopped at the limit";
}

TEST_F(DeviceCommandRunner, DeadlineCountsFromBeforeTheStart)
{
    // With one millisecond the limit has passed by the time the tool runs:
    // either the start wait or the loop reports it, never a result.
    for (const int timeoutMs : { 1, 0, -100 }) {
        // The tool would sleep 20 s, so the 15 s bound shows it was stopped rather than waited
        // for; with 0 and -100 the limit has already passed.
        const CommandResult result = run("[ios]\nsleep 20000\nout late\n", timeoutMs, 1 << 20);
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_EQ(result.output, "");
        // The expired limit can be caught while waiting for the start (not started, start-timeout
        // text) or in the read loop (started, timeout text); both outcomes are accepted.
        if (result.started)
            expectStopped(result, kTimedOut);
        else
            EXPECT_EQ(result.error, kStartTimedOut);
        EXPECT_LT(m_elapsed, 15s) << "the tool did not run its course";
    }
}

TEST_F(DeviceCommandRunner, SlowToolWithinTheLimitSucceeds)
{
    const CommandResult result = run("[ios]\nsleep 250\nout done\n", kAmpleMs, 1 << 20);
    // "done" is four bytes.
    expectSuccess(result, 4);
}

TEST_F(DeviceCommandRunner, CrashAfterPrintingKeepsTheOutput)
{
    // kill ends the tool abnormally; the result is -1 with the crash text, and the output already
    // read is kept.
    const CommandResult result = run("[ios]\nout before the crash\\n\nkill\n", kAmpleMs, 1 << 20);
    expectStopped(result, kCrashed);
    EXPECT_EQ(result.output, "before the crash\n");
}

TEST_F(DeviceCommandRunner, MissingProgramFailsToStart)
{
    // Called directly, without run(), because a path that does not exist needs no scenario.
    const CommandResult result
        = runDeviceCommand(joinPath(m_tools.directory(), "absent"), { "list" }, kAmpleMs, 1024, {});
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.error, "Не удалось запустить go-ios. Проверьте утилиту в разделе «Настройка».");
}

TEST_F(DeviceCommandRunner, RefusesBadTextBeforeAnyProcessExists)
{
    const std::string badPath = "Путь к go-ios пуст или имеет неверную кодировку.";
    const std::string badArguments = "Параметры команды go-ios имеют неверную кодировку.";
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
        std::string error;
    };
    // Each row holds invalid UTF-8 or an embedded NUL; the fifth row has both a bad path and a bad
    // argument and must report the path.
    const std::vector<Case> cases = {
        { "", { "list" }, badPath },
        { m_ios + "\xff", { "list" }, badPath },
        { m_ios + "\0x"s, { "list" }, badPath },
        { m_ios + "\xed\xa0\x80", { "list" }, badPath },
        { m_ios + "\xc0\xaf", { "bad\xff" }, badPath },
        { m_ios, { "list", "bad\xfe" }, badArguments },
        { m_ios, { "list", "cut\0here"s }, badArguments },
        { m_ios, { "\xf0\x9f\x98" }, badArguments },
    };
    for (const Case& row : cases) {
        const CommandResult result = runDeviceCommand(row.program, row.arguments, kAmpleMs, 1024, {});
        EXPECT_EQ(result.error, row.error);
        EXPECT_FALSE(result.started);
        EXPECT_EQ(result.exitCode, -1);
    }
    // No recorded call to the fake tool shows that every refusal came before a process was
    // started.
    EXPECT_TRUE(m_tools.calls().empty());
    // Valid non-ASCII and empty arguments pass unchanged; the args scenario prints each argument
    // on its own line.
    EXPECT_EQ(run("[ios]\nargs\n", kAmpleMs, 1024, { "Кеструн 😀", "" }).output, "Кеструн 😀\n\n");
}

std::vector<std::string> sortedEntries(const std::string& output)
{
    std::vector<std::string> entries;
    std::size_t at = 0;
    // Splits at NUL terminators and keeps a final piece that has none (end is npos); sorting makes
    // the comparison independent of order.
    while (at < output.size()) {
        const std::size_t end = output.find('\0', at);
        entries.push_back(output.substr(at, end - at));
        at = end == std::string::npos ? output.size() : end + 1;
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// This process's environment as a child inherits it, in UTF-8. On Windows
// that is the process block (the C runtime's environ is a copy in the ANSI
// code page, in its own order), read as the fake tool reads its own.
std::vector<std::string> processEnvironment()
{
    std::vector<std::string> entries;
#ifdef _WIN32
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of NUL-terminated strings closed by an empty one, where the loop
        // stops.
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1)
            entries.push_back(narrow(entry));
        FreeEnvironmentStringsW(block);
    }
#else
    for (char** entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
#endif
    return entries;
}

std::vector<std::string> ownEnvironment(const EnvironmentPairs& changes = {})
{
    std::vector<std::string> entries = processEnvironment();
    // Removes every entry that starts with "NAME=" (the '=' keeps longer names that share the
    // prefix) and appends the new one, so a later pair for the same name wins.
    for (const auto& [name, value] : changes) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                          [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; }),
            entries.end());
        entries.push_back(name + "=" + value);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_F(DeviceCommandRunner, InheritsTheEnvironmentUnchangedWithoutPairs)
{
    // A non-ASCII value also checks that the text reaches the child intact.
    test::ScopedEnv probe("KESTRUN_PROBE", "как есть");
    const CommandResult result = run("[ios]\nenviron\n", kAmpleMs, 1 << 20, { "list" });
    ASSERT_EQ(result.exitCode, 0) << result.error;
#ifdef _WIN32
    // Wine hands a child its environment block sorted while its own starts in
    // the Unix order; Windows keeps every block sorted. The entries count.
    EXPECT_EQ(sortedEntries(result.output), ownEnvironment());
#else
    // Here the order must match too: each entry is followed by a NUL, the form sortedEntries
    // splits.
    std::string expected;
    for (const std::string& entry : processEnvironment())
        expected += entry + '\0';
    EXPECT_EQ(result.output, expected);
#endif
}

TEST_F(DeviceCommandRunner, AddsTheGoIosPairsAndThenTheCallersOwn)
{
    test::ScopedEnv probe("KESTRUN_PROBE", "old");
    const CommandResult apps = run("[ios]\nenviron\n", kAmpleMs, 1 << 20, { "apps" });
    // apps gets the agent pair on top of the inherited environment.
    EXPECT_EQ(sortedEntries(apps.output), ownEnvironment({ { "ENABLE_GO_IOS_AGENT", "user" } }));

    // The caller's pairs are applied after the command's, so "off" replaces "user" for install and
    // KESTRUN_PROBE becomes "new".
    const EnvironmentPairs extra = { { "KESTRUN_PROBE", "new" }, { "ENABLE_GO_IOS_AGENT", "off" },
        { "USBMUXD_SOCKET_ADDRESS", "127.0.0.1:27015" } };
    const CommandResult install = run("[ios]\nenviron\n", kAmpleMs, 1 << 20, { "install", "--path=app.ipa" }, extra);
    EXPECT_EQ(sortedEntries(install.output), ownEnvironment(extra));

    const EnvironmentPairs socket = { { "USBMUXD_SOCKET_ADDRESS", "127.0.0.1:1" } };
    // list gets no agent pair, only the caller's socket address.
    const CommandResult list = run("[ios]\nenviron\n", kAmpleMs, 1 << 20, { "list" }, socket);
    EXPECT_EQ(sortedEntries(list.output), ownEnvironment(socket));
}

} // namespace
} // namespace kestrun::ui
