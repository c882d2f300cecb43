/*
 * Runs this test program again as a child process that hangs in a wait on purpose, with the hang
 * watch set to fire after 3 s. The test then checks that the child's merged output names the test,
 * the wait's place and its pending text, and that the child ended with a nonzero code.
 */
#include "tests/support/wait_for.h"
#include "tests/support/waits.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace kestrun::test {
namespace {

// Stands still in a wait that never ends: run only by the test below, in a
// program of its own.
TEST(HangWatch, DISABLED_StandsStillInAWait)
{
    // An hour-long wait that never succeeds; the test below expects its describing text after
    // "still under way".
    waitFor([] { return false; }, 3600000, [] { return std::string("the answer that never comes"); });
}

TEST(HangWatch, AHungTestSaysWhereItWaitsAndEndsAsAFailure)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The 3600 s limit arms the watch, and the 3 s override makes it fire long before the wait or
    // the limit would end.
    environment.insert(QStringLiteral("KESTRUN_TEST_TIMEOUT"), QStringLiteral("3600"));
    environment.insert(QStringLiteral("KESTRUN_HANG_WATCH_SECONDS"), QStringLiteral("3"));
    // The child counts from its own start, not from this test's wrapper.
    environment.remove(QStringLiteral("KESTRUN_TEST_STARTED"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=HangWatch.DISABLED_StandsStillInAWait"),
            QStringLiteral("--gtest_also_run_disabled_tests") });
    // Bounds this test in case the watch never fires in the child.
    ASSERT_TRUE(child.waitForFinished(kWorkWaitMs));
    const QString output = QString::fromUtf8(child.readAll());
    // A normal exit with a nonzero code is the watch's own exit with code 1, not a crash.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_NE(child.exitCode(), 0) << output.toStdString();
    for (const char* told : { "[ RUN      ] HangWatch.DISABLED_StandsStillInAWait",
             "hang watch: HangWatch.DISABLED_StandsStillInAWait has run for",
             "hang watch: in the wait at tests/support/hang_watch_test.cpp:",
             "still under way: the answer that never comes", "hang watch: the test is stopped" })
        EXPECT_TRUE(output.contains(QString::fromUtf8(told))) << told << "\n" << output.toStdString();
}

} // namespace
} // namespace kestrun::test
