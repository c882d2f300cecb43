/*
 * Drives the main window's tool lookup and repair through `WindowTest` and `MainWindowTestAccess`.
 * `ToolsTest` writes a fake program file in a folder of its own and points the code at it with
 * `setProgramFilePathForTests`. It stores the build keys the window reads through `QSettings` and
 * routes URL schemes to `UrlRecorder` through the process-wide `QDesktopServices` handlers. Each
 * test places the program and fake tools, makes the window, then emits `SetupView` signals or
 * calls access methods. It then checks the paths found, the repair session, the stored builds, the
 * opened URLs and the lines the setup page shows.
 */
#include "account/apple_account_view.h"
#include "app/program_file.h"
#include "platform/files.h"
#include "platform/tool_locator.h"
#include "tests/app/window_fixture.h"
#include "tests/support/temp_dir.h"
#include "ui/setup_view.h"
#include "update/update_session.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrun::ui {
namespace {

using kestrun::test::FakeTools;
using kestrun::test::shows;
using kestrun::test::TempDir;
using kestrun::test::WindowTest;

// The line a repair asked for by hand shows while other work is running.
const QString kWaitText = QStringLiteral("Дождитесь окончания текущей операции и нажмите «Установить» ещё раз.");
// The line shown when the program's own folder cannot be written.
const QString kProtectedFolderText
    = QStringLiteral("В папку программы нельзя писать без прав администратора. Скачайте «Кеструн» заново со страницы "
                     "установки, она откроется в браузере.");
// Starts with the platform's file name for ipatool, with ".exe" on Windows.
const QString kAntivirusText
    = QString::fromStdString(executableName("ipatool")) + QStringLiteral(" снова пропал после восстановления.");

// `QDesktopServices::setUrlHandler` calls its method by name, so `open` must be a slot. URLs are
// kept in the order they were opened.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// The window with the program standing in a folder of the test's own, so
// that its name and its Tools folder can be chosen.
class ToolsTest : public WindowTest {
protected:
    // URL handlers are global to the process, so each scheme redirected here is released, or later
    // tests would still record into a destroyed object.
    ~ToolsTest() override
    {
        for (const QString& scheme : m_handledSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // The program file `name` (".exe" added on Windows) with, optionally, a
    // Tools folder beside it.
    void placeProgram(const std::string& name, bool withToolsFolder)
    {
        // Only the file's name and folder matter to the code under test. The content is a
        // placeholder.
        const std::string file = joinPath(m_programFolder.path(), executableName(name));
        ASSERT_TRUE(kestrun::test::writeFileBytes(file, "program"));
        if (withToolsFolder) {
            ASSERT_TRUE(createPrivateDirectory(programTools()));
        }
        // From here on the window treats this file as the running program, so its name and the
        // Tools folder beside it decide lookup and repair.
        detail::setProgramFilePathForTests(QString::fromStdString(file));
    }

    std::string programTools() const { return joinPath(m_programFolder.path(), "Tools"); }

    // Paths the window reports use native separators, so expected paths are converted before they
    // are compared.
    static std::string native(const std::string& path)
    {
        return QDir::toNativeSeparators(QString::fromStdString(path)).toStdString();
    }

    static std::string personalTools()
    {
        return QDir::toNativeSeparators(QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                                            .filePath(QStringLiteral("Tools")))
            .toStdString();
    }

    // An absent key gives `nullopt`, so "never written" stays apart from any stored number.
    static std::optional<qint64> storedAutoRepairBuild()
    {
        const QSettings preferences(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
        const QVariant value = preferences.value(QStringLiteral("tools/autoRepairBuild"));
        return value.isValid() ? std::optional<qint64>(value.toLongLong()) : std::nullopt;
    }

    // `nullopt` removes the key. `sync` writes the change to storage before a window is made that
    // reads the same settings.
    static void storeBuild(const QString& key, std::optional<qint64> build)
    {
        QSettings preferences(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
        if (build)
            preferences.setValue(key, *build);
        else
            preferences.remove(key);
        preferences.sync();
    }
    static void storeAutoRepairBuild(std::optional<qint64> build)
    {
        storeBuild(QStringLiteral("tools/autoRepairBuild"), build);
    }
    static void storeIpatoolRestoredBuild(std::optional<qint64> build)
    {
        storeBuild(QStringLiteral("tools/ipatoolRestoredBuild"), build);
    }

    // Found by its visible text. Returns `nullptr` when the page has no such button.
    static QPushButton* windowsSecurityLink(SetupView* setup)
    {
        for (QPushButton* button : setup->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Открыть «Безопасность Windows»"))
                return button;
        }
        return nullptr;
    }

    // `isVisibleTo(setup)` works whether or not the window is on screen, so the count holds for
    // windows that are never shown.
    static int visibleInstallButtons(SetupView* setup)
    {
        int count = 0;
        for (const QPushButton* button : setup->findChildren<QPushButton*>(QStringLiteral("setupInstallTools")))
            count += button->isVisibleTo(setup) ? 1 : 0;
        return count;
    }

    // Later openings of this scheme go to `m_links` and not to the shell. The scheme is noted so
    // the destructor can undo it.
    void recordLinks(const QString& scheme)
    {
        QDesktopServices::setUrlHandler(scheme, &m_links, "open");
        m_handledSchemes << scheme;
    }

    UrlRecorder m_links;
    QStringList m_handledSchemes;
};

TEST_F(ToolsTest, LooksInTheProgramAndPersonalFoldersBeforePath)
{
    placeProgram("kestrun-dev", true);
    // Copies on PATH as well, so the earlier places in the order must win over them.
    m_tools.install("ipatool");
    m_tools.install("ideviceinstaller");
    // ipatool in the program's Tools folder, the first place looked.
    const std::string ipatool = FakeTools::installInto(programTools(), "ipatool");
    // The inspector directly beside the program file.
    const std::string inspector = FakeTools::installInto(m_programFolder.path(), "kestrun-ipa-inspect");
    ASSERT_TRUE(createPrivateDirectory(personalTools()));
    // go-ios sits in the per-user folder under this name, not the "ios" name installed elsewhere.
    const std::string goIos = FakeTools::installInto(personalTools(), "go-ios");
    // This copy must win over the one on PATH.
    const std::string installer = FakeTools::installInto(personalTools(), "ideviceinstaller");
    ASSERT_EQ(personalTools().rfind(native(m_folders.local()), 0), 0u) << "the per-user folder lies in the test's folders";

    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    EXPECT_EQ(access.ipatoolPath(), ipatool);
    EXPECT_EQ(access.inspectorPath(), inspector);
    EXPECT_EQ(access.goIosPath(), goIos);
    EXPECT_EQ(access.ideviceInstallerPath(), installer);
    // With all three required tools found, the window opens on the Apple account page and not on
    // setup.
    EXPECT_EQ(access.pages()->currentWidget(), static_cast<QWidget*>(access.appleAccountView()))
        << "go-ios under its other name counts";

    SetupView* setup = access.setupView();
    EXPECT_TRUE(shows(setup, QString::fromStdString(personalTools()))) << "the folder card shows the per-user folder";
    EXPECT_TRUE(shows(setup, QStringLiteral("Найден: ") + QString::fromStdString(goIos)));
    EXPECT_TRUE(shows(setup, QStringLiteral("Обязательные утилиты на месте: 3 из 3")));

    // Taken away and looked for again: the next place in the order.
    ASSERT_TRUE(removeFile(ipatool));
    // A recheck reruns the lookup at once, so the new path can be checked on the next line.
    emit setup->recheckRequested();
    // With the Tools copy gone, the search falls back to the PATH copy.
    EXPECT_EQ(access.ipatoolPath(), joinPath(m_tools.directory(), executableName("ipatool")));
    ASSERT_TRUE(removeFile(inspector));
    emit setup->recheckRequested();
    // The inspector has no other copy, so its path becomes empty and the count drops to 2 of 3.
    EXPECT_EQ(access.inspectorPath(), "");
    EXPECT_TRUE(shows(setup, QStringLiteral("Обязательные утилиты на месте: 2 из 3")));
}

TEST_F(ToolsTest, AutomaticRepairOnlyForTheInstalledProgramWithItsToolsFolder)
{
    struct Case {
        const char* name;
        std::string program;
        bool toolsFolder;
        bool toolsFolderIsAFile;
        bool allToolsThere;
        bool tried;
    };
    // Repair is tried only when the program is named "kestrun" in any letter case, a real Tools
    // folder stands beside it, and a required tool is missing.
    const Case cases[] = {
        { "the installed program", "kestrun", true, false, false, true },
        { "its name in capitals", "KESTRUN", true, false, false, true },
        { "a renamed copy", "kestrun-dev", true, false, false, false },
        { "no Tools folder beside it", "kestrun", false, false, false, false },
        { "a file named Tools", "kestrun", false, true, false, false },
        { "nothing missing", "kestrun", true, false, true, false },
    };
    for (const Case& c : cases) {
        TempDir program;
        const std::string file = joinPath(program.path(), executableName(c.program));
        ASSERT_TRUE(kestrun::test::writeFileBytes(file, "program"));
        if (c.toolsFolder) {
            ASSERT_TRUE(createPrivateDirectory(joinPath(program.path(), "Tools")));
        }
        if (c.toolsFolderIsAFile) {
            ASSERT_TRUE(kestrun::test::writeFileBytes(joinPath(program.path(), "Tools"), ""));
        }
        detail::setProgramFilePathForTests(QString::fromStdString(file));
        FakeTools tools;
        // Only "ios" is installed, so ipatool and the inspector are missing unless the case adds
        // them.
        tools.install("ios");
        if (c.allToolsThere) {
            tools.install("ipatool");
            tools.install("kestrun-ipa-inspect");
        }
        // PATH holds only this case's fake tools, so nothing from the machine is found.
        kestrun::test::ScopedEnv path("PATH", tools.directory());

        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        EXPECT_EQ(access.autoRepairTried(), c.tried) << c.name;
        // Tried is decided at once, but the build is stored only when the delayed repair fires.
        EXPECT_FALSE(storedAutoRepairBuild()) << c.name << ": nothing is written before the delay";
        EXPECT_EQ(access.toolsRepairSession(), nullptr) << c.name;
    }
}

TEST_F(ToolsTest, AutomaticRepairRunsOncePerBuild)
{
    placeProgram("kestrun", true);
    m_tools.install("ios");
    m_tools.install("kestrun-ipa-inspect");

    // First start of this build, ipatool missing: the repair starts after a
    // short delay, and the build is written down first.
    QElapsedTimer clock;
    clock.start();
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    EXPECT_TRUE(access.autoRepairTried());
    EXPECT_FALSE(access.antivirusSuspected());
    // The session appears only after the delay, at least 1400 ms after the window was made.
    ASSERT_TRUE(test::waitFor([&] { return access.toolsRepairSession() != nullptr; }, test::kWorkWaitMs));
    EXPECT_GE(clock.elapsed(), 1400);
    EXPECT_EQ(storedAutoRepairBuild(), 86);
    // The stored build is 86, while the session asks as 85, one below.
    EXPECT_EQ(access.toolsRepairSession()->build(), 85) << "asks as the build below, to be offered this one again";

    // Searching again in the same run arms nothing new.
    storeAutoRepairBuild(std::nullopt);
    emit access.setupView()->recheckRequested();
    // 1700 ms is longer than the repair delay, so a timer armed by the recheck would already have
    // written.
    QTest::qWait(1700);
    EXPECT_FALSE(storedAutoRepairBuild());
}

// A later start with ipatool missing, by what earlier runs wrote down: the
// build whose automatic repair started, and the build whose automatic repair
// brought ipatool back. Only both at this build point at an antivirus; the
// settings of a build that never wrote the second count as no such repair.
TEST_F(ToolsTest, AMissingIpatoolIsBlamedOnAnAntivirusOnlyAfterThisBuildsRepairRestoredIt)
{
    struct Case {
        const char* name;
        std::optional<qint64> repairStarted;
        std::optional<qint64> ipatoolRestored;
        bool repairs;
        bool hint;
    };
    // A repair runs unless this build, 86, already stored a repair start. The hint shows only when
    // both keys are 86.
    const Case cases[] = {
        { "nothing written down yet", std::nullopt, std::nullopt, true, false },
        { "an earlier build repaired, and restored ipatool", 85, 85, true, false },
        { "a record of a restore without this build's repair", 85, 86, true, false },
        { "this build repaired with no record of a restore", 86, std::nullopt, false, false },
        { "this build repaired, an earlier one restored ipatool", 86, 85, false, false },
        { "this build's repair restored ipatool", 86, 86, false, true },
    };
    placeProgram("kestrun", true);
    m_tools.install("ios");
    m_tools.install("kestrun-ipa-inspect");
    // The usual missing-tool line. It appears exactly when the antivirus hint does not.
    const QString missingLine = QStringLiteral("Не найден ") + QString::fromStdString(executableName("ipatool"))
        + QStringLiteral(". Нажмите «Установить»");
    for (const Case& c : cases) {
        storeAutoRepairBuild(c.repairStarted);
        storeIpatoolRestoredBuild(c.ipatoolRestored);
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        SetupView* setup = access.setupView();
        EXPECT_TRUE(access.autoRepairTried()) << c.name;
        EXPECT_EQ(access.antivirusSuspected(), c.hint) << c.name;
        EXPECT_EQ(shows(setup, kAntivirusText), c.hint) << c.name;
        QPushButton* link = windowsSecurityLink(setup);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->isVisibleTo(setup), c.hint) << c.name;
        EXPECT_EQ(shows(setup, missingLine), !c.hint) << c.name;
        // ipatool is missing in every case, so its install button stays visible with or without
        // the hint.
        EXPECT_EQ(visibleInstallButtons(setup), 1) << c.name << ": ipatool's «Установить» stays either way";
        if (c.repairs) {
            ASSERT_TRUE(test::waitFor([&] { return access.toolsRepairSession() != nullptr; }, test::kWorkWaitMs))
                << c.name;
            EXPECT_EQ(storedAutoRepairBuild(), 86) << c.name;
        } else {
            // Waits past the repair delay to show that no session was made.
            QTest::qWait(1700);
            EXPECT_EQ(access.toolsRepairSession(), nullptr) << c.name;
        }
    }

    // The suspicion concerns ipatool alone: with only the inspector missing
    // after this build's repair restored ipatool, none.
    ASSERT_TRUE(removeFile(joinPath(m_tools.directory(), executableName("kestrun-ipa-inspect"))));
    m_tools.install("ipatool");
    storeAutoRepairBuild(86);
    storeIpatoolRestoredBuild(86);
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    EXPECT_TRUE(access.autoRepairTried());
    EXPECT_FALSE(access.antivirusSuspected());
    EXPECT_FALSE(shows(access.setupView(), kAntivirusText));
}

TEST_F(ToolsTest, RepairWaitsForRunningWork)
{
    placeProgram("kestrun-dev", true);
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    SetupView* setup = access.setupView();

    // Each running-work flag is set through a reference and cleared after its part, so the parts
    // do not leak into each other.
    access.installRunning() = true;
    // `true` makes an automatic repair. It yields silently, while the request by hand below shows
    // the wait line.
    access.repairTools(true);
    EXPECT_FALSE(shows(setup, kWaitText)) << "an automatic repair gives way without a word";
    emit setup->installToolsRequested();
    EXPECT_TRUE(shows(setup, kWaitText));
    EXPECT_EQ(access.toolsRepairSession(), nullptr);
    access.installRunning() = false;

    access.installCheckOrPreparationRunning() = true;
    // Clears the repair line, so the next check cannot pass on the previous part's text.
    setup->showToolsRepair(QString(), false);
    emit setup->installToolsRequested();
    EXPECT_TRUE(shows(setup, kWaitText));
    access.installCheckOrPreparationRunning() = false;

    // While files are being replaced nothing is said at all.
    access.updateApplying() = true;
    setup->showToolsRepair(QString(), false);
    emit setup->installToolsRequested();
    EXPECT_FALSE(shows(setup, kWaitText));
    EXPECT_EQ(access.toolsRepairSession(), nullptr);
    access.updateApplying() = false;

    // Idle: the session is made once and asked to check; an old failure line goes.
    setup->showFailure(QStringLiteral("Не удалось открыть Apple Devices в Microsoft Store."));
    // When idle, the request makes a session and removes the old failure line. A second request
    // reuses the same session.
    emit setup->installToolsRequested();
    UpdateSession* session = access.toolsRepairSession();
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(shows(setup, QStringLiteral("Не удалось открыть Apple Devices")));
    emit setup->installToolsRequested();
    EXPECT_EQ(access.toolsRepairSession(), session);
}

TEST_F(ToolsTest, EveryWayToRepairTheToolsEndsWithALine)
{
    // No server answers at the test's service address.
    const QString unreachable = QStringLiteral("Не удалось скачать файлы: Не удалось получить обновление с сервера. "
                                               "Проверьте подключение и повторите попытку.");
    struct Case {
        const char* name;
        void (*start)(MainWindowTestAccess&);
    };
    // The three entry points to a repair: the setup page's button, the readiness card's tools
    // button, and the automatic repair.
    const Case cases[] = {
        { "«Установить» on the tools page",
            [](MainWindowTestAccess& a) { emit a.setupView()->installToolsRequested(); } },
        { "the readiness card's tools button", [](MainWindowTestAccess& a) { a.toolsRowAction()->click(); } },
        { "the automatic repair", [](MainWindowTestAccess& a) { a.repairTools(true); } },
    };
    placeProgram("kestrun-dev", true);
    for (const Case& c : cases) {
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        access.pages()->setCurrentWidget(access.dashboard());
        window->show();
        SetupView* setup = access.setupView();
        // The start-up refreshes write the status line too: let them start
        // (once the window is drawn) and end first.
        access.catalogRetriesLeft() = 0;
        QCoreApplication::processEvents();
        // Waits until start-up work is idle, so its later writes cannot overwrite the status line
        // the checks below read.
        ASSERT_TRUE(test::waitFor(
            [&] {
                return !access.startPending() && !access.catalogLoading() && access.backgroundJobs() == 0
                    && !access.appleAccountView()->isBusy();
            },
            test::kWorkWaitMs, [&] { return test::windowWork(access); }));

        c.start(access);
        ASSERT_NE(access.toolsRepairSession(), nullptr) << c.name;
        EXPECT_TRUE(shows(setup, QStringLiteral("Связываюсь с сервером «Кеструна»…"))) << c.name;

        // Waits for the session to finish its failed download, then expects the same failure line
        // on the setup page and on the status line.
        ASSERT_TRUE(test::waitFor([&] { return !access.toolsRepairSession()->isBusy(); }, test::kWorkWaitMs,
                        [&] { return test::windowWork(access); })) << c.name;
        EXPECT_TRUE(shows(setup, unreachable)) << c.name;
        EXPECT_EQ(access.statusLine()->text(), unreachable) << c.name;

        // Once every tool is there, the failure has nothing left to say.
        installRequiredTools();
        emit setup->recheckRequested();
        EXPECT_FALSE(shows(setup, unreachable)) << c.name;
        EXPECT_TRUE(access.statusLine()->text().isEmpty()) << c.name;
    }
}

TEST_F(ToolsTest, AProtectedProgramFolderSendsTheUserToTheInstallationPage)
{
    // Not even the superuser may create files in /proc.
    detail::setProgramFilePathForTests(QStringLiteral("/proc/kestrun"));
    recordLinks(QStringLiteral("https"));
    auto window = makeWindow(false);
    MainWindowTestAccess access(*window);
    SetupView* setup = access.setupView();

    // An automatic repair only shows the line. The `m_links` check shows it opened no page.
    access.repairTools(true);
    EXPECT_TRUE(shows(setup, kProtectedFolderText));
    EXPECT_TRUE(m_links.urls.isEmpty()) << "an automatic repair opens no page";

    setup->showToolsRepair(QString(), false);
    // A repair asked for by hand also opens the installation page exactly once and makes no
    // session.
    emit setup->installToolsRequested();
    EXPECT_TRUE(shows(setup, kProtectedFolderText));
    ASSERT_EQ(m_links.urls.size(), 1);
    EXPECT_EQ(m_links.urls.front(), QUrl(QStringLiteral("https://kestrun.app/windows")));
    EXPECT_EQ(access.toolsRepairSession(), nullptr);

    // A browser that does not open leaves the way to reinstall by hand.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    emit setup->installToolsRequested();
    EXPECT_TRUE(shows(setup,
        QStringLiteral("Не удалось открыть сайт kestrun.app в браузере. Переустановите «Кеструн» "
                       "вручную.")));
}

TEST_F(ToolsTest, TheToolsFolderIsCreatedAndOpened)
{
    placeProgram("kestrun-dev", true);
    auto window = makeWindow(false);
    MainWindowTestAccess access(*window);
    SetupView* setup = access.setupView();
    const QString folder = QString::fromStdString(personalTools());
    ASSERT_FALSE(QFileInfo::exists(folder));

    // The shell refuses: the folder is there all the same.
    emit setup->openToolsFolderRequested();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(shows(setup, QStringLiteral("Папка Tools создана, но Проводник Windows не смог её открыть.")));

    recordLinks(QStringLiteral("file"));
    emit setup->recheckRequested();
    emit setup->openToolsFolderRequested();
    ASSERT_EQ(m_links.urls.size(), 1);
    // The folder is handed over as a local-file URL.
    EXPECT_EQ(m_links.urls.front(), QUrl::fromLocalFile(folder));
    EXPECT_FALSE(shows(setup, QStringLiteral("Папка Tools создана")));

    // A per-user folder that cannot be made.
    const std::string blocker = joinPath(m_folders.root(), "blocker");
    ASSERT_TRUE(kestrun::test::writeFileBytes(blocker, ""));
#ifdef _WIN32
    m_folders.setShellLocalFolder(blocker);
#else
    kestrun::test::ScopedEnv local("XDG_DATA_HOME", blocker);
#endif
    emit setup->openToolsFolderRequested();
    EXPECT_TRUE(shows(setup, QStringLiteral("Не удалось создать папку Tools.")));
    // Creation fails before any opening, so no second URL is recorded.
    EXPECT_EQ(m_links.urls.size(), 1);
}

TEST_F(ToolsTest, WindowsSecurityReachesTheShellWithTheProcessJobActive)
{
    auto window = makeWindow(true);
    MainWindowTestAccess access(*window);
    SetupView* setup = access.setupView();
    const QString failure = QStringLiteral("Не удалось открыть «Безопасность Windows». Откройте её из меню «Пуск».");

    recordLinks(QStringLiteral("windowsdefender"));
    emit setup->openWindowsSecurityRequested();
    ASSERT_EQ(m_links.urls.size(), 1);
    // The Windows Security request opens this exact URL.
    EXPECT_EQ(m_links.urls.front(), QUrl(QStringLiteral("windowsdefender://threat/")));
    EXPECT_FALSE(shows(setup, failure));

    QDesktopServices::unsetUrlHandler(QStringLiteral("windowsdefender"));
    emit setup->openWindowsSecurityRequested();
    // With no handler the opening fails and the failure line appears.
    EXPECT_TRUE(shows(setup, failure));
}

TEST_F(ToolsTest, AppleDevicesOpensItsStorePage)
{
    auto window = makeWindow(false);
    MainWindowTestAccess access(*window);
    SetupView* setup = access.setupView();
    emit setup->appleDevicesRequested();
    // No https handler is set yet, so opening the store page fails.
    EXPECT_TRUE(shows(setup, QStringLiteral("Не удалось открыть Apple Devices в Microsoft Store.")));

    recordLinks(QStringLiteral("https"));
    emit setup->recheckRequested();
    emit setup->appleDevicesRequested();
    ASSERT_EQ(m_links.urls.size(), 1);
    EXPECT_EQ(m_links.urls.front().scheme(), QStringLiteral("https"));
    // Only the scheme and the store page path are checked, not the host.
    EXPECT_EQ(m_links.urls.front().path(), QStringLiteral("/detail/9np83lwlpz9k"));
    EXPECT_FALSE(shows(setup, QStringLiteral("Не удалось открыть Apple Devices")));
}

TEST_F(ToolsTest, ContinueNeedsAllThreeRequiredTools)
{
    placeProgram("kestrun-dev", true);
    m_tools.install("ipatool");
    m_tools.install("ios");
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    SetupView* setup = access.setupView();
    ASSERT_EQ(access.pages()->currentWidget(), setup);

    // Only ipatool and ios are present, so Continue keeps the setup page and explains why.
    emit setup->continueRequested();
    EXPECT_EQ(access.pages()->currentWidget(), setup);
    EXPECT_TRUE(shows(setup, QStringLiteral("Не все утилиты найдены. Проверьте имена файлов и папку Tools.")));

    m_tools.install("kestrun-ipa-inspect");
    emit setup->continueRequested();
    // Once the inspector is added, Continue moves to the Apple account page and
    // `appleAccountOpenedByUser` stays false.
    EXPECT_EQ(access.pages()->currentWidget(), static_cast<QWidget*>(access.appleAccountView()));
    EXPECT_FALSE(access.appleAccountOpenedByUser());
}

} // namespace
} // namespace kestrun::ui

#include "tools_test.moc"
