// The program started as a child process, as a user or the updater starts it.

#include "tests/app/lock_probe.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/offline_services.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wine.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QString>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrun::ui {
namespace {

struct ChildRun {
    int exitCode = -1;
    bool finished = false;
    std::string boxes; // one line per message box: icon, title, text
    qint64 elapsedMs = 0;
};

// The message boxes among what the program wrote to standard error (Qt adds
// its own warnings there).
std::string boxesIn(const QByteArray& standardError)
{
    std::string boxes;
    for (QByteArray line : standardError.split('\n')) {
        // Standard error is a text stream: Windows ends its lines with "\r\n".
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.contains('\t'))
            boxes += line.toStdString() + "\n";
    }
    return boxes;
}

class StartupTest : public ::testing::Test {
protected:
    StartupTest()
        : m_printBoxes("KESTRUN_PRINT_MESSAGE_BOXES", "1")
    {
    }

    QString settingsFolder() const
    {
        return QDir(QString::fromStdString(m_folders.roaming())).filePath(QStringLiteral("Кеструн"));
    }

    QString lockPath() const { return QDir(settingsFolder()).filePath(QStringLiteral("application.lock")); }

    // Another copy: the test itself holds the lock.
    std::unique_ptr<QLockFile> holdLock()
    {
        QDir().mkpath(settingsFolder());
        auto lock = std::make_unique<QLockFile>(lockPath());
        EXPECT_TRUE(lock->tryLock(0));
        return lock;
    }

    void start(QProcess& process, const QStringList& arguments)
    {
        process.setProgram(QStringLiteral(KESTRUN_PROGRAM_PATH));
        process.setArguments(arguments);
        process.setWorkingDirectory(QString::fromStdString(m_folders.root()));
        process.start();
        ASSERT_TRUE(process.waitForStarted(30000));
    }

    // The limit only bounds a hang: a start of the whole program takes
    // seconds under Wine on a busy machine.
    ChildRun run(const QStringList& arguments, int timeoutMs = 60000)
    {
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process, arguments);
        ChildRun result;
        result.finished = process.waitForFinished(timeoutMs);
        result.elapsedMs = clock.elapsed();
        if (!result.finished) {
            process.kill();
            process.waitForFinished(5000);
        }
        result.exitCode = process.exitCode();
        result.boxes = boxesIn(process.readAllStandardError());
        return result;
    }

    bool lockHeldElsewhere() const { return kestrun::test::lockHeldElsewhere(lockPath()); }

    kestrun::test::IsolatedFolders m_folders;
    kestrun::test::OfflineServices m_services;
    kestrun::test::ScopedEnv m_printBoxes;
};

const std::string kAlreadyOpenBox = "information\t«Кеструн» уже открыто\tПереключитесь на уже запущенное окно. "
                                    "Одновременно можно открыть только одну копию программы.\n";

TEST_F(StartupTest, StartsAndHoldsTheLockWhileItRuns)
{
    QProcess process;
    start(process, {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return lockHeldElsewhere(); }, 60000));
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo(settingsFolder()).isDir());
    process.kill();
    process.waitForFinished(5000);
    EXPECT_EQ(boxesIn(process.readAllStandardError()), "") << "no box on a normal start";
}

TEST_F(StartupTest, ASecondCopyIsRefusedAtOnce)
{
    const auto lock = holdLock();
    // Waiting would outlast the run's limit many times over.
    kestrun::test::ScopedEnv longWait("KESTRUN_LOCK_WAIT_AFTER_UPDATE_MS", "600000");
    const ChildRun second = run({});
    ASSERT_TRUE(second.finished) << "only a copy started by the updater waits";
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.boxes, kAlreadyOpenBox);
}

TEST_F(StartupTest, AfterAnUpdateItWaitsForTheOldCopy)
{
    const auto lock = holdLock();
    kestrun::test::ScopedEnv wait("KESTRUN_LOCK_WAIT_AFTER_UPDATE_MS", "120000");
    QProcess process;
    start(process, { QStringLiteral("--after-update"), QStringLiteral("85") });
    QTest::qWait(700);
    EXPECT_EQ(process.state(), QProcess::Running) << "still waiting for the lock";
    lock->unlock();
    EXPECT_TRUE(QTest::qWaitFor([&] { return lockHeldElsewhere(); }, 60000)) << "took the lock once it was free";
    EXPECT_EQ(process.state(), QProcess::Running);
    process.kill();
    process.waitForFinished(5000);
    EXPECT_FALSE(process.readAllStandardError().contains("уже открыто"));
}

TEST_F(StartupTest, AfterAnUpdateItGivesUpWhenTheOldCopyStays)
{
    const auto lock = holdLock();
    kestrun::test::ScopedEnv wait("KESTRUN_LOCK_WAIT_AFTER_UPDATE_MS", "1500");
    const ChildRun run1 = run({ QStringLiteral("--after-update"), QStringLiteral("85") });
    ASSERT_TRUE(run1.finished);
    EXPECT_EQ(run1.exitCode, 0);
    EXPECT_EQ(run1.boxes, kAlreadyOpenBox);
    EXPECT_GE(run1.elapsedMs, 1500);

    // Not a number, or a number that is not above 0: no waiting, where
    // waiting would outlast the run's limit many times over.
    kestrun::test::ScopedEnv longWait("KESTRUN_LOCK_WAIT_AFTER_UPDATE_MS", "600000");
    for (const char* build : { "восемьдесят", "-5", "0" }) {
        const ChildRun other = run({ QStringLiteral("--after-update"), QString::fromUtf8(build) });
        EXPECT_TRUE(other.finished) << build;
        EXPECT_EQ(other.boxes, kAlreadyOpenBox) << build;
    }
}

TEST_F(StartupTest, WithoutThePersistentFolderItDoesNotStart)
{
    // No roaming folder at all: the settings would land in a temporary one.
    kestrun::test::ScopedEnv noHome("HOME", std::nullopt);
    kestrun::test::ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    kestrun::test::ScopedEnv noAppData("APPDATA", std::nullopt);
    const ChildRun refused = run({});
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.boxes.rfind("critical\tНе удалось запустить «Кеструн»\t", 0), 0u) << refused.boxes;
    EXPECT_NE(refused.boxes.find("Работа через временную папку небезопасна"), std::string::npos) << refused.boxes;
}

#ifdef _WIN32
TEST_F(StartupTest, ARegistryStandInThatCannotBeUsedStopsTheStart)
{
    // Going on with the user's own registry would write the test's settings there.
    for (const char* name : { "no such key", "..\\..\\Microsoft", "." }) {
        kestrun::test::ScopedEnv standIn("KESTRUN_TEST_CURRENT_USER", name);
        const ChildRun refused = run({});
        ASSERT_TRUE(refused.finished) << name;
        EXPECT_EQ(refused.exitCode, 2) << name;
        EXPECT_EQ(refused.boxes, "") << name;
    }
    EXPECT_FALSE(QFileInfo::exists(settingsFolder()));
}
#endif

#ifndef _WIN32
TEST_F(StartupTest, WhenQtsFolderIsNotTheRoamingOneItDoesNotStart)
{
    // Qt 6.4 takes a relative XDG_CONFIG_HOME as it is (below the working
    // folder), while the XDG rules, and so the roaming folder, ignore it for
    // ~/.config: the settings would not live in the one persistent folder.
    kestrun::test::ScopedEnv relative("XDG_CONFIG_HOME", "relative-config");
    const ChildRun refused = run({});
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.boxes,
        "critical\tНе удалось запустить «Кеструн»\tWindows не выдал единственную постоянную папку "
        "%APPDATA%\\Кеструн. Работа через временную папку небезопасна, поэтому программа не "
        "запущена. Проверьте переменную APPDATA текущего профиля.\n");
    EXPECT_FALSE(QFileInfo::exists(settingsFolder()));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(m_folders.root() + "/relative-config")));
}
#endif

TEST_F(StartupTest, ShellOpenAcceptsOnlyCanonicalLinks)
{
    const auto payload = [](const char* url) {
        return QString::fromLatin1(
            QByteArray(url).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        std::string box;
    };
    // Under the offscreen platform the shell refuses every link, which shows
    // that an accepted link reached it. On Windows Qt hands links to the real
    // shell even offscreen: under Wine its browser and Explorer stand-ins are
    // switched off for the child so that the shell refuses too; on Windows
    // itself a browser would open, so there only the refusals are checked.
#ifdef _WIN32
    const char* wineOverrides = std::getenv("WINEDLLOVERRIDES");
    kestrun::test::ScopedEnv noShellHandlers("WINEDLLOVERRIDES",
        (wineOverrides && *wineOverrides ? std::string(wineOverrides) + ";" : std::string())
            + "winebrowser.exe,explorer.exe,winefile.exe=d");
    const bool shellOpensLinks = !kestrun::test::runningUnderWine();
#else
    const bool shellOpensLinks = false;
#endif
    const Case cases[] = {
        { "https link", { QStringLiteral("--shell-open"), payload("https://kestrun.app/windows") }, 1,
            "warning\tНе удалось открыть ссылку\tWindows не смог открыть сайт в браузере. Проверьте браузер по "
            "умолчанию и "
            "повторите попытку.\n" },
        { "folder", { QStringLiteral("--shell-open"), payload("file:///tmp") }, 1,
            "warning\tНе удалось открыть ссылку\tWindows не смог открыть папку в Проводнике. Проверьте системную "
            "привязку "
            "для папок и повторите попытку.\n" },
        { "padded", { QStringLiteral("--shell-open"), payload("https://kestrun.app/a") + QStringLiteral("=") }, 2, {} },
        { "plain http", { QStringLiteral("--shell-open"), payload("http://kestrun.app/") }, 2, {} },
        { "no payload", { QStringLiteral("--shell-open") }, 2, {} },
        { "extra argument", { QStringLiteral("--shell-open"), payload("https://kestrun.app/"), QStringLiteral("x") }, 2,
            {} },
    };
    if (shellOpensLinks)
        std::printf("Accepted links are not opened here: on Windows they would open a real browser.\n");
    for (const Case& c : cases) {
        if (shellOpensLinks && c.exitCode != 2)
            continue;
        const ChildRun result = run(c.arguments);
        ASSERT_TRUE(result.finished) << c.name;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.boxes, c.box) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(settingsFolder())) << "link-opening touches no stored state";
}

} // namespace
} // namespace kestrun::ui
