/*
 * Tests what closing the main window does in each state it can be in: which message box it shows,
 * whether it marks itself closing, whether it hides, and how the process ends after a grace
 * period. Message boxes are printed to stderr, and the button to press is preset through
 * KESTRUN_MESSAGE_BOX_ANSWER, so each close can be checked without a person. Background jobs are
 * held open with a JobGate, and state is set directly through MainWindowTestAccess. Death tests
 * watch the immediate exit from a child process. The link tests check that a window made with its
 * flag set opens links through a detached copy of the program, and that one made without it hands
 * them to QDesktopServices.
 */
#include "tests/app/job_gate.h"
#include "tests/app/window_fixture.h"

#include "app/shell_open.h"
#include "prepare/ipa_preparation_session.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <optional>

namespace kestrun::ui {
namespace {

using kestrun::test::JobGate;
using kestrun::test::ScopedEnv;
using kestrun::test::WindowTest;

// QDesktopServices calls the slot named "open" by name with the QUrl, so it must stay a slot with
// this signature.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // Every URL handed to the handler, in call order.
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// Runs the event loop until the application quits, or gives up after
// timeoutMs; true when something quit it.
bool quitsWithin(int timeoutMs)
{
    // The timer lives on the stack, so it is stopped when the function returns and cannot fire in
    // a later event loop.
    QTimer guard;
    guard.setSingleShot(true);
    // A quit ends exec() with 0, so the guard's nonzero code makes a timeout read as false.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    guard.start(timeoutMs);
    return QCoreApplication::exec() == 0;
}

class ClosingTest : public WindowTest {
protected:
    // The variable makes message boxes print to stderr instead of waiting for a click, and it
    // stays set for the fixture's whole life.
    ClosingTest()
        : m_printBoxes("KESTRUN_PRINT_MESSAGE_BOXES", "1")
    {
    }

    // Closes the window the way the title bar does and returns the message
    // boxes it showed, one "icon\ttitle\ttext" line each.
    static std::string closeAndReadBoxes(MainWindow& window)
    {
        // Anything else written to stderr during the close lands in the result too, which is why
        // callers match on a prefix or on the absence of a tab.
        testing::internal::CaptureStderr();
        window.close();
        return testing::internal::GetCapturedStderr();
    }

    ScopedEnv m_printBoxes;
};

// Leaves the text open, so boxLine("warning", "T") gives "warning\tT\t" and matches any box with
// that icon and title through rfind(prefix, 0).
std::string boxLine(const char* icon, const char* title)
{
    return std::string(icon) + "\t" + title + "\t";
}

TEST_F(ClosingTest, EachSituationHasItsAnswer)
{
    // The flags up to processJob set the window's state before the close, answer is the button
    // label to press, and box, closing and visible are what must follow.
    struct Case {
        const char* name;
        bool updateApplying, preparation, install, closingBefore, job, processJob;
        const char* answer;
        // Expected.
        std::optional<std::string> box;
        bool closing, visible;
    };
    const std::string question = boxLine("warning", "Принудительно закрыть «Кеструн»?");
    // The rows show the precedence: the first has every flag set yet gets only the update box and
    // no closing. A preparation comes next and gives no box, with closing set but the window still
    // shown. An install comes after that, and a background job last.
    const Case cases[] = {
        {"update applying", true, true, true, false, true, true, "", boxLine("information", "Идёт обновление"), false,
         true},
        {"preparation running", false, true, true, false, true, true, "", std::nullopt, true, true},
        {"install, closing already", false, false, true, true, false, true, "", std::nullopt, true, true},
        {"install, job, keep waiting", false, false, true, false, false, true, "Продолжить ожидание", question, false,
         true},
        {"install, job, question closed", false, false, true, false, false, true, "", question, false, true},
        {"install, job, forced", false, false, true, false, false, true, "Закрыть принудительно", question, true,
         false},
        {"install, no job", false, false, true, false, false, false, "Закрыть принудительно",
         boxLine("information", "Операция ещё идёт"), false, true},
        {"idle", false, false, false, false, false, false, "", std::nullopt, true, false},
        {"background job, closing already", false, false, false, true, true, true, "", std::nullopt, true, true},
        {"background job, job", false, false, false, false, true, true, "", std::nullopt, true, false},
        {"background job, no job", false, false, false, false, true, false, "",
         boxLine("information", "Фоновая операция ещё идёт"), false, true},
    };
    // Each case gets a fresh window, and its answer variable is scoped to the iteration.
    for (const Case& c : cases) {
        // Empty where no box is expected or where the box is closed without a button.
        ScopedEnv answer("KESTRUN_MESSAGE_BOX_ANSWER", std::string(c.answer));
        auto window = makeWindow(c.processJob);
        MainWindowTestAccess access(*window);
        window->show();
        access.updateApplying() = c.updateApplying;
        access.installRunning() = c.install;
        access.closing() = c.closingBefore;
        if (c.preparation)
            access.preparationSession() = new IpaPreparationSession(window.get());
        // Declared before the job so the captured reference stays valid, and opened at the end of
        // the iteration so the job can end.
        JobGate gate;
        if (c.job)
            window->inBackground([&gate] { gate.wait(); }, {});
        // Every row expects the token set after the close, including refused closes, so any close
        // attempt stops a running trust repair.
        auto token = std::make_shared<std::atomic<bool>>(false);
        access.trustCancel() = token;

        const std::string boxes = closeAndReadBoxes(*window);

        // With no box expected, the absence of a tab in the output means not a single box line was
        // printed.
        if (c.box)
            EXPECT_EQ(boxes.rfind(*c.box, 0), 0u) << c.name << ": " << boxes;
        else
            EXPECT_EQ(boxes.find('\t'), std::string::npos) << c.name << ": " << boxes;
        EXPECT_EQ(access.closing(), c.closing) << c.name;
        EXPECT_EQ(window->isVisible(), c.visible) << c.name;
        EXPECT_TRUE(token->load()) << c.name << ": a running trust repair stops";

        // The window goes before its exit timer could fire.
        gate.open();
        // The gate must already be open, or this wait runs out; it keeps one case's job from
        // carrying into the next.
        EXPECT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs))
            << c.name;
    }
}

TEST_F(ClosingTest, UpdateBoxComesEveryTimeAndNeverClosing)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    window->show();
    access.updateApplying() = true;
    // A second close shows the same box again, so the refusal is not remembered and closing stays
    // false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string boxes = closeAndReadBoxes(*window);
        EXPECT_NE(boxes.find("«Кеструн» заменяет свои файлы, это несколько секунд. Программа перезапустится сама."),
                  std::string::npos);
        EXPECT_FALSE(access.closing());
    }
}

TEST_F(ClosingTest, TheForceQuestionComesBackUntilForcedThenClosesStayQuiet)
{
    auto window = makeWindow(true);
    MainWindowTestAccess access(*window);
    window->show();
    access.installRunning() = true;
    // A fresh cancellation object, so CancelRequested below can only come from the forced answer.
    access.installCancellation() = std::make_shared<InstallCancellation>();
    const std::string question = boxLine("warning", "Принудительно закрыть «Кеструн»?")
                                 + "Безопаснее дождаться завершения. Принудительный выход остановит утилиты установки.";
    {
        ScopedEnv answer("KESTRUN_MESSAGE_BOX_ANSWER", "Продолжить ожидание");
        EXPECT_EQ(closeAndReadBoxes(*window).rfind(question, 0), 0u);
        EXPECT_EQ(closeAndReadBoxes(*window).rfind(question, 0), 0u);
        EXPECT_TRUE(window->isVisible());
    }
    ScopedEnv answer("KESTRUN_MESSAGE_BOX_ANSWER", "Закрыть принудительно");
    EXPECT_EQ(closeAndReadBoxes(*window).rfind(question, 0), 0u);
    EXPECT_TRUE(access.closing());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(access.installCancellation()->value(), InstallCancellation::CancelRequested)
        << "the install is asked to stop";
    // Once closing is set, a further close prints nothing at all.
    EXPECT_EQ(closeAndReadBoxes(*window), "");
}

TEST_F(ClosingTest, AForcedExitQuitsWhenTheInstallEndsWithinTheGrace)
{
    ScopedEnv answer("KESTRUN_MESSAGE_BOX_ANSWER", "Закрыть принудительно");
    auto window = makeWindow(true);
    MainWindowTestAccess access(*window);
    // Short grace: the install ends right after the forced close, well inside it, and the loop
    // must then quit with 0.
    access.installExitGraceMs() = 200;
    window->show();
    access.installRunning() = true;
    closeAndReadBoxes(*window);
    access.installRunning() = false;
    EXPECT_TRUE(quitsWithin(5000));
}

TEST_F(ClosingTest, BackgroundJobsThatEndInTimeQuitTheProgram)
{
    auto window = makeWindow(true);
    MainWindowTestAccess access(*window);
    // A grace of a minute cannot run out within quitsWithin's 5 s, so only the job's end can quit
    // the loop.
    access.backgroundExitGraceMs() = 60000;
    window->show();
    JobGate gate;
    window->inBackground([&gate] { gate.wait(); }, {});
    closeAndReadBoxes(*window);
    EXPECT_FALSE(window->isVisible());
    // Opened after the loop has started, so the quit happens while exec() is running.
    QTimer::singleShot(100, [&gate] { gate.open(); });
    EXPECT_TRUE(quitsWithin(5000));
    EXPECT_EQ(access.backgroundJobs(), 0);
}

TEST_F(ClosingTest, ClosingDuringAPreparationEndsWhenThePreparationHasEnded)
{
    installRequiredTools();
    // Makes the download hang, so the preparation stays busy until closing cancels it.
    m_tools.setScenario("[ipatool download]\nhang\n");
    for (const bool jobStillRunning : { false, true }) {
        const char* name = jobStillRunning ? "a job still runs" : "nothing else runs";
        auto window = makeWindow(true);
        MainWindowTestAccess access(*window);
        access.backgroundExitGraceMs() = 60000;
        window->show();
        // What the window starts once drawn (device, catalogue, sign-in
        // channel) has ended first: "nothing else runs" must hold also where
        // those jobs are slow to end (Windows, Wine).
        QCoreApplication::processEvents();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !access.startPending() && access.backgroundJobs() == 0; }, test::kWorkWaitMs))
            << name;
        auto request = std::make_shared<InstallPreflightContext>();
        request->app.name = "Polycam";
        request->app.storeId = 1634422317;
        request->ipatoolPath = access.ipatoolPath();
        request->inspectorPath = access.inspectorPath();
        access.startIpaPreparation(request, false);
        // Becomes null once the session is deleted, which is how the wait below sees its end.
        const QPointer<IpaPreparationSession> preparation = access.preparationSession();
        ASSERT_TRUE(preparation && preparation->isBusy()) << name;
        JobGate gate;
        if (jobStillRunning)
            window->inBackground([&gate] { gate.wait(); }, {});

        // A running preparation gives no box, whether or not another job runs.
        EXPECT_EQ(closeAndReadBoxes(*window).find('\t'), std::string::npos) << name << ": no box";
        EXPECT_TRUE(access.closing()) << name;
        EXPECT_TRUE(window->isVisible()) << name << ": closing waits for the preparation";

        // Closing cancelled it; its end closes the window again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return preparation.isNull(); }, test::kWorkWaitMs))
            << name << ": the session is deleted";
        EXPECT_EQ(access.preparationSession(), nullptr) << name;
        EXPECT_FALSE(access.installCheckOrPreparationRunning()) << name;

        if (!jobStillRunning) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, test::kWorkWaitMs))
                << name << ", background jobs: " << access.backgroundJobs();
            continue;
        }
        // Gives a close that should not happen time to hide the window before the check.
        QTest::qWait(50);
        EXPECT_TRUE(window->isVisible()) << name << ": the close waits for the job";
        QTimer::singleShot(100, [&gate] { gate.open(); });
        EXPECT_TRUE(quitsWithin(5000)) << name;
        EXPECT_EQ(access.backgroundJobs(), 0) << name;
    }
}

// The immediate exit ends this process: it is watched from outside.
class ClosingExitTest : public ClosingTest {
protected:
    // The threadsafe style re-runs the test binary for the child, which is needed because the
    // window starts threads.
    ClosingExitTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Runs the event loop long enough for the exit check; a quit or nothing
    // at all ends the child with codes the test does not accept.
    static void runUntilTheExitCheck()
    {
        // Only the window's own exit can give code 0; a timeout exits with 3, and a normal quit
        // falls through to 4.
        QTimer::singleShot(10000, [] { std::exit(3); });
        QCoreApplication::exec();
        std::exit(4);
    }
};

TEST_F(ClosingExitTest, AJobStillRunningAfterTheGraceEndsTheProcessAtOnce)
{
    // The gate is shared and captured by value, so the job thread keeps it alive; nothing ever
    // opens it, and the grace must run out.
    EXPECT_EXIT(
        {
            auto window = makeWindow(true);
            MainWindowTestAccess access(*window);
            access.backgroundExitGraceMs() = 100;
            window->show();
            auto gate = std::make_shared<JobGate>();
            window->inBackground([gate] { gate->wait(); }, {});
            closeAndReadBoxes(*window);
            runUntilTheExitCheck();
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ClosingExitTest, AnInstallStillRunningAfterTheForcedExitEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            ScopedEnv answer("KESTRUN_MESSAGE_BOX_ANSWER", "Закрыть принудительно");
            auto window = makeWindow(true);
            MainWindowTestAccess access(*window);
            access.installExitGraceMs() = 100;
            window->show();
            access.installRunning() = true;
            closeAndReadBoxes(*window);
            runUntilTheExitCheck();
        },
        testing::ExitedWithCode(0), "");
}

class ExternalLinkTest : public WindowTest {
protected:
    // Removes the handlers so a handler set by one test cannot outlive its recorder into the next.
    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // The link-opening call the fake opener received, once it has logged it.
    std::optional<QUrl> openedThroughTheCopy(std::size_t call)
    {
        std::vector<test::FakeCall> calls;
        // Polls the fake tool's log until it holds more than `call` entries, so call 0 waits for
        // the first launch.
        if (!QTest::qWaitFor([&] { return (calls = m_tools.calls()).size() > call; }, kestrun::test::kWorkWaitMs))
            return std::nullopt;
        // Puts a program name first so the list has the argv shape shellOpenTarget parses, with
        // the flag at index 1.
        QStringList arguments{QStringLiteral("Kestrun")};
        for (const std::string& argument : calls[call].arguments)
            arguments << QString::fromStdString(argument);
        EXPECT_EQ(arguments.value(1), QStringLiteral("--shell-open"));
        return shellOpenTarget(arguments);
    }
};

TEST_F(ExternalLinkTest, InsideTheJobLinksGoThroughADetachedCopyThatAcceptsThem)
{
    m_tools.install("shell-open");
    auto window = makeWindow(true);
    MainWindowTestAccess access(*window);
    const QDir folder(QString::fromStdString(m_folders.temporary()));
    // A non-ASCII folder name with a space checks that file URLs survive the trip through the
    // copy's arguments.
    ASSERT_TRUE(folder.mkpath(QStringLiteral("Обновление 0.3")));
    // Non-ASCII path, query and fragment with spaces must come back equal to what was sent.
    const QUrl links[] = {
        QUrl(QStringLiteral("https://kestrun.app/помощь?вопрос=как установить#шаг 2")),
        QUrl::fromLocalFile(folder.filePath(QStringLiteral("Обновление 0.3"))),
        QUrl(QStringLiteral("https://t.me/kestrun_app")),
    };
    std::size_t call = 0;
    for (const QUrl& link : links) {
        EXPECT_TRUE(access.openExternalTarget(link)) << link.toString().toStdString();
        const std::optional<QUrl> received = openedThroughTheCopy(call++);
        ASSERT_TRUE(received) << link.toString().toStdString();
        EXPECT_EQ(*received, link);
    }
}

// Without installing shell-open, the detached copy cannot start.
TEST_F(ExternalLinkTest, InsideTheJobAnOpenerThatCannotStartIsAFailure)
{
    auto window = makeWindow(true);
    MainWindowTestAccess access(*window);
    EXPECT_FALSE(access.openExternalTarget(QUrl(QStringLiteral("https://kestrun.app"))));
}

TEST_F(ExternalLinkTest, WithoutTheJobTheShellOpensTheLinkItself)
{
    m_tools.install("shell-open");
    // The flag off means no copy is started, and the link goes to the desktop handler.
    auto window = makeWindow(false);
    MainWindowTestAccess access(*window);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    const QUrl link(QStringLiteral("https://brindlewick.com"));
    EXPECT_TRUE(access.openExternalTarget(link));
    EXPECT_EQ(recorder.urls, QList<QUrl>{link});
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // With no handler the offscreen shell refuses, and the caller hears it.
    EXPECT_FALSE(access.openExternalTarget(link));
    // Both the opened and the refused link went through the shell only.
    EXPECT_TRUE(m_tools.calls().empty()) << "no copy of the program is started";
}

} // namespace
} // namespace kestrun::ui

#include "closing_test.moc"
#include "tests/support/waits.h"
