/*
 * Tests a scriptable fake command-line tool run as a real child process. FakeTools installs an
 * executable under a chosen tool name, setScenario hands it a text script, and runChild starts it
 * and returns its exit code and output. The script is split into sections headed by a bracketed
 * tool name, optional leading arguments and an optional calls range; a call whose first argument
 * is list gets the [ios list] section, while one with info falls through to [ios]. Script lines
 * such as out, err, exit, repeat, copy, grow, write and waitfor act on the run, ${after X} expands
 * to the argument following X, and calls() reads back every run.
 */
#include "platform/files.h"
#include "platform/system_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrun::test {
namespace {

TEST(FakeTool, PlaysTheToolItWasInstalledAsAndLogsWhatItReceived)
{
    FakeTools tools;
    const std::string ios = tools.install("ios");
    // An out line turns the escaped \\n into a real newline, so the listed output ends in one; a
    // plain out line adds none, as "other" shows.
    tools.setScenario("logenv KESTRUN_PROBE_VAR\n"
                      "[ios list]\n"
                      "out {\"deviceList\":[]}\\n\n"
                      "exit 0\n"
                      "[ios]\n"
                      "out other\n"
                      "exit 3\n");
    // Each argument tests quoting on the way into the child: a space, an embedded quote, a
    // trailing backslash, an empty string and Cyrillic text. The calls() check below confirms that
    // all of them arrive unchanged.
    const std::vector<std::string> arguments = {"list", "with space", "quote\"inside", "trailing\\", "", "Кеструн"};
    const ChildResult listed = runChild(ios, arguments);
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.output, "{\"deviceList\":[]}\n");
    const ChildResult other = runChild(ios, {"info"});
    EXPECT_EQ(other.exitCode, 3);
    EXPECT_EQ(other.output, "other");

    // calls() gives one record per run, in run order, holding the tool name and its exact argument
    // list.
    const std::vector<FakeCall> calls = tools.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tool, "ios");
    EXPECT_EQ(calls[0].arguments, arguments);
    EXPECT_EQ(calls[1].arguments, std::vector<std::string>{"info"});
}

TEST(FakeTool, CountsCallsForScriptedRetries)
{
    FakeTools tools;
    const std::string pair = tools.install("ios");
    // The calls=1-2 range limits the first section to the first and second matching calls. The
    // third call falls to the unrestricted section, which has no exit line and so ends with code
    // 0.
    tools.setScenario("[ios pair] calls=1-2\n"
                      "err denied\\n\n"
                      "exit 1\n"
                      "[ios pair]\n"
                      "out paired\n");
    EXPECT_EQ(runChild(pair, {"pair"}).exitCode, 1);
    EXPECT_EQ(runChild(pair, {"pair"}).exitCode, 1);
    const ChildResult third = runChild(pair, {"pair"});
    EXPECT_EQ(third.exitCode, 0);
    EXPECT_EQ(third.output, "paired");
}

TEST(FakeTool, RepeatsLargeOutputExactly)
{
    FakeTools tools;
    const std::string tool = tools.install("ipatool");
    // 100000 copies of a ten-byte string must come to exactly 1,000,000 bytes. Checking the last
    // ten bytes catches output cut short at the end.
    tools.setScenario("[ipatool]\nrepeat 100000 out 0123456789\n");
    const ChildResult result = runChild(tool, {});
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_EQ(result.output.size(), 1000000u);
    EXPECT_EQ(result.output.substr(999990), "0123456789");
}

TEST(FakeTool, WritesWhereTheCallerSaid)
{
    FakeTools tools;
    const std::string tool = tools.install("ipatool");
    const std::string source = tools.directory() + "/source.bin";
    // The content holds a NUL byte, so its length of 10 is passed explicitly; a bare literal would
    // stop at the NUL.
    ASSERT_TRUE(writeFileBytes(source, std::string("PK\x03\x04\0bytes", 10)));
    // Both copy and grow resolve ${after --output} to the target path, and grow 5 appends five 'x'
    // bytes. In the out line, a flag that is absent expands to nothing, and an unclosed ${after
    // --output stays as literal text, giving "42||${after --output".
    tools.setScenario("[ipatool download]\ncopy " + source + " ${after --output}\n"
                      "grow ${after --output} 5\n"
                      "out ${after --app-id}|${after --missing}|${after --output\n");
    const std::string target = tools.directory() + "/target.ipa";
    const ChildResult result = runChild(tool, {"download", "--app-id", "42", "--output", target});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readFileBytes(target), std::string("PK\x03\x04\0bytes", 10) + "xxxxx");
    EXPECT_EQ(result.output, "42||${after --output");
}

TEST(FakeTool, WaitsForTheTestsSignal)
{
    FakeTools tools;
    const std::string tool = tools.install("ios");
    const std::string signal = tools.directory() + "/go";
    const std::string reached = tools.directory() + "/reached";
    // The write happens before waitfor blocks, so once the reached file exists the child is known
    // to be inside its wait.
    tools.setScenario("[ios]\nwrite " + reached + " yes\nwaitfor " + signal + "\nout after the signal\n");
    ChildResult result;
    std::atomic<bool> ended = false;
    // runChild blocks until the child exits, so it runs on its own thread. ended is atomic because
    // the main thread reads it while this thread writes it.
    std::thread run([&] {
        result = runChild(tool, {});
        ended = true;
    });
    while (!fileExists(reached))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The extra 100 ms gives a child that ignored waitfor time to finish, so the ended check would
    // catch it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ended) << "it waits";
    // Creating the signal file, even as an empty one, releases the wait.
    EXPECT_TRUE(writeFileBytes(signal, ""));
    run.join();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "after the signal");
}

} // namespace
} // namespace kestrun::test
