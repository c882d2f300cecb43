/*
 * Drives each sender the main window wires up (header buttons, menu actions, catalogue, device and
 * readiness controls, and the signals of the Apple Account, update, install and setup pages) and
 * checks that each reached its handler by a trace that handler leaves. Each Wire pairs a trigger
 * with a predicate over MainWindowTestAccess. The rows run in order against one window, so a row
 * may rely on what an earlier one left, such as the second theme click undoing the first. Links
 * are caught by a recorder that SetUp registers as the QDesktopServices handler for three schemes
 * and TearDown removes. Before each row the loop waits for the device refresh and the account page
 * to go idle, then clears the status line.
 */
#include "tests/app/window_fixture.h"

#include "account/apple_account_view.h"
#include "install/install_view.h"
#include "platform/settings_store.h"
#include "prepare/downloaded_copies_card.h"
#include "ui/clickable_row.h"
#include "ui/setup_view.h"
#include "ui/theme.h"
#include "update/update_view.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QUrl>

#include <functional>
#include <string>
#include <utility>

namespace kestrun::ui {
namespace {

using kestrun::test::showsTextContaining;
using kestrun::test::WindowTest;
using Access = MainWindowTestAccess;

// Stands in for the shell as the URL handler; open has to be a slot because QDesktopServices calls
// the handler by the method name given to setUrlHandler.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // Every URL opened so far, in arrival order; the opened() checks read only the last one.
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// One connection of the window: what the sender does, and what shows that
// the right handler ran.
struct Wire {
    const char* sender;
    std::function<void(Access&)> trigger;
    std::function<bool(Access&)> reached;
};

// Matches a prefix, so a status that adds details after the expected words still passes; the loop
// empties the status before each trigger, so an earlier row's text cannot match.
std::function<bool(Access&)> statusSays(const char* feature)
{
    return [text = QString::fromUtf8(feature)](Access& access) { return access.statusLine()->text().startsWith(text); };
}

// Takes the page accessor as a member pointer, so one helper serves every page type; the cast lets
// any page be compared with the stack's current QWidget.
template <typename Page>
std::function<bool(Access&)> showsPage(Page* (Access::*page)())
{
    return [page](Access& access) { return access.pages()->currentWidget() == static_cast<QWidget*>((access.*page)()); };
}

// Compares the catalogue stack's index only, not which chip looks checked.
std::function<bool(Access&)> catalogPage(int page)
{
    return [page](Access& access) { return access.catalogStack()->currentIndex() == page; };
}

// Before clicking, the stack is put on a page other than the one the check expects: 2 for the
// installed chip (which expects 1) and 1 for the rest (which expect 0 or 2). A pass therefore
// shows the click moved the stack, not that it was already there.
std::function<void(Access&)> clickChip(QPushButton* (Access::*chip)())
{
    return [chip](Access& access) {
        access.catalogStack()->setCurrentIndex(chip == &Access::installedChip ? 2 : 1);
        (access.*chip)()->click();
    };
}

// What a sender does while one of the window's flags is set.
std::function<void(Access&)> whileFlagSet(bool& (Access::*flag)(), std::function<void(Access&)> act)
{
    // The flag is set by hand, not by real work, and cleared again after act so that later rows
    // see it false.
    return [flag, act](Access& access) {
        (access.*flag)() = true;
        act(access);
        (access.*flag)() = false;
    };
}

// The busy notices only make the window recompute its controls: emit one
// while an install flag is set but not yet applied.
std::function<void(Access&)> busyNotice(std::function<void(Access&)> emitIt)
{
    // With installRunning set, the recompute that the notice triggers disables the update check,
    // which controlsRecomputed then reads.
    return whileFlagSet(&Access::installRunning, std::move(emitIt));
}

// The account page being current is not enough: appleAccountOpenedByUser must be false, which
// tells a sign-in prompt from the user's own visit through the menu.
bool asksForSignIn(Access& access)
{
    return access.pages()->currentWidget() == access.appleAccountView() && !access.appleAccountOpenedByUser();
}

// The install-all queue's stop requests count only while it runs.
std::function<void(Access&)> whileQueueRuns(std::function<void(Access&)> request)
{
    // The queue's stop handlers act only while cloudQueueActive is true, so the flag is set around
    // the request and cleared afterwards.
    return whileFlagSet(&Access::cloudQueueActive, std::move(request));
}

bool queueStopsAfterCurrent(Access& access)
{
    // std::exchange reads the stop flag and resets it to false in one step, so a later row that
    // checks it starts clear; the info label must also carry the queue's stop notice.
    return std::exchange(access.cloudQueueStopAfterCurrent(), false)
        && access.infoLabel()->text() == QStringLiteral("Очередь остановится после текущего приложения.");
}

bool controlsRecomputed(Access& access)
{
    // Read before recomputing: by now whileFlagSet has cleared installRunning, so the recompute on
    // the next line re-enables the action for the rows that follow.
    const bool blocked = !access.checkUpdatesAction()->isEnabled();
    access.updatePrimaryControls();
    return blocked;
}

// True when the window listens to the signal (the check takes the
// connection away, so it is the row's last use of it).
template <typename Sender, typename Signal>
bool windowListensTo(Access& access, Sender* sender, Signal signal)
{
    // Disconnecting with an empty QMetaMethod as the slot removes every connection from that
    // signal to the window and returns true only if one existed.
    return QObject::disconnect(sender, QMetaMethod::fromSignal(signal), &access.window(), QMetaMethod());
}

// Sign-in lease outcomes: no lease exists in this build, so the handler
// leaves no trace; what can be checked is that the window listens.
template <typename Signal>
std::function<bool(Access&)> windowListens(Signal signal)
{
    // Checked on the account page itself, since these signals are the page's own.
    return [signal](Access& access) { return windowListensTo(access, access.appleAccountView(), signal); };
}

// Each test gets the required fake tools and routes https, file and windowsdefender links to
// m_urls instead of the shell.
class WiringTest : public WindowTest {
protected:
    void SetUp() override
    {
        installRequiredTools();
        // Registered in SetUp, after the fixture's constructor has set up the folders and PATH,
        // and before the test builds its window.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("windowsdefender"), &m_urls, "open");
    }

    void TearDown() override
    {
        // Unset in TearDown so that no handler is still registered once the recorder member is
        // destroyed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("windowsdefender"));
    }

    // Only the last URL counts, so a URL left by an earlier row passes a later row's check only if
    // nothing was opened since.
    std::function<bool(Access&)> opened(const QUrl& expected)
    {
        return [this, expected](Access&) { return !m_urls.urls.isEmpty() && m_urls.urls.back() == expected; };
    }

    UrlRecorder m_urls;
};

TEST_F(WiringTest, EveryRequestReachesItsHandler)
{
    // Without the process job links go straight to the shell, where the
    // test's URL handlers catch them.
    auto window = makeWindow(false);
    window->show();
    Access access(*window);
    // A real, writable temporary folder: the update page asks to open it, and the trust row builds
    // a go-ios path inside it that names no file.
    const QString folder = QString::fromStdString(m_folders.temporary());

    // Order matters: the second theme row undoes the first, the Apple ID row first leaves the
    // setup page that the tools row opened, and the install-tools row expects the repair that the
    // tools row started.
    const Wire wires[] = {
        // Header.
        {"website button", [](Access& a) { a.websiteButton()->click(); }, opened(QUrl(QStringLiteral("https://kestrun.app")))},
        {"update pill", [](Access& a) { a.updatePill()->click(); }, showsPage(&Access::updateView)},
        {"refresh-all button",
         [this](Access& a) {
             // The fake is installed just before the refresh, so the setup page's fallback status
             // can only start with its found prefix if the refresh looked at PATH again.
             m_tools.install("ideviceinstaller");
             a.refreshAllButton()->click();
         },
         [](Access& a) {
             return a.setupView()->findChild<QLabel*>(QStringLiteral("setupFallbackStatus"))->text().startsWith(
                 QStringLiteral("Найден: "));
         }},
        {"support button",
         [](Access& a) {
             // Both variables hold only for this click: the message box is printed instead of
             // shown, and the env answer picks the group choice, which should open the group link.
             kestrun::test::ScopedEnv print("KESTRUN_PRINT_MESSAGE_BOXES", "1");
             kestrun::test::ScopedEnv answer("KESTRUN_MESSAGE_BOX_ANSWER", "Группа в Telegram");
             a.supportButton()->click();
         },
         opened(QUrl(QStringLiteral("https://t.me/kestrun_app")))},
        {"theme button", [](Access& a) { a.themeButton()->click(); }, [](Access&) { return activeTheme().dark; }},
        {"theme button, back", [](Access& a) { a.themeButton()->click(); }, [](Access&) { return !activeTheme().dark; }},
        {"menu «Как начать»",
         [](Access& a) {
             // Started from the setup page with the action enabled by hand, so the check shows the
             // handler both reopened onboarding and moved to the dashboard.
             a.pages()->setCurrentWidget(a.setupView());
             a.onboardingAction()->setEnabled(true);
             a.onboardingAction()->trigger();
         },
         [](Access& a) { return a.onboardingReopened() && a.pages()->currentWidget() == a.dashboard(); }},
        {"menu «Apple Account»", [](Access& a) { a.appleAccountAction()->trigger(); },
         [](Access& a) { return a.pages()->currentWidget() == a.appleAccountView() && a.appleAccountOpenedByUser(); }},
        {"menu «Настроить инструменты»", [](Access& a) { a.setupAction()->trigger(); }, showsPage(&Access::setupView)},
        {"menu «Проверить обновления»", [](Access& a) { a.checkUpdatesAction()->trigger(); },
         showsPage(&Access::updateView)},
        {"keep-copies choice",
         [](Access& a) { a.downloadedCopiesCard()->findChildren<QPushButton*>().at(1)->click(); },
         [](Access&) { return !loadSettingsStore().settings.keepDownloadedCopies; }},

        // Catalogue card.
        {"search field",
         [](Access& a) {
             // Rows are filled by hand, with no catalogue load behind them.
             QTableWidget* table = a.catalogTable();
             table->setRowCount(2);
             table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Альфа")));
             table->setItem(1, 0, new QTableWidgetItem(QStringLiteral("Бета")));
             a.catalogStack()->setCurrentIndex(0);
             // Lower-case "бет" against "Бета": only row 1 staying visible shows the filter
             // matched it regardless of case.
             a.searchField()->setText(QStringLiteral("бет"));
         },
         [](Access& a) { return a.catalogTable()->isRowHidden(0) && !a.catalogTable()->isRowHidden(1); }},
        {"stop-after-current button", whileQueueRuns([](Access& a) { a.stopAfterCurrentButton()->click(); }),
         queueStopsAfterCurrent},
        // Nobody is signed in: the queue asks for the sign-in first.
        {"install-all button",
         [](Access& a) {
             // A device is selected only for the click and cleared afterwards, so later rows see
             // no device; with nobody signed in the click should end on the sign-in prompt.
             a.selectedDeviceIdSlot() = "00008101-000A1B2C3D4E5F60";
             a.installAllButton()->setEnabled(true);
             a.installAllButton()->click();
             a.selectedDeviceIdSlot().clear();
         },
         asksForSignIn},
        {"recommended chip", clickChip(&Access::recommendedChip), catalogPage(0)},
        {"banks chip", clickChip(&Access::banksChip), catalogPage(0)},
        {"installed chip", clickChip(&Access::installedChip), catalogPage(1)},
        {"offloaded chip", clickChip(&Access::offloadedChip), catalogPage(2)},
        {"«ПО ID» button", [](Access& a) { a.installByIdButton()->click(); },
         [](Access& a) {
             // Found by object name among the window's children; closed here so the dialog does
             // not stay open for the rows after it.
             auto* dialog = a.window().findChild<QDialog*>(QStringLiteral("installById"));
             const bool opened = dialog && dialog->isVisible();
             if (dialog)
                 dialog->close();
             return opened;
         }},
        // Nobody is signed in: the install road asks for the sign-in first.
        {"catalogue double click",
         [](Access& a) { emit a.catalogTable()->cellDoubleClicked(1, 0); },
         asksForSignIn},
        {"catalogue selection",
         [](Access& a) { a.catalogTable()->selectRow(1); },
         [](Access& a) { return windowListensTo(a, a.catalogTable(), &QTableWidget::itemSelectionChanged); }},
        {"install-selected button",
         [](Access& a) {
             // Back on the dashboard and enabled by hand, since the previous rows may have left
             // another page current or the button disabled.
             a.pages()->setCurrentWidget(a.dashboard());
             a.installSelectedButton()->setEnabled(true);
             a.installSelectedButton()->click();
         },
         asksForSignIn},

        // Device card.
        {"«Отключить принудительно»",
         [](Access& a) {
             // Never the machine's own tools.
             a.stuckToolEnder() = [](const std::string&, int) { return false; };
             // The stub reports that no stuck tool was ended, which selects the status wording
             // that the check expects.
             a.forceDetachButton()->click();
         },
         statusSays("Зависших утилит не было, iPhone отключён")},
        {"«Вернуть устройство»",
         [](Access& a) {
             // One hidden device, so an empty list afterwards can only come from the restore
             // handler.
             a.hiddenDevices() = {"00008101000a1b2c3d4e5f60"};
             a.restoreDevicesButton()->click();
         },
         [](Access& a) { return a.hiddenDevices().empty(); }},
        {"trust button",
         [&folder](Access& a) {
             a.trustDeviceId() = QStringLiteral("00008101-000A1B2C3D4E5F60");
             // go-ios is pointed at a path that does not exist, so the trust repair fails to
             // start; the real path is kept to be put back afterwards.
             const std::string goIos = std::exchange(a.goIosPathSlot(), QString(folder + QStringLiteral("/no-ios")).toStdString());
             a.trustButton()->click();
             // The repair runs asynchronously; the hint is only final once trustRepairRunning
             // turns false.
             EXPECT_TRUE(QTest::qWaitFor([&] { return !a.trustRepairRunning(); }, kestrun::test::kWorkWaitMs));
             // Restored, with the device id cleared, so later rows see the window's own go-ios
             // path and no trust target.
             a.goIosPathSlot() = goIos;
             a.trustDeviceId().clear();
         },
         [](Access& a) { return a.deviceHint()->text() == QStringLiteral("Не удалось запустить go-ios."); }},

        // Readiness card and footer.
        {"collapse button",
         [](Access& a) {
             // Set to true first, so a false afterwards can only come from the collapse handler.
             a.onboardingReopened() = true;
             a.collapseButton()->click();
         },
         [](Access& a) { return !a.onboardingReopened(); }},
        {"tools row action", [](Access& a) { a.toolsRowAction()->click(); },
         [](Access& a) { return a.pages()->currentWidget() == a.setupView() && a.toolsRepairSession() != nullptr; }},
        {"Apple ID row action",
         [](Access& a) {
             // The tools row left the setup page current; returning to the dashboard first makes
             // the move to the account page visible.
             a.pages()->setCurrentWidget(a.dashboard());
             a.appleIdRowAction()->click();
         },
         showsPage(&Access::appleAccountView)},
        {"phone row action",
         [](Access& a) {
             // Enabled by hand; the refresh is checked right after the click, before the loop's
             // next wait lets it end.
             a.phoneRowAction()->setEnabled(true);
             a.phoneRowAction()->click();
         },
         [](Access& a) { return a.deviceRefreshRunning(); }},
        {"collapsed line",
         [](Access& a) {
             // Cleared first, so a true afterwards can only come from the row's own handler.
             a.onboardingReopened() = false;
             ClickableRow* row = a.collapsedLine();
             // Given a size so that the point (10, 10) lies inside the row.
             row->resize(120, 28);
             // Only a left-button release is sent, with no press before it; the check passes only
             // if the row acts on the release alone.
             QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), row->mapToGlobal(QPointF(10, 10)),
                                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
             QCoreApplication::sendEvent(row, &release);
         },
         [](Access& a) { return a.onboardingReopened(); }},
        {"maker link", [](Access& a) { a.makerLink()->click(); }, opened(QUrl(QStringLiteral("https://brindlewick.com")))},

        // Apple Account page.
        {"Apple Account: backRequested",
         [](Access& a) {
             // The account page is made current first, so the return to the dashboard is a visible
             // change.
             a.pages()->setCurrentWidget(a.appleAccountView());
             emit a.appleAccountView()->backRequested();
         },
         showsPage(&Access::dashboard)},
        {"Apple Account: busyChanged", busyNotice([](Access& a) { emit a.appleAccountView()->busyChanged(true); }),
         controlsRecomputed},
        {"Apple Account: accountChanged",
         [](Access& a) { emit a.appleAccountView()->accountChanged(true, QStringLiteral("user@example.org")); },
         [](Access& a) { return a.signedIn() && a.account() == QStringLiteral("user@example.org"); }},
        {"Apple Account: signedInByLogin",
         [](Access& a) {
             a.pages()->setCurrentWidget(a.appleAccountView());
             // Set by hand so the check can show that the handler clears it when it returns to the
             // dashboard.
             a.appleAccountOpenedByUser() = true;
             emit a.appleAccountView()->signedInByLogin();
         },
         [](Access& a) { return a.pages()->currentWidget() == a.dashboard() && !a.appleAccountOpenedByUser(); }},
        {"Apple Account: loginSucceeded", [](Access& a) { emit a.appleAccountView()->loginSucceeded(); },
         windowListens(&AppleAccountView::loginSucceeded)},
        {"Apple Account: loginFailed", [](Access& a) { emit a.appleAccountView()->loginFailed({}, {}); },
         windowListens(&AppleAccountView::loginFailed)},
        {"Apple Account: loginChannelRefused", [](Access& a) { emit a.appleAccountView()->loginChannelRefused({}); },
         windowListens(&AppleAccountView::loginChannelRefused)},
        {"Apple Account: loginChannelUnreachable",
         [](Access& a) { emit a.appleAccountView()->loginChannelUnreachable({}); },
         windowListens(&AppleAccountView::loginChannelUnreachable)},
        {"Apple Account: loginChannelDropped", [](Access& a) { emit a.appleAccountView()->loginChannelDropped({}); },
         windowListens(&AppleAccountView::loginChannelDropped)},
        {"Apple Account: loginDirectRefused", [](Access& a) { emit a.appleAccountView()->loginDirectRefused({}); },
         windowListens(&AppleAccountView::loginDirectRefused)},

        // Update page.
        {"Update: backRequested",
         [](Access& a) {
             a.pages()->setCurrentWidget(a.updateView());
             emit a.updateView()->backRequested();
         },
         showsPage(&Access::dashboard)},
        {"Update: updateAvailable", [](Access& a) { emit a.updateView()->updateAvailable(QStringLiteral("0.3.0"), 90); },
         [](Access& a) {
             // The pill text carries both arguments of the signal, the version and the number, and
             // the pill must be shown.
             return a.updatePill()->text() == QStringLiteral("⬆ Обновить до 0.3.0 (90)") && !a.updatePill()->isHidden();
         }},
        // Refused before any file is touched: an install runs.
        {"Update: applyRequested",
         whileFlagSet(&Access::installRunning,
                      [](Access& a) { emit a.updateView()->applyRequested(QStringLiteral("a.zip"), 90); }),
         [](Access& a) {
             // Refused because installRunning is set by hand; the refusal is shown as a label on
             // the update page, which showsTextContaining looks for among its visible labels.
             return showsTextContaining(a.updateView(), QStringLiteral("Дождитесь окончания установки приложения"));
         }},
        {"Update: busyChanged", busyNotice([](Access& a) { emit a.updateView()->busyChanged(true); }),
         controlsRecomputed},
        {"Update: openFolderRequested", [folder](Access& a) { emit a.updateView()->openFolderRequested(folder); },
         opened(QUrl::fromLocalFile(folder))},

        // Install page.
        {"Install: stopQueueRequested",
         whileQueueRuns([](Access& a) { emit a.installView()->stopQueueRequested(); }), queueStopsAfterCurrent},
        {"Install: cancelRequested", whileQueueRuns([](Access& a) { emit a.installView()->cancelRequested(); }),
         [](Access& a) { return std::exchange(a.cloudQueueStopAfterCurrent(), false); }},
        {"Install: doneRequested",
         [](Access& a) {
             // Made current first, so returning to the dashboard is a visible change.
             a.pages()->setCurrentWidget(a.installView());
             emit a.installView()->doneRequested();
         },
         showsPage(&Access::dashboard)},

        // Tools setup page.
        {"Setup: backRequested",
         [](Access& a) {
             // Made current first, as in the other back rows.
             a.pages()->setCurrentWidget(a.setupView());
             emit a.setupView()->backRequested();
         },
         showsPage(&Access::dashboard)},
        {"Setup: recheckRequested",
         [this](Access& a) {
             // Installed before the recheck, so a non-empty idevice_id path shows the recheck
             // searched PATH again.
             m_tools.install("idevice_id");
             emit a.setupView()->recheckRequested();
         },
         [](Access& a) { return !a.ideviceIdPath().empty(); }},
        {"Setup: continueRequested",
         [](Access& a) {
             a.pages()->setCurrentWidget(a.setupView());
             // Continuing from setup lands on the account page as a prompt, not as the user's own
             // visit.
             emit a.setupView()->continueRequested();
         },
         [](Access& a) { return a.pages()->currentWidget() == a.appleAccountView() && !a.appleAccountOpenedByUser(); }},
        {"Setup: openToolsFolderRequested", [](Access& a) { emit a.setupView()->openToolsFolderRequested(); },
         opened(QUrl::fromLocalFile(
             QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("Tools"))))},
        {"Setup: installToolsRequested",
         [](Access& a) {
             // The repair the tools row started above finishes its check first.
             QCoreApplication::processEvents();
             // A stale failure is shown first, so the check can show that installToolsRequested
             // cleared it as well as starting a repair session.
             a.setupView()->showFailure(QStringLiteral("прежняя ошибка"));
             emit a.setupView()->installToolsRequested();
         },
         [](Access& a) { return a.toolsRepairSession() != nullptr && !showsTextContaining(a.setupView(), QStringLiteral("прежняя ошибка")); }},
        {"Setup: openWindowsSecurityRequested", [](Access& a) { emit a.setupView()->openWindowsSecurityRequested(); },
         opened(QUrl(QStringLiteral("windowsdefender://threat/")))},
        {"Setup: appleDevicesRequested", [](Access& a) { emit a.setupView()->appleDevicesRequested(); },
         opened(QUrl(QStringLiteral("https://apps.microsoft.com/detail/9np83lwlpz9k")))},
    };

    // One pass over the rows, in their written order, on the same window.
    for (const Wire& wire : wires) {
        // Returning to the dashboard refreshes the device, which holds some
        // controls back until it ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !access.deviceRefreshRunning(); }, kestrun::test::kWorkWaitMs));
        // Opening the Apple Account page checks the ipatool session, which
        // holds the same controls back.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !access.appleAccountView()->isBusy(); }, kestrun::test::kWorkWaitMs));
        // Emptied so that statusSays can only see text written by this row.
        window->setStatus(QString());
        wire.trigger(access);
        // The sender name is streamed on failure, so the failing row is named in the test output.
        EXPECT_TRUE(wire.reached(access)) << wire.sender;
    }
}

} // namespace
} // namespace kestrun::ui

#include "tests/support/waits.h"
#include "wiring_test.moc"
