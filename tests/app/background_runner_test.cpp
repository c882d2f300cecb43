/*
 * Tests MainWindow::inBackground, which runs a job, counts it in backgroundJobs and calls the
 * failure handler when the job throws. It is tested together with postToWindow, which delivers a
 * job's result to the window through the window guard. The tests check that results reach an open
 * window, and that they are dropped while the window is closing, once it is destroyed, or when
 * their catalogue generation has been replaced. A JobGate holds a job until the test opens it, so
 * the test can change the window's state in between. The last tests check that closing quits the
 * application only after the last job ends and only when no install or preparation is running.
 */
#include "prepare/ipa_preparation_session.h"
#include "tests/app/job_gate.h"
#include "tests/app/window_fixture.h"
#include "tests/support/waits.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kestrun::ui {
namespace {

using kestrun::test::WindowTest;

using Gate = kestrun::test::JobGate;

class BackgroundRunnerTest : public WindowTest {
protected:
    // Lets every queued call reach the GUI thread.
    void settle(MainWindowTestAccess& access)
    {
        // Waits for the job count to reach zero and then processes events, so calls posted by
        // finished jobs run before the test checks anything.
        EXPECT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
        QCoreApplication::processEvents();
    }

    // A window whose start-up work is over (the catalogue fetch, refused by
    // the offline service, is not retried), so that only the test's own jobs
    // run and use the catalogue generation and the status line.
    std::unique_ptr<MainWindow> makeQuietWindow()
    {
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        // With no retries left, the refused start-up fetch ends for good, so settle can bring the
        // count to zero.
        access.catalogRetriesLeft() = 0;
        QCoreApplication::processEvents();
        settle(access);
        return window;
    }

    // Runs the event loop until the application quits, or fails after
    // timeoutMs; true when it was the window that quit it.
    static bool quitsWithin(int timeoutMs)
    {
        QTimer guard;
        guard.setSingleShot(true);
        // exec returns 7 when the guard fires, so only a quit with code 0 counts as the window's
        // doing.
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(timeoutMs);
        return QCoreApplication::exec() == 0;
    }
};

TEST_F(BackgroundRunnerTest, ResultsReachTheOpenWindow)
{
    auto window = makeQuietWindow();
    MainWindowTestAccess access(*window);
    window->inBackground(
        [guard = window->windowGuard()] {
            // The job only posts its result; the status line is set later, when the posted call
            // runs on the window.
            MainWindow::postToWindow(guard, [](MainWindow& target) { target.setStatus(QStringLiteral("готово")); });
        },
        {});
    // The job is counted as soon as it is started, before it has run.
    EXPECT_EQ(access.backgroundJobs(), 1);
    settle(access);
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("готово"));
    EXPECT_EQ(access.backgroundJobs(), 0);
}

TEST_F(BackgroundRunnerTest, ResultsAreDroppedWhileClosing)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    Gate gate;
    bool applied = false;
    bool failed = false;
    window->inBackground(
        [&gate, &applied, guard = window->windowGuard()] {
            gate.wait();
            MainWindow::postToWindow(guard, [&applied](MainWindow&) { applied = true; });
            // The throw comes after the post, so closing alone must suppress both the result and
            // the failure handler.
            throw std::runtime_error("after the result");
        },
        [&failed] { failed = true; });
    // Closing is set while the job is still held at the gate, before it posts.
    access.closing() = true;
    gate.open();
    settle(access);
    EXPECT_FALSE(applied);
    EXPECT_FALSE(failed) << "no failure handler runs once closing has begun";
}

TEST_F(BackgroundRunnerTest, NothingReachesAWindowThatIsGone)
{
    auto window = makeWindow();
    Gate gate;
    std::atomic<bool> finished{false};
    bool applied = false;
    bool failed = false;
    window->inBackground(
        [&gate, &applied, &finished, guard = window->windowGuard()] {
            gate.wait();
            MainWindow::postToWindow(guard, [&applied](MainWindow&) { applied = true; });
            finished = true;
            throw std::runtime_error("late");
        },
        [&failed] { failed = true; });
    // The window is destroyed while the job waits, so the guard must drop both the post and the
    // failure handler.
    window.reset();
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, kestrun::test::kWorkWaitMs));
    // Gives any wrongly queued call time to arrive before the flags are checked.
    QTest::qWait(50);
    EXPECT_FALSE(applied);
    EXPECT_FALSE(failed);
}

TEST_F(BackgroundRunnerTest, AStaleGenerationIsDropped)
{
    auto window = makeQuietWindow();
    MainWindowTestAccess access(*window);
    Gate first;
    Gate second;
    std::vector<int> applied;
    const auto request = [&](int name, Gate& gate) {
        // Each request bumps the generation and captures its new value; postToWindow delivers only
        // if the member still holds that value.
        const std::uint64_t generation = ++access.catalogGeneration();
        window->inBackground(
            [&gate, &applied, name, generation, guard = window->windowGuard()] {
                gate.wait();
                MainWindow::postToWindow(guard, MainWindowTestAccess::catalogGenerationMember(), generation,
                                         [&applied, name](MainWindow&) { applied.push_back(name); });
            },
            {});
    };
    request(1, first);
    request(2, second);
    // The newer request finishes first and applies. The older one finishes afterwards carrying a
    // stale generation, so only 2 is recorded.
    second.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 1; }, kestrun::test::kWorkWaitMs));
    first.open();
    settle(access);
    EXPECT_EQ(applied, std::vector<int>{2});
}

TEST_F(BackgroundRunnerTest, AnExceptionReachesOnFailureOnceAfterTheResults)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    std::vector<QString> events;
    window->inBackground(
        [&events, guard = window->windowGuard()] {
            MainWindow::postToWindow(guard, [&events](MainWindow&) { events.push_back(QStringLiteral("result")); });
            // A thrown value that is not an exception class still reaches the failure handler, and
            // only after the posted result.
            throw 42; // not even an exception class
        },
        [&events] { events.push_back(QStringLiteral("failure")); });
    settle(access);
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("result"), QStringLiteral("failure")}));
}

TEST_F(BackgroundRunnerTest, AnEmptyJobFailsAndAMissingHandlerOnlyLowersTheCount)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    int failures = 0;
    // An empty job counts as a failure and calls its handler. A throwing job with no handler only
    // lowers the count.
    window->inBackground({}, [&failures] { ++failures; });
    window->inBackground([] { throw std::runtime_error("nobody listens"); }, {});
    EXPECT_EQ(access.backgroundJobs(), 2);
    settle(access);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(access.backgroundJobs(), 0);
}

TEST_F(BackgroundRunnerTest, ClosingQuitsWhenTheLastJobEnds)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    Gate gate;
    for (int job = 0; job < 3; ++job)
        window->inBackground([&gate] { gate.wait(); }, {});
    access.closing() = true;
    // The gate opens only after quitsWithin has started the event loop.
    QTimer::singleShot(100, [&gate] { gate.open(); });
    EXPECT_TRUE(quitsWithin(5000));
    EXPECT_EQ(access.backgroundJobs(), 0);
}

TEST_F(BackgroundRunnerTest, ClosingDoesNotQuitUnderARunningInstallOrPreparation)
{
    struct Case {
        const char* name;
        bool install;
        bool preparation;
    };
    for (const Case c : {Case{"install", true, false}, Case{"preparation", false, true}}) {
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        access.installRunning() = c.install;
        access.preparationSession() = c.preparation ? new IpaPreparationSession(window.get()) : nullptr;
        access.closing() = true;
        // Either a running install or a preparation session keeps the application running even
        // after the only job ends.
        window->inBackground([] {}, {});
        // No quit within 500 ms is taken as the window holding on, while the job count still
        // reaches zero.
        EXPECT_FALSE(quitsWithin(500)) << c.name;
        EXPECT_EQ(access.backgroundJobs(), 0) << c.name;
    }
}

} // namespace
} // namespace kestrun::ui
