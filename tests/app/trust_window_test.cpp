// Trust repair, forced detach and restore in a real window, against the fake
// usbmuxd and the fake go-ios. Stuck tools are "ended" by a recorder, never
// on the machine itself.

#include "device/usbmux.h"
#include "platform/system_paths.h"
#include "tests/app/fake_go_ios.h"
#include "tests/app/window_fixture.h"
#include "tests/support/fake_usbmuxd.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/waits.h"
#include "ui/help_mark.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kestrun::ui {
namespace {

using namespace std::chrono_literals;
using Access = MainWindowTestAccess;
using test::FakeUsbmuxDevice;

// Device ids the fake usbmuxd announces and the scripted go-ios sections answer for; kIphone is
// also what selectedDeviceId reports once the phone is connected.
const std::string kIphone = "00008101-000A1B2C3D4E5F60";
const std::string kAppleTv = "00008110-000C1D2E3F405162";

// go-ios' answer while the device still shows its trust question.
const std::string kPending = "err {\"level\":\"error\",\"err\":\"PairingDialogResponsePending\"}\\n\nexit 1";
// The answer for a device whose user refused trust; the repair stops on it after one try, while
// kPending is retried until the deadline.
const std::string kDenied = "err {\"level\":\"error\",\"err\":\"UserDeniedPairing\"}\\n\nexit 1";

class TrustWindowTest : public test::WindowTest {
protected:
    // m_endpoint points KESTRUN_USBMUX_ENDPOINT at the fake usbmuxd's address; the default
    // scenario lists no devices, so a window opened by openDashboard alone starts with nothing
    // connected.
    TrustWindowTest()
        : m_endpoint("KESTRUN_USBMUX_ENDPOINT", m_usbmuxd.address())
    {
        m_tools.install("ios");
        m_tools.setScenario(test::goIosListSection({}));
    }

    // The dashboard, shown, after its start-up refresh; tools are ended by
    // the recorder and trust tries are quick: three fit in the deadline
    // however long each takes.
    std::unique_ptr<MainWindow> openDashboard()
    {
        auto window = makeWindow();
        Access access(*window);
        // Stopping the presence poll keeps periodic polls from starting between a test's steps and
        // changing the counts of list calls it compares.
        access.presencePollTimer()->stop();
        access.listRetryDelayMs() = 10;
        // No server answers: the catalogue gives up at once, so that its
        // retry notice cannot reach the status line in the middle of a test.
        access.catalogRetriesLeft() = 0;
        // With 100 ms per clock reading, tries start at 0, 100 and 200 ms; a fourth would start at
        // 300 ms, which the deadline already excludes.
        access.trustDeadline() = 300ms;
        access.trustPause() = 20ms;
        access.trustClock() = test::steppingClock(100ms);
        // Records each tool name and timeout instead of ending anything, and reports success only
        // for names starting with ios or ipatool, so a forced detach counts two ended tools
        // whatever the executable suffix.
        access.stuckToolEnder() = [this](const std::string& name, int timeoutMs) {
            m_ended.emplace_back(name, timeoutMs);
            return name.rfind("ios", 0) == 0 || name.rfind("ipatool", 0) == 0;
        };
        access.pages()->setCurrentWidget(access.dashboard());
        window->show();
        // settle returns only once the start-up refresh, polls and any trust repair are idle, so
        // each test starts from a quiet window.
        settle(access);
        return window;
    }

    // A device on the cable that asks to be trusted.
    std::unique_ptr<MainWindow> openWithUntrusted(bool appleTv)
    {
        const std::string udid = appleTv ? kAppleTv : kIphone;
        m_usbmuxd.setDevices({ { udid, "USB", appleTv ? 0x12A7u : 0x12A8u } });
        // The info section answers with the pending error, which makes the dashboard treat the
        // device as asking for trust; the checks below fail if the window did not pick that up.
        m_tools.setScenario(test::goIosListSection({ udid }) + test::goIosInfoSection(udid, kPending));
        auto window = openDashboard();
        Access access(*window);
        EXPECT_EQ(access.trustDeviceId(), QString::fromStdString(udid));
        EXPECT_FALSE(access.trustButton()->isHidden());
        return window;
    }

    // Until the start-up work has run (a shown window starts it once drawn)
    // and no refresh, poll or trust repair is under way.
    static void settle(Access& access)
    {
        // processEvents lets queued start-up work register first; the wait then fails the test,
        // rather than hanging, if the window stays busy beyond kWorkWaitMs.
        QCoreApplication::processEvents();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !access.startPending() && !access.deviceRefreshRunning() && !access.pollInFlight()
                    && !access.trustRepairRunning();
            },
            test::kWorkWaitMs));
    }

    std::size_t callsOf(const std::string& command) const
    {
        std::size_t count = 0;
        // Each matching call adds one, because the bool converts to 0 or 1; calls of other tools
        // and calls with no arguments are skipped.
        for (const test::FakeCall& call : m_tools.calls())
            count += call.tool == "ios" && !call.arguments.empty() && call.arguments[0] == command;
        return count;
    }

    // The pair sections after what the fake has answered so far: `failures`
    // tries with `failure`, then (when succeeds) one that pairs.
    std::string pairSections(int failures, const std::string& failure, bool succeeds) const
    {
        // The fake numbers calls across the whole fixture, so ranges are offset by the calls
        // already made. For example, with 5 calls so far, 2 failures and succeeds set, calls 6-7
        // get the failure and call 8 pairs; without succeeds, an unnumbered section gives every
        // later pair call the failure.
        const std::size_t before = m_tools.calls().size();
        std::string sections;
        if (failures > 0)
            sections += "[ios pair] calls=" + std::to_string(before + 1) + "-" + std::to_string(before + failures)
                + "\n" + failure + "\n";
        if (succeeds)
            sections += "[ios pair] calls=" + std::to_string(before + failures + 1) + "\nout ok\\n\n";
        else
            sections += "[ios pair]\n" + failure + "\n";
        return sections;
    }

    // Declared before m_endpoint so it is constructed first, and its address exists when the
    // constructor's initializer reads it.
    test::FakeUsbmuxd m_usbmuxd;
    test::ScopedEnv m_endpoint;
    // Every stuck-tool ending the recorder was asked for, as name and timeout in call order; the
    // forced-detach tests compare it whole.
    std::vector<std::pair<std::string, int>> m_ended;
};

TEST_F(TrustWindowTest, TrustRepairEndsOnTheCardAsThePairAnswers)
{
    struct Case {
        const char* name;
        bool appleTv;
        int failures;
        std::string failure;
        bool succeeds;
        QString hint; // after the repair, cut at its first sentence; empty when it paired
        // The hint's help-mark text, checked only when not empty.
        QString help;
    };
    // The go-ios failing case answers only exit 3 and is retried like a pending answer, so it ends
    // with the not-confirmed hint; the two paired cases need failures + 1 tries, at most the three
    // the fixture's deadline allows.
    const Case cases[] = {
        { "denied", false, 1, kDenied, false, QStringLiteral("На iPhone выбрали «Не доверять»"),
            QStringLiteral("Отключите и подключите кабель, затем нажмите «Доверять заново» ещё раз.") },
        { "Apple TV denied", true, 1, kDenied, false, QStringLiteral("На Apple TV отклонили запрос на сопряжение"),
            QStringLiteral("Отключите и подключите кабель, затем нажмите «Сопрячь с компьютером» ещё раз.") },
        { "never confirmed", false, 0, kPending, false, QStringLiteral("iPhone не подтвердил доверие"),
            QStringLiteral("Разблокируйте его и нажмите «Доверять заново» ещё раз. Если окно «Доверять?» не "
                           "появляется, откройте Apple Devices с подключённым iPhone и подтвердите доверие там.") },
        { "go-ios failing", false, 0, "exit 3", false, QStringLiteral("iPhone не подтвердил доверие"), {} },
        { "paired on the third try", false, 2, kPending, true, {}, {} },
        { "Apple TV paired", true, 0, kPending, true, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = openWithUntrusted(c.appleTv);
        Access access(*window);
        const std::string udid = c.appleTv ? kAppleTv : kIphone;
        // After the pair sections come the list and info answers for the refresh that follows the
        // repair: full device info when it pairs, the pending answer again when it does not.
        const std::string after = c.succeeds ? (c.appleTv ? test::goIosAppleTvInfo(udid) : test::goIosIphoneInfo(udid))
                                             : test::goIosInfoSection(udid, kPending);
        m_tools.setScenario(pairSections(c.failures, c.failure, c.succeeds) + test::goIosListSection({ udid }) + after);
        const std::size_t pairsBefore = callsOf("pair");

        // The repair starts within the click itself: the flags, hint and status line below are
        // checked before any event runs.
        access.trustButton()->click();
        ASSERT_TRUE(access.trustRepairRunning());
        EXPECT_FALSE(access.trustButton()->isEnabled());
        EXPECT_EQ(access.deviceHint()->text(),
            c.appleTv ? QStringLiteral("Подтвердите сопряжение пультом. Жду до двух минут")
                      : QStringLiteral("Нажмите на iPhone «Доверять» и введите код-пароль"));
        EXPECT_EQ(access.statusLine()->text(),
            c.appleTv ? QStringLiteral("Сопрягаю Apple TV с компьютером…")
                      : QStringLiteral("Прошу iPhone довериться компьютеру…"));
        // A manual refresh during the repair is refused; settle then waits for the repair and for
        // any refresh that follows it.
        access.refreshDevice(false);
        EXPECT_FALSE(access.deviceRefreshRunning()) << "no refresh while the repair runs";
        settle(access);

        // Only this case's pair calls count, since the fake's record carries over from earlier
        // cases in the loop.
        const std::size_t pairs = callsOf("pair") - pairsBefore;
        EXPECT_TRUE(access.trustButton()->isEnabled());
        if (c.succeeds) {
            // For example, two failures and then success take three pair calls.
            EXPECT_EQ(pairs, static_cast<std::size_t>(c.failures + 1));
            EXPECT_TRUE(access.deviceConnected()) << "the refresh after pairing found it";
            EXPECT_TRUE(access.trustDeviceId().isEmpty());
            EXPECT_TRUE(access.trustButton()->isHidden());
            EXPECT_EQ(access.selectedDeviceId(), udid);
            continue;
        }
        if (c.failure == kDenied)
            EXPECT_EQ(pairs, 1u) << "a denial ends at once";
        else
            EXPECT_GE(pairs, 2u) << "other failures are tried again until the deadline";
        // The hint keeps only the message's first sentence; the rest, when the case gives one,
        // moves to the help mark.
        EXPECT_EQ(access.deviceHint()->text(), c.hint);
        if (!c.help.isEmpty()) {
            EXPECT_EQ(access.deviceHintHelp()->helpText(), c.help);
        }
        EXPECT_EQ(access.statusLine()->text(), QString());
        EXPECT_FALSE(access.trustButton()->isHidden()) << "kept for another try";
        EXPECT_EQ(access.trustDeviceId(), QString::fromStdString(udid));
    }
}

TEST_F(TrustWindowTest, TrustRepairStartsOnlyWhenItCan)
{
    auto window = openWithUntrusted(false);
    Access access(*window);
    // Each busy flag is set only around its click and cleared again, so each check sees one
    // blocker at a time; the flags are reached through member pointers returning bool&.
    for (bool& (Access::*flag)() :
        { &Access::deviceRefreshRunning, &Access::installRunning, &Access::installCheckOrPreparationRunning }) {
        (access.*flag)() = true;
        access.trustButton()->click();
        (access.*flag)() = false;
        EXPECT_FALSE(access.trustRepairRunning());
    }
    // Then an empty tool path and an empty trust id, each restored after its click; none of these
    // refusals may launch a pair.
    const std::string goIos = std::exchange(access.goIosPathSlot(), std::string());
    access.trustButton()->click();
    EXPECT_FALSE(access.trustRepairRunning());
    access.goIosPathSlot() = goIos;

    const QString trustId = std::exchange(access.trustDeviceId(), QString());
    access.trustButton()->click();
    EXPECT_FALSE(access.trustRepairRunning());
    access.trustDeviceId() = trustId;
    EXPECT_EQ(callsOf("pair"), 0u);

    // Each repair gets a fresh token; the old one stays with its loop.
    m_tools.setScenario(pairSections(0, kDenied, false));
    // The token is compared by pointer, so the click must make a new one rather than clear the old
    // one.
    const auto before = access.trustCancel();
    access.trustButton()->click();
    EXPECT_TRUE(access.trustRepairRunning());
    EXPECT_NE(access.trustCancel(), before);
    EXPECT_FALSE(access.trustCancel()->load());
    settle(access);
}

TEST_F(TrustWindowTest, ClosingStopsTheLoopAndDropsItsResult)
{
    auto window = openWithUntrusted(false);
    Access access(*window);
    // The real clock and a 60 s deadline leave cancellation as the only way the loop, fed pending
    // answers, can end quickly.
    access.trustDeadline() = 60s;
    access.trustClock() = std::chrono::steady_clock::now;
    m_tools.setScenario(pairSections(0, kPending, false));
    access.trustButton()->click();
    ASSERT_TRUE(access.trustRepairRunning());

    // What closing the window does to a running repair.
    access.closing() = true;
    access.trustCancel()->store(true);
    // backgroundJobs reaching zero shows the loop saw the raised token and returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs))
        << "long before the deadline";
    QCoreApplication::processEvents();
    // Because closing is set, the finished loop's result is discarded: the running flag and the
    // waiting hint stay as they were.
    EXPECT_TRUE(access.trustRepairRunning()) << "the result reached no closing window";
    EXPECT_EQ(access.deviceHint()->text(), QStringLiteral("Нажмите на iPhone «Доверять» и введите код-пароль"));
    access.closing() = false;
}

TEST_F(TrustWindowTest, TheConnectStepPairsOnlyAnUntrustedDevice)
{
    auto window = openWithUntrusted(false);
    Access access(*window);
    m_tools.setScenario(pairSections(0, kDenied, false));
    // With a trust id set and no connected device, the phone row's action starts a repair instead
    // of a refresh.
    access.phoneRowAction()->click();
    EXPECT_TRUE(access.trustRepairRunning());
    EXPECT_FALSE(access.deviceRefreshRunning());
    settle(access);
    EXPECT_EQ(callsOf("pair"), 1u);

    // A connected device, or no trust needed: the step refreshes.
    m_tools.setScenario(test::goIosListSection({ kIphone }) + test::goIosIphoneInfo(kIphone));
    const std::size_t lists = callsOf("list");
    // Clearing the trust id leaves nothing to pair, so the action refreshes; once that refresh
    // connects the phone, restoring the id still gives a refresh and no pair, as the two list
    // calls and single pair call below confirm.
    access.trustDeviceId().clear();
    access.phoneRowAction()->click();
    EXPECT_TRUE(access.deviceRefreshRunning());
    settle(access);
    EXPECT_TRUE(access.deviceConnected());
    access.trustDeviceId() = QString::fromStdString(kIphone);
    access.phoneRowAction()->click();
    EXPECT_TRUE(access.deviceRefreshRunning());
    EXPECT_FALSE(access.trustRepairRunning());
    settle(access);
    EXPECT_EQ(callsOf("list"), lists + 2);
    EXPECT_EQ(callsOf("pair"), 1u);
}

TEST_F(TrustWindowTest, ForcedDetachEndsStuckToolsHidesTheDeviceAndEmptiesItsViews)
{
    m_usbmuxd.setDevices({ { kIphone, "USB", 0x12A8 } });
    m_tools.setScenario(test::goIosListSection({ kIphone }) + test::goIosIphoneInfo(kIphone));
    auto window = openDashboard();
    Access access(*window);
    ASSERT_TRUE(access.deviceConnected());
    // Rows are filled by hand so the detach has something to empty: three installed rows and two
    // offloaded apps.
    access.installedTable()->setRowCount(3);
    access.showCloudApps(
        { { "com.example.maps", "Карты", "2.1", true, 1001 }, { "com.example.notes", "Заметки", "—", true, 0 } },
        QString(), 40, QString());
    ASSERT_EQ(access.offloadedTable()->rowCount(), 2);
    // Every known candidate plus the connected phone's normalized id should end up hidden.
    std::set<std::string> expectedHidden(access.deviceCandidates().begin(), access.deviceCandidates().end());
    expectedHidden.insert(normalizedUdid(kIphone));
    const std::uint64_t appsGeneration = access.installedAppsGeneration();
    const std::size_t lists = callsOf("list");
    // A short delay so the refresh the detach schedules runs within the test's wait.
    access.detachRefreshDelayMs() = 200;

    access.forceDetachButton()->click();

    const std::string suffix(kExecutableSuffix);
    // Six tools, each given 4000 ms, in this order; only the first two report ended, which gives
    // the 2 in the status line.
    const std::vector<std::pair<std::string, int>> expectedEnds = { { "ios" + suffix, 4000 },
        { "ipatool" + suffix, 4000 }, { "kestrun-ipa-inspect" + suffix, 4000 }, { "ideviceinstaller" + suffix, 4000 },
        { "idevice_id" + suffix, 4000 }, { "ideviceinfo" + suffix, 4000 } };
    EXPECT_EQ(m_ended, expectedEnds);
    EXPECT_EQ(access.hiddenDevices(), expectedHidden);
    EXPECT_TRUE(access.deviceCandidates().empty());
    EXPECT_FALSE(access.restoreDevicesButton()->isHidden());
    EXPECT_GT(access.installedAppsGeneration(), appsGeneration);
    EXPECT_FALSE(access.deviceConnected());
    EXPECT_TRUE(access.selectedDeviceId().empty());
    EXPECT_EQ(access.deviceInfo().udid, std::string());
    EXPECT_EQ(access.deviceTitle()->text(), QStringLiteral("Отключён принудительно"));
    EXPECT_EQ(access.deviceStatus()->text(), QStringLiteral("● Не подключён"));
    EXPECT_TRUE(access.deviceDiagnostic()->isHidden());
    EXPECT_TRUE(access.trustButton()->isHidden());
    EXPECT_EQ(
        access.deviceHint()->text(), QStringLiteral("Устройства скрыты. Подключите iPhone кабелем или верните их"));
    EXPECT_EQ(access.deviceHintHelp()->helpText(),
        QStringLiteral("«Отключить принудительно» снимает зависшие утилиты и скрывает устройства, которые видны без "
                       "кабеля. iPhone на кабеле появится сам, остальные вернёт кнопка «Вернуть устройство»."));
    EXPECT_EQ(access.installedTable()->rowCount(), 0);
    EXPECT_EQ(access.offloadedTable()->rowCount(), 0);
    EXPECT_TRUE(access.offloadedApps().empty());
    EXPECT_TRUE(access.installedChip()->text().contains(QStringLiteral("Установлены 0")))
        << access.installedChip()->text().toStdString();
    EXPECT_TRUE(access.offloadedChip()->text().contains(QStringLiteral("С облачком 0")))
        << access.offloadedChip()->text().toStdString();
    EXPECT_EQ(
        access.offloadedNote()->text(), QStringLiteral("Подключите разблокированный iPhone и нажмите «Обновить»"));
    EXPECT_FALSE(access.offloadedNote()->isHidden());
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Снял зависшие утилиты, державшие iPhone: 2"));

    // The refresh that follows finds the iPhone on its cable again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return callsOf("list") > lists; }, test::kWorkWaitMs));
    // settle runs only after the delayed refresh has issued its list call, since before that the
    // window already looks idle.
    settle(access);
    EXPECT_TRUE(access.deviceConnected());
    EXPECT_EQ(access.selectedDeviceId(), kIphone);
}

TEST_F(TrustWindowTest, ForcedDetachWithNothingKnownShowsThePlainHint)
{
    auto window = openDashboard();
    Access access(*window);
    // This recorder reports no tool ended, and the window knows no device or candidate, so nothing
    // is hidden and the plain hint and the no-stuck-tools status are shown.
    access.stuckToolEnder() = [this](const std::string& name, int timeoutMs) {
        m_ended.emplace_back(name, timeoutMs);
        return false;
    };
    // A long delay keeps the detach's follow-up refresh out of this test.
    access.detachRefreshDelayMs() = 60000;
    // A refresh under way is abandoned: its result will be dropped.
    access.deviceRefreshRunning() = true;
    const std::uint64_t generation = access.refreshGeneration();

    access.forceDetachButton()->click();
    // The detach bumps refreshGeneration by one and clears the running flag even though no refresh
    // finished.
    EXPECT_EQ(access.refreshGeneration(), generation + 1);
    EXPECT_FALSE(access.deviceRefreshRunning());
    // All six tools are still asked to end; the status line reflects how many report success, here
    // none.
    EXPECT_EQ(m_ended.size(), 6u);
    EXPECT_TRUE(access.hiddenDevices().empty());
    EXPECT_TRUE(access.restoreDevicesButton()->isHidden());
    EXPECT_EQ(access.deviceHint()->text(), QStringLiteral("Подключите iPhone кабелем и разблокируйте его"));
    EXPECT_EQ(access.deviceHintHelp()->helpText(), QStringLiteral("Затем нажмите «Обновить»."));
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Зависших утилит не было, iPhone отключён"));
}

TEST_F(TrustWindowTest, ForcedDetachDuringAnInstallOnlySaysSo)
{
    m_usbmuxd.setDevices({ { kIphone, "USB", 0x12A8 } });
    m_tools.setScenario(test::goIosListSection({ kIphone }) + test::goIosIphoneInfo(kIphone));
    auto window = openDashboard();
    Access access(*window);
    // Either install flag alone makes the detach refuse with the same status line; no tool is
    // asked to end and the phone stays selected.
    for (bool& (Access::*flag)() : { &Access::installRunning, &Access::installCheckOrPreparationRunning }) {
        (access.*flag)() = true;
        access.forceDetachButton()->click();
        (access.*flag)() = false;
        EXPECT_EQ(
            access.statusLine()->text(), QStringLiteral("Идёт установка: отключить iPhone можно после её окончания."));
    }
    EXPECT_TRUE(m_ended.empty());
    EXPECT_TRUE(access.hiddenDevices().empty());
    EXPECT_TRUE(access.deviceConnected());
    EXPECT_EQ(access.selectedDeviceId(), kIphone);
}

TEST_F(TrustWindowTest, RestoreShowsTheHiddenDevicesAgain)
{
    auto window = openDashboard();
    Access access(*window);
    access.hiddenDevices() = { normalizedUdid(kIphone) };
    access.restoreDevicesButton()->show();
    // The device is announced over Network here; restoring clears the hidden set and starts a
    // refresh that lists it once.
    m_usbmuxd.setDevices({ { kIphone, "Network", 0x12A8 } });
    m_tools.setScenario(test::goIosListSection({ kIphone }) + test::goIosIphoneInfo(kIphone));
    const std::size_t lists = callsOf("list");

    access.restoreDevicesButton()->click();
    EXPECT_TRUE(access.hiddenDevices().empty());
    EXPECT_TRUE(access.restoreDevicesButton()->isHidden());
    EXPECT_TRUE(access.deviceRefreshRunning());
    settle(access);
    EXPECT_EQ(callsOf("list"), lists + 1);

    // With the refresh refused, the restore's own status line stays.
    access.installRunning() = true;
    access.restoreDevicesButton()->click();
    access.installRunning() = false;
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Показываю устройства, скрытые вручную"));
    EXPECT_EQ(callsOf("list"), lists + 1);
}

} // namespace
} // namespace kestrun::ui
