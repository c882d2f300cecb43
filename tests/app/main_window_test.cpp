/*
 * Tests the main window through MainWindowTestAccess, which exposes its pages, actions, state
 * flags and internal widgets. Each test builds windows with the fixture's makeWindow. The fake
 * tool directory m_tools decides which tools the window finds, and several tests swap PATH to
 * change that. Table-driven cases cover the choice of first page, enabled controls, device wording
 * and the offloaded-apps note. Other tests check that the dashboard, install and update pages are
 * built lazily, and that start-up work waits for the first paint or a timeout. Still others cover
 * status and update announcements, saving the keep-copies choice, and how tool changes affect the
 * Apple Account sign-in.
 */
#include "account/apple_account_view.h"
#include "install/install_view.h"
#include "platform/settings_store.h"
#include "platform/tool_locator.h"
#include "prepare/downloaded_copies_card.h"
#include "tests/app/apple_account_view_test_access.h"
#include "tests/app/fake_go_ios.h"
#include "tests/app/window_fixture.h"
#include "tests/support/waits.h"
#include "ui/help_mark.h"
#include "ui/setup_view.h"
#include "update/update_session.h"
#include "update/update_view.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace kestrun::ui {
namespace {

using kestrun::test::showsText;
using kestrun::test::WindowTest;

// An empty subclass, so these tests are grouped under their own name while using the WindowTest
// fixture.
class MainWindowTest : public WindowTest {};

TEST_F(MainWindowTest, FirstPageFollowsTheRequiredTools)
{
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        bool appleAccountFirst;
    };
    // Apple Account opens first only when ipatool, ios (or go-ios) and kestrun-ipa-inspect are all
    // found. ideviceinstaller and idevice_id do not replace a missing one.
    const Case cases[] = {
        {"nothing found", {}, false},
        {"the three required", {"ipatool", "ios", "kestrun-ipa-inspect"}, true},
        {"go-ios under its other name", {"ipatool", "go-ios", "kestrun-ipa-inspect"}, true},
        {"inspector missing", {"ipatool", "ios", "ideviceinstaller"}, false},
        {"ipatool missing", {"ios", "kestrun-ipa-inspect", "idevice_id"}, false},
    };
    for (const Case& c : cases) {
        kestrun::test::FakeTools tools;
        for (const std::string& tool : c.tools)
            tools.install(tool);
        // With PATH naming only this case's directory, the window finds exactly the listed tools.
        kestrun::test::ScopedEnv path("PATH", tools.directory());
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        QWidget* expected = c.appleAccountFirst ? static_cast<QWidget*>(access.appleAccountView())
                                                : static_cast<QWidget*>(access.setupView());
        EXPECT_EQ(access.pages()->currentWidget(), expected) << c.name;
        // A page chosen at start does not count as opened by the user.
        EXPECT_FALSE(access.appleAccountOpenedByUser()) << c.name;
    }
}

TEST_F(MainWindowTest, StartsAtItsSizeWithItsStartPagesAndTheStartTimers)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Кеструн"));
    EXPECT_EQ(window->size(), QSize(1180, 760));
    EXPECT_EQ(window->minimumSize(), QSize(940, 560));
    // The dashboard, the install and update pages are built when first
    // opened, once; the dashboard goes first in the stack.
    ASSERT_EQ(access.pages()->count(), 2);
    // At first only the Apple Account and setup pages exist. Each accessor below builds its page
    // on first use.
    EXPECT_FALSE(access.dashboardBuilt());
    EXPECT_EQ(access.pages()->widget(0), access.appleAccountView());
    EXPECT_EQ(access.pages()->widget(1), access.setupView());
    // Building the dashboard inserts it at index 0, which moves the two start pages to 1 and 2.
    QWidget* dashboard = access.dashboard();
    // A second call returns the same widget and builds nothing new.
    EXPECT_EQ(access.dashboard(), dashboard);
    EXPECT_EQ(access.pages()->widget(0), dashboard);
    EXPECT_EQ(access.pages()->widget(1), access.appleAccountView());
    EXPECT_EQ(access.pages()->widget(2), access.setupView());
    // Pages built later are appended in the order asked for: install at 3, then update at 4.
    InstallView* install = access.installView();
    EXPECT_EQ(access.pages()->widget(3), static_cast<QWidget*>(install));
    EXPECT_EQ(access.pages()->widget(4), access.updateView());
    EXPECT_EQ(access.installView(), install);
    EXPECT_EQ(access.pages()->count(), 5);
    const QList<QTimer*> timers = window->findChildren<QTimer*>();
    // The start timers include one that is active with a 3000 ms interval.
    EXPECT_TRUE(std::any_of(timers.begin(), timers.end(),
                            [](const QTimer* timer) { return timer->isActive() && timer->interval() == 3000; }))
        << "the presence poll runs every 3 s";
}

// Notes whether the dashboard was built when the window first painted any of
// its widgets.
class FirstPaintProbe : public QObject {
public:
    // Watches every event in the application from construction. The access object must outlive the
    // probe.
    explicit FirstPaintProbe(MainWindowTestAccess& access)
        : m_access(access)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool painted = false;
    bool dashboardBuiltAtFirstPaint = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only the first Paint event of a widget in the tested window counts. Later paints leave
        // the recorded value alone.
        if (event->type() == QEvent::Paint && !painted && widget && widget->window() == &m_access.window()) {
            painted = true;
            dashboardBuiltAtFirstPaint = m_access.dashboardBuilt();
        }
        // Events are passed on unchanged, so painting goes on as usual.
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindowTestAccess& m_access;
};

// The dashboard is never the first page: it is built, and the work that fills
// it (device, catalogue) started, once the first page has been drawn, or at
// once in a window that is never shown.
TEST_F(MainWindowTest, TheDashboardIsBuiltAfterTheFirstPageIsDrawn)
{
    // The fake ios answers with an empty listing, so the device refresh the dashboard starts has a
    // reply.
    m_tools.install("ios");
    m_tools.setScenario(kestrun::test::goIosListSection({}));
    // The no-tools cases run first, before installRequiredTools adds anything to m_tools.
    for (const bool toolsFound : {false, true}) {
        for (const bool shown : {true, false}) {
            const std::string name
                = std::string(toolsFound ? "tools found" : "no tools") + (shown ? ", shown" : ", never shown");
            if (toolsFound)
                installRequiredTools();
            auto window = makeWindow();
            MainWindowTestAccess access(*window);
            QWidget* firstPage = toolsFound ? static_cast<QWidget*>(access.appleAccountView())
                                            : static_cast<QWidget*>(access.setupView());
            FirstPaintProbe probe(access);
            EXPECT_FALSE(access.dashboardBuilt()) << name;
            EXPECT_TRUE(access.startPending()) << name;
            // A window that is never shown must still start its work.
            if (shown)
                window->show();
            // startPending turning false marks the deferred start-up as done.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !access.startPending(); }, kestrun::test::kWorkWaitMs)) << name;
            EXPECT_EQ(probe.painted, shown) << name;
            EXPECT_FALSE(probe.dashboardBuiltAtFirstPaint) << name;
            EXPECT_TRUE(access.dashboardBuilt()) << name;
            // Building the dashboard does not switch away from the first page.
            EXPECT_EQ(access.pages()->currentWidget(), firstPage) << name << ": built, not shown";
            EXPECT_GT(access.refreshGeneration(), 0u) << name << ": the device refresh started";
            EXPECT_GT(access.catalogGeneration(), 0u) << name << ": the catalogue fetch started";
            // The loop continues only after this window's background jobs end, so none is still
            // running when the next window is made.
            EXPECT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs))
                << name;
        }
    }
}

// A shown window that is never put on the screen (as a minimised one) does
// not hold the start-up work back for good.
TEST_F(MainWindowTest, AShownWindowNeverExposedStartsAfterAWait)
{
    m_tools.install("ios");
    m_tools.setScenario(kestrun::test::goIosListSection({}));
    // startPaintWaitMs is a static reference. It is raised only while this window is made and then
    // restored for later windows.
    const int savedWait = MainWindowTestAccess::startPaintWaitMs();
    // Far longer than the steps below take on a busy machine.
    MainWindowTestAccess::startPaintWaitMs() = 3000;
    auto window = makeWindow();
    MainWindowTestAccess::startPaintWaitMs() = savedWait;
    MainWindowTestAccess access(*window);
    // The window becomes visible but is never exposed, so it gets no paint to end the wait.
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    ASSERT_TRUE(window->isVisible());
    // After 100 ms the 3000 ms wait has not run out, so start-up must still be pending.
    QTest::qWait(100);
    EXPECT_TRUE(access.startPending());
    EXPECT_FALSE(access.dashboardBuilt());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access.startPending(); }, kestrun::test::kWorkWaitMs));
    EXPECT_TRUE(access.dashboardBuilt());
    EXPECT_GT(access.refreshGeneration(), 0u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
}

// What start-up says before the dashboard is built (the update just applied,
// an interrupted one finished) is on the dashboard once it is.
TEST_F(MainWindowTest, AStatusSetBeforeTheDashboardIsBuiltShowsOnIt)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    // 85 is another build, so the status line and the update pill are filled even though the
    // dashboard does not exist yet.
    window->announceUpdated(85);
    ASSERT_FALSE(access.dashboardBuilt());
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("«Кеструн» обновлено: сборка 85 → 86."));
    EXPECT_FALSE(access.statusLine()->isHidden());
    EXPECT_EQ(access.updatePill()->text(), QStringLiteral("✓ Обновлено до сборки 86"));
    EXPECT_FALSE(access.updatePill()->isHidden());

    // Cleared before the build, nothing is left to show.
    auto second = makeWindow();
    MainWindowTestAccess secondAccess(*second);
    second->setStatus(QStringLiteral("Опрашиваю iPhone…"));
    // An empty status clears the text that was set and hides the line.
    second->setStatus(QString());
    ASSERT_FALSE(secondAccess.dashboardBuilt());
    EXPECT_TRUE(secondAccess.statusLine()->text().isEmpty());
    EXPECT_TRUE(secondAccess.statusLine()->isHidden());
}

// A blocked update page starts no check; an open one does, and the check of
// this build ends at the next turn of the event loop.
bool updatePageBlocked(UpdateView& page)
{
    // Busy right after checkNow means the page started a check, so not busy means it refused.
    page.checkNow();
    const bool blocked = !page.session().isBusy();
    // Waits for the session to go idle, so the next case starts with no check running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.session().isBusy(); }, test::kWorkWaitMs));
    return blocked;
}

// The notice the Apple Account page shows while an install or preparation runs.
const QString kAccountBlockedHint = QStringLiteral("Сменить Apple ID можно после конца установки");

TEST_F(MainWindowTest, ControlsFollowTheStateFlags)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    struct Case {
        const char* name;
        bool install, preparation, accountBusy, refresh, updating;
        bool checkUpdates, appleAccount, refreshAll, appleIdRow, phoneRow, updatePage, accountPage;
    };
    // Per case: the five flags, then the expected state of each control. For example, "Apple
    // Account busy" disables the Apple Account, setup and tools-row actions, refresh-all and the
    // phone row, but keeps updates checkable. "update applying" enables every control but blocks
    // the update page.
    const Case cases[] = {
        {"idle", false, false, false, false, false, true, true, true, true, true, false, false},
        {"install", true, false, false, false, false, false, false, false, false, false, true, true},
        {"preparation", false, true, false, false, false, false, false, false, false, false, true, true},
        {"Apple Account busy", false, false, true, false, false, true, false, false, true, false, false, false},
        {"device refresh", false, false, false, true, false, true, true, false, true, false, false, false},
        {"update applying", false, false, false, false, true, true, true, true, true, true, true, false},
        {"install while applying", true, false, false, false, true, false, false, false, false, false, true, true},
    };
    // One window serves all cases. All five flags are set each time, so nothing carries over from
    // the case before.
    for (const Case& c : cases) {
        access.installRunning() = c.install;
        access.installCheckOrPreparationRunning() = c.preparation;
        access.deviceRefreshRunning() = c.refresh;
        access.updateApplying() = c.updating;
        // The page's busy notice is what makes the window recompute its controls.
        AppleAccountViewTestAccess::setBusy(*access.appleAccountView(), c.accountBusy);
        // The controls are recomputed again after all the flags are set.
        access.updatePrimaryControls();
        EXPECT_EQ(updatePageBlocked(*access.updateView()), c.updatePage) << c.name;
        EXPECT_EQ(showsText(access.appleAccountView(), kAccountBlockedHint), c.accountPage) << c.name;
        EXPECT_EQ(access.checkUpdatesAction()->isEnabled(), c.checkUpdates) << c.name;
        EXPECT_EQ(access.appleAccountAction()->isEnabled(), c.appleAccount) << c.name;
        // The setup and tools-row actions follow the same flag as the Apple Account action.
        EXPECT_EQ(access.setupAction()->isEnabled(), c.appleAccount) << c.name;
        EXPECT_EQ(access.refreshAllButton()->isEnabled(), c.refreshAll) << c.name;
        EXPECT_EQ(access.toolsRowAction()->isEnabled(), c.appleAccount) << c.name;
        EXPECT_EQ(access.appleIdRowAction()->isEnabled(), c.appleIdRow) << c.name;
        EXPECT_EQ(access.phoneRowAction()->isEnabled(), c.phoneRow) << c.name;
    }
}

TEST_F(MainWindowTest, DeviceWordingFollowsTheSelectedDevice)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    const QString text = QStringLiteral("Подключите iPhone: кабель от iPhoneSE, не от iphone.");
    struct Case {
        const char* name;
        std::string selected, deviceClass, productType;
        QString worded, word;
        bool appleTv;
    };
    // In the iPad case, "iPhone" and "iPhoneSE" become "iPad" and "iPadSE", but lower-case
    // "iphone" stays. Apple TV keeps the iPhone wording and only changes the target platform.
    // Without a selected device, the device record is ignored.
    const Case cases[] = {
        {"nothing selected", "", "", "", text, QStringLiteral("iPhone"), false},
        {"iPhone", "A1", "iPhone", "iPhone15,2", text, QStringLiteral("iPhone"), false},
        {"iPad", "A1", "iPad", "iPad13,18", QStringLiteral("Подключите iPad: кабель от iPadSE, не от iphone."),
         QStringLiteral("iPad"), false},
        {"Apple TV", "A1", "AppleTV", "AppleTV11,1", text, QStringLiteral("iPhone"), true},
        {"Apple TV known by its model only", "A1", "", "AppleTV6,2", text, QStringLiteral("iPhone"), true},
        {"Apple TV record, nothing selected", "", "AppleTV", "AppleTV14,1", text, QStringLiteral("iPhone"), false},
    };
    for (const Case& c : cases) {
        access.selectedDeviceIdSlot() = c.selected;
        // Reset so the class and model of the previous case do not carry over.
        access.deviceInfoSlot() = DeviceInfo();
        access.deviceInfoSlot().deviceClass = c.deviceClass;
        access.deviceInfoSlot().productType = c.productType;
        EXPECT_EQ(access.withDevice(text), c.worded) << c.name;
        EXPECT_EQ(access.deviceWord(), c.word) << c.name;
        EXPECT_EQ(access.targetIsAppleTv(), c.appleTv) << c.name;
        EXPECT_EQ(access.targetPlatform(), c.appleTv ? DevicePlatform::AppleTv : DevicePlatform::IPhoneOrIPad)
            << c.name;
        EXPECT_EQ(access.appleTvTitle(), QStringLiteral("Apple TV")) << c.name;
    }
}

TEST_F(MainWindowTest, TheOffloadedPageShowsWhatTheListingFound)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    // The offloaded table lives on the dashboard, so the dashboard is built first.
    access.dashboard();
    // The name is shown with the bundle id as its tool tip. The version and the number fill
    // columns 1 and 2, and a number of 0 shows as "не найден".
    const std::vector<DeviceAppRecord> apps = {{"com.example.maps", "Карты", "2.1", true, 1001},
                                               {"com.example.notes", "Заметки", "—", true, 0}};
    const QString none = QStringLiteral("На iPhone нет приложений с облачком");
    struct Case {
        const char* name;
        std::vector<DeviceAppRecord> records;
        QString error;
        int appCount;
        QString note;
        int rows;
        QString text, help;
    };
    // An error empties the list even when records are given. An app count of -1 means unknown, 0
    // means the phone gave no app at all, and a note means only the offloaded list went unread.
    const Case cases[] = {
        {"two offloaded", apps, QString(), 40, QString(), 2, QString(), QString()},
        {"read failed", apps, QStringLiteral("go-ios не ответил"), -1, QString(), 0,
         QStringLiteral("Не удалось прочитать приложения на iPhone"), QStringLiteral("go-ios не ответил")},
        {"offloaded list not read", {}, QString(), 40, QStringLiteral("ideviceinstaller не найден"), 0,
         QStringLiteral("Установленные приложения прочитаны, а выгруженные нет"),
         QStringLiteral("ideviceinstaller не найден")},
        {"none among 40", {}, QString(), 40, QString(), 0, none,
         QStringLiteral("Прочитано 40 приложений, с облачком ни одного. Если на экране телефона облачка есть, пришлите "
                        "снимок в поддержку: значит, телефон их не отдаёт.")},
        {"nothing known", {}, QString(), -1, QString(), 0, none, QString()},
        {"no app at all", {}, QString(), 0, QString(), 0,
         QStringLiteral("Подключите разблокированный iPhone и нажмите «Обновить»"),
         QStringLiteral("iPhone не отдал ни одного приложения. Подтвердите на нём «Доверять».")},
    };
    for (const Case& c : cases) {
        // The chip always ends with the number of rows shown.
        access.showCloudApps(c.records, c.error, c.appCount, c.note);
        ASSERT_EQ(access.offloadedTable()->rowCount(), c.rows) << c.name;
        EXPECT_EQ(int(access.offloadedApps().size()), c.rows) << c.name;
        EXPECT_TRUE(access.offloadedChip()->text().endsWith(QStringLiteral("С облачком %1").arg(c.rows))) << c.name;
        EXPECT_EQ(access.offloadedNote()->text(), c.text) << c.name;
        EXPECT_EQ(access.offloadedNote()->isHidden(), c.text.isEmpty()) << c.name;
        EXPECT_EQ(access.offloadedNoteHelp()->helpText(), c.help) << c.name;
    }
    access.showCloudApps(apps, QString(), 2, QString());
    QTableWidget* table = access.offloadedTable();
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Карты"));
    EXPECT_EQ(table->item(0, 0)->toolTip(), QStringLiteral("com.example.maps"));
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("2.1"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("1001"));
    EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("не найден"));

    // An iPad is named as one.
    access.selectedDeviceIdSlot() = "A1";
    access.deviceInfoSlot().deviceClass = "iPad";
    access.showCloudApps({}, QString(), -1, QString());
    EXPECT_EQ(access.offloadedNote()->text(), QStringLiteral("На iPad нет приложений с облачком"));
}

TEST_F(MainWindowTest, TheAppleAccountPageNeedsIpatool)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    // ipatool is not found, so the setup page opens and names the platform's executable for
    // ipatool instead.
    access.openAppleAccountView();
    EXPECT_EQ(access.pages()->currentWidget(), access.setupView());
    EXPECT_TRUE(showsText(access.setupView(), QStringLiteral("Для входа в Apple Account сначала нужен %1.")
                                                             .arg(QString::fromStdString(executableName("ipatool")))));
    EXPECT_FALSE(access.appleAccountOpenedByUser());

    // Tools found later are looked up again on the way.
    m_tools.install("ipatool");
    // Tools are looked up again on each request, so the ipatool installed after the window was
    // made is found.
    access.openAppleAccountView();
    EXPECT_EQ(access.pages()->currentWidget(), access.appleAccountView());
    EXPECT_TRUE(access.appleAccountOpenedByUser());

    // While an install runs, the request is ignored and the current page stays.
    access.installRunning() = true;
    access.pages()->setCurrentWidget(access.dashboard());
    access.openAppleAccountView();
    EXPECT_EQ(access.pages()->currentWidget(), access.dashboard()) << "nothing opens during an install";
}

TEST_F(MainWindowTest, ChangingIpatoolForgetsTheSignIn)
{
    m_tools.install("ipatool");
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    access.signedIn() = true;
    access.account() = QStringLiteral("user@example.org");
    // Refreshing finds the same ipatool, so the sign-in is kept.
    access.refreshAllButton()->click();
    EXPECT_TRUE(access.signedIn()) << "the same ipatool keeps the sign-in";

    kestrun::test::FakeTools elsewhere;
    elsewhere.install("ipatool");
    // PATH now points to a different ipatool. The next refresh drops the sign-in and clears the
    // account name.
    kestrun::test::ScopedEnv path("PATH", elsewhere.directory());
    access.refreshAllButton()->click();
    EXPECT_FALSE(access.signedIn());
    EXPECT_TRUE(access.account().isEmpty());
}

TEST_F(MainWindowTest, StatusLineShowsOnlyText)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    window->setStatus(QStringLiteral("Опрашиваю iPhone…"));
    // Setting text shows the line, and an empty text hides it again.
    EXPECT_TRUE(!access.statusLine()->isHidden());
    window->setStatus(QString());
    EXPECT_FALSE(!access.statusLine()->isHidden());
}

TEST_F(MainWindowTest, AnnouncesAnUpdateFromAnotherBuildOnly)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    // 86 is this build and 0 means no previous build, so neither shows the pill. 85 does, as "85 →
    // 86".
    window->announceUpdated(86);
    window->announceUpdated(0);
    EXPECT_FALSE(!access.updatePill()->isHidden());
    window->announceUpdated(85);
    EXPECT_EQ(access.updatePill()->text(), QStringLiteral("✓ Обновлено до сборки 86"));
    EXPECT_TRUE(!access.updatePill()->isHidden());
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("«Кеструн» обновлено: сборка 85 → 86."));
}

TEST_F(MainWindowTest, AKeepCopiesChoiceThatCannotBeSavedIsTakenBack)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    const QList<QPushButton*> choices = access.downloadedCopiesCard()->findChildren<QPushButton*>();
    // The card's buttons come in this order: keep, drop, open the folder.
    ASSERT_EQ(choices.size(), 3); // keep, drop, open the folder
    QPushButton* keep = choices.at(0);
    QPushButton* drop = choices.at(1);
    EXPECT_TRUE(keep->isChecked()) << "no settings file: copies are kept";

    // A folder where the settings file belongs.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(defaultSettingsPath())));
    drop->click();
    // When the save fails, the status line reports it and the choice returns to keep.
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Путь настроек занят ссылкой или не является файлом."));
    EXPECT_TRUE(keep->isChecked());
    EXPECT_FALSE(drop->isChecked());

    // With the folder removed, the same click saves. The stored value is read back, and a new
    // window shows it.
    ASSERT_TRUE(QDir().rmdir(QString::fromStdString(defaultSettingsPath())));
    drop->click();
    EXPECT_FALSE(loadSettingsStore().settings.keepDownloadedCopies);
    auto reopened = makeWindow();
    MainWindowTestAccess reopenedAccess(*reopened);
    EXPECT_TRUE(reopenedAccess.downloadedCopiesCard()->findChildren<QPushButton*>().at(1)->isChecked())
        << "the stored choice shows in a new window";
}

TEST_F(MainWindowTest, OpenUpdateOnStartShowsTheUpdatePage)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    // The switch to the update page comes through the event loop, so the test waits for it.
    window->openUpdateOnStart();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return access.pages()->currentWidget() == access.updateView(); }, kestrun::test::kWorkWaitMs));
}

} // namespace
} // namespace kestrun::ui
