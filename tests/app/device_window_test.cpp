// The device refresh, the presence poll and the device card in a real
// window, against the fake usbmuxd and the fake go-ios. The poll timer is
// stopped and polls are driven by hand, so that "within one poll" is exact.

#include "account/apple_account_view.h"
#include "app/device_card.h"
#include "device/usbmux.h"
#include "install/install_view.h"
#include "prepare/ipa_preparation_session.h"
#include "tests/app/apple_account_view_test_access.h"
#include "tests/app/fake_go_ios.h"
#include "tests/app/window_fixture.h"
#include "tests/support/fake_usbmuxd.h"
#include "tests/support/qt_printers.h"
#include "tests/support/waits.h"
#include "ui/application_style.h"
#include "ui/dashboard_widgets.h"
#include "ui/help_mark.h"
#include "ui/setup_view.h"
#include "ui/theme.h"
#include "update/update_session.h"
#include "update/update_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>

namespace kestrun::ui {
namespace {

using Access = MainWindowTestAccess;
using test::FakeUsbmuxd;
using test::FakeUsbmuxDevice;
using test::goIosIphoneInfo;
using test::goIosListSection;

const std::string kIphone = "00008101-000A1B2C3D4E5F60";
const std::string kAppleTv = "00008110-000C1D2E3F405162";
const std::string kOther = "00008030-001A2B3C4D5E6F70";

const FakeUsbmuxDevice kUsbIphone { kIphone, "USB", 0x12A8 };

// Each test starts with a fake usbmuxd that lists no device and a fake go-ios whose list is empty,
// so the window opens on the not-connected card and every device a test needs is added on purpose.
class DeviceWindowTest : public test::WindowTest {
protected:
    // m_endpoint is built after m_usbmuxd because members are initialised in declaration order, so
    // the fake's address already exists when the window is pointed at it through
    // KESTRUN_USBMUX_ENDPOINT.
    DeviceWindowTest()
        : m_endpoint("KESTRUN_USBMUX_ENDPOINT", m_usbmuxd.address())
    {
        m_tools.install("ios");
        // An empty list section makes the start-up refresh run one go-ios list and find nothing;
        // many tests count on that one list call being there before they begin.
        m_tools.setScenario(goIosListSection({}));
    }

    // The dashboard, shown, after its start-up refresh.
    std::unique_ptr<MainWindow> openDashboard()
    {
        auto window = makeWindow();
        Access access(*window);
        // With the timer stopped, the only polls are the ones a test calls, so one call is exactly
        // one poll.
        access.presencePollTimer()->stop();
        // A short retry delay lets the extra list that follows a failed list run within settle;
        // AFailedListForgetsHiddenDevices counts on that extra call.
        access.listRetryDelayMs() = 10;
        // No server answers: the catalogue gives up at once, so that its
        // retry notice cannot reach the status line in the middle of a test.
        access.catalogRetriesLeft() = 0;
        // The dashboard must be the current page, because a poll on any other page asks nothing
        // (see NothingIsPolledWhileTheWindowIsBusy).
        access.pages()->setCurrentWidget(access.dashboard());
        window->show();
        // Tests begin only after the start-up refresh has ended, so listCalls() reads 1 at their
        // start.
        settle(access);
        return window;
    }

    // Lets queued work run until the start-up work has run (a shown window
    // starts it once drawn) and no refresh, no poll and no read of the
    // device's apps is under way; nor the Apple Account check, during which
    // a poll does nothing.
    static void settle(Access& access)
    {
        // Turns the event loop once before waiting, so that work the shown window has queued is
        // already running, or already marked pending, when the flags are first read.
        QCoreApplication::processEvents();
        // Failing the wait counts as a test failure instead of a hang; all five conditions must
        // hold at once, because a poll made during the Apple Account check would do nothing.
        EXPECT_TRUE(test::waitFor(
            [&] {
                return !access.startPending() && !access.deviceRefreshRunning() && !access.pollInFlight()
                    && access.backgroundJobs() == 0 && !access.appleAccountView()->isBusy();
            },
            test::kWorkWaitMs, [&] { return test::windowWork(access); }));
    }

    // A poll may start a refresh, and settling waits for that refresh and any app-list read it
    // brings to end; only then do the asserts read the card.
    static void poll(Access& access)
    {
        access.pollDevicePresence();
        settle(access);
    }

    // Only go-ios "list" runs are counted, not info runs, so the count is the number of refreshes.
    // For example, after openDashboard it is 1, and one refresh later it is 2.
    std::size_t listCalls() const
    {
        std::size_t count = 0;
        for (const test::FakeCall& call : m_tools.calls())
            count += call.tool == "ios" && !call.arguments.empty() && call.arguments[0] == "list";
        return count;
    }

    // Changes both sides together: usbmuxd now has the phone on the cable, which the next poll
    // sees as a new cable set, and the refresh that poll starts finds the phone in go-ios's list
    // and info.
    void plugIphone()
    {
        m_usbmuxd.setDevices({ kUsbIphone });
        m_tools.setScenario(goIosListSection({ kIphone }) + goIosIphoneInfo(kIphone));
    }

    // Declared before m_endpoint, which reads its address during construction.
    FakeUsbmuxd m_usbmuxd;
    test::ScopedEnv m_endpoint;
};

// The card's empty state: the generic title, the not-connected status and hint, hidden details,
// and no selected device id.
void expectNotConnected(Access& access)
{
    EXPECT_FALSE(access.deviceConnected());
    EXPECT_EQ(access.deviceTitle()->text(), QStringLiteral("iPhone или iPad"));
    EXPECT_EQ(access.deviceStatus()->text(), QStringLiteral("● Не подключён"));
    EXPECT_EQ(access.deviceHint()->text(), QStringLiteral("Подключите iPhone кабелем и разблокируйте его"));
    EXPECT_TRUE(access.deviceDetails()->isHidden());
    EXPECT_TRUE(access.selectedDeviceId().empty());
}

// The poll decides from usbmuxd's cable set alone whether a refresh is needed; here one poll is
// enough both to bring the phone onto the card and to take it off.
TEST_F(DeviceWindowTest, APluggedDeviceAppearsWithinOnePollAndAnUnpluggedOneLeaves)
{
    auto window = openDashboard();
    Access access(*window);
    expectNotConnected(access);
    // The catalogue's own retry notice may stand there (no server answers in
    // these tests); only the refresh's line must be gone.
    EXPECT_FALSE(!access.statusLine()->isHidden() && access.statusLine()->text().startsWith(u"Опрашиваю"))
        << "the refresh's status line is cleared";

    plugIphone();
    poll(access);
    EXPECT_TRUE(access.deviceConnected());
    EXPECT_EQ(access.deviceTitle()->text(), QStringLiteral("Анин iPhone"));
    EXPECT_EQ(access.deviceDetails()->text(), QStringLiteral("iPhone 14 Pro · iOS 17.5"));
    EXPECT_TRUE(access.deviceDetails()->isVisibleTo(window.get()));
    EXPECT_EQ(access.deviceStatus()->text(), QStringLiteral("● Подключён"));
    EXPECT_EQ(access.deviceHint()->text(), QStringLiteral("Не отключайте кабель во время установки"));
    EXPECT_EQ(access.selectedDeviceId(), kIphone);
    // The baseline keeps the cable set the last poll saw, in normalised form, and a later poll
    // compares against it.
    EXPECT_EQ(access.usbBaseline(), std::set { normalizedUdid(kIphone) });
    EXPECT_TRUE(access.deviceDiagnostic()->isHidden());

    // Nothing changed: the poll asks usbmuxd and runs no tool.
    const std::size_t calls = m_tools.calls().size();
    // An unchanged cable set costs exactly one usbmuxd list request and no tool run.
    const int requests = m_usbmuxd.listRequests();
    poll(access);
    EXPECT_EQ(m_tools.calls().size(), calls);
    EXPECT_EQ(m_usbmuxd.listRequests(), requests + 1);

    // Emptying both usbmuxd and go-ios changes the cable set again, so this poll's refresh clears
    // the card and the baseline.
    m_usbmuxd.setDevices({});
    m_tools.setScenario(goIosListSection({}));
    poll(access);
    expectNotConnected(access);
    EXPECT_EQ(access.usbBaseline(), std::set<std::string>());
}

// The device names itself: whatever it says is shown as text, never as
// markup, on the card and wherever else the name goes.
TEST_F(DeviceWindowTest, ADeviceNamedInMarkupIsShownAsItsText)
{
    // The expected text is the same markup string that goes into the fake go-ios info below, so
    // text equal to it shows the markup was kept as characters rather than rendered.
    const QString name = QStringLiteral("<b>Анна</b><img src=file:///etc/hosts>");
    auto window = openDashboard();
    Access access(*window);
    m_usbmuxd.setDevices({ kUsbIphone });
    m_tools.setScenario(goIosListSection({ kIphone })
        + test::goIosInfoSection(kIphone,
            "out " + test::goIosInfoJson(kIphone, "iPhone", "iPhone15,2", "<b>Анна</b><img src=file:///etc/hosts>")
                + "\\n"));
    poll(access);
    ASSERT_TRUE(access.deviceConnected());
    // Fills the readiness row, which only then carries the device name.
    access.updatePreparation();
    const std::pair<const char*, QLabel*> places[] = {
        { "the card's title", access.deviceTitle() },
        { "the readiness row", access.phoneRow().detail },
    };
    for (const auto& [where, label] : places) {
        EXPECT_EQ(label->text(), name) << where;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << where;
    }
    // Any label anywhere in the window whose text holds the markup tag must also use plain text,
    // which covers places not named in the list above.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("<b>"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

// With a device on the cable that go-ios cannot list, the refresh fails and wants a retry; a retry
// runs only once pollMinimumGapMs has passed since the last refresh, as measured on the test's
// clock.
TEST_F(DeviceWindowTest, AFailedRefreshIsRetriedNoOftenerThanTheGap)
{
    // usbmuxd has the iPhone on the cable, go-ios does not list it yet.
    m_usbmuxd.setDevices({ kUsbIphone });
    auto window = openDashboard();
    Access access(*window);
    // The gap is read on a clock the test moves: a refresh takes a while on
    // a busy machine.
    qint64 now = 1'000'000;
    // The window reads this clock, not the wall clock, so a slow machine cannot stretch the gap;
    // the test moves now by hand.
    access.deviceClock() = [&now] { return now; };
    access.pollMinimumGapMs() = 1000;
    expectNotConnected(access);
    EXPECT_TRUE(access.autoRetryWanted());
    // The one list call is the start-up refresh, which found nothing.
    EXPECT_EQ(listCalls(), 1u);

    poll(access); // the cable set is new: a refresh
    EXPECT_EQ(listCalls(), 2u);
    poll(access); // same set, a retry is wanted, but the last refresh was just now
    EXPECT_EQ(listCalls(), 2u);
    EXPECT_NE(access.autoRetryWindowStartMs(), 0) << "the retry window opened";

    // 1100 ms is more than the 1000 ms gap, so the next poll may retry; this time go-ios lists the
    // phone.
    now += 1100;
    m_tools.setScenario(goIosListSection({ kIphone }) + goIosIphoneInfo(kIphone));
    poll(access);
    EXPECT_EQ(listCalls(), 3u);
    EXPECT_TRUE(access.deviceConnected());

    // Once connected, a poll with the same cable set starts no refresh, and the retry window is
    // closed, which shows as 0.
    poll(access);
    EXPECT_EQ(listCalls(), 3u) << "a connected device asks for nothing more";
    EXPECT_EQ(access.autoRetryWindowStartMs(), 0);
}

// usbmuxd lists the phone and go-ios cannot read it: the card says so, not
// that Apple's service is silent.
TEST_F(DeviceWindowTest, APhoneUsbmuxdListsButGoIosCannotReadIsNamedAsSuch)
{
    // The info step fails with an i/o timeout after the list succeeds, so the card must name the
    // unreadable phone instead of blaming Apple's service, and a retry is still wanted.
    m_usbmuxd.setDevices({ kUsbIphone });
    m_tools.setScenario(goIosListSection({ kIphone })
        + test::goIosInfoSection(kIphone,
            R"(err {"level":"error","msg":"failed getting device info","err":"read tcp 127.0.0.1:50000->127.0.0.1:27015: i/o timeout"})"
            "\\n\nexit 1"));
    auto window = openDashboard();
    Access access(*window);
    EXPECT_FALSE(access.deviceConnected());
    EXPECT_EQ(access.deviceHint()->text(),
        QStringLiteral("iPhone на кабеле, но не отвечает. Разблокируйте его и нажмите «Обновить»"));
    EXPECT_FALSE(access.deviceHint()->text().contains(QStringLiteral("служба Apple")));
    EXPECT_TRUE(access.autoRetryWanted());
}

// A device usbmuxd has and go-ios cannot read: the retries thin out, so that
// three minutes cost a handful of go-ios runs, not one every other poll.
TEST_F(DeviceWindowTest, RetriesThinOutOverTheWindow)
{
    // The clock starts at 1,000,000 ms, and each retry time below is stored as its offset from
    // that value.
    qint64 now = 1'000'000;
    m_usbmuxd.setDevices({ kUsbIphone });
    auto window = openDashboard();
    Access access(*window);
    access.deviceClock() = [&now] { return now; };
    // The first poll after opening sees the phone on the cable as new and refreshes; that refresh
    // is not counted among the retries.
    poll(access); // the cable set is new: a refresh
    const std::size_t first = listCalls();

    std::vector<qint64> retries;
    // 70 polls, each 3000 ms after the previous one, cover 210 s; a poll that adds a list call is
    // recorded as a retry.
    for (int i = 0; i < 70; ++i) { // 210 s of polls, 3 s apart
        now += 3000;
        const std::size_t before = listCalls();
        poll(access);
        if (listCalls() > before)
            retries.push_back(now - 1'000'000);
    }
    // 5, 10, 20 and then 30 s apart, and none after 180 s.
    ASSERT_FALSE(retries.empty());
    for (std::size_t i = 1; i < retries.size(); ++i)
        EXPECT_GE(retries[i] - retries[i - 1], std::min<qint64>(5000 << i, 30000)) << i;
    // 183000 ms: no retry may come later than the first poll's 3 s plus the 180 s window.
    EXPECT_LE(retries.back(), 3000 + 180'000);
    EXPECT_LE(retries.size(), 9u) << testing::PrintToString(retries);
    EXPECT_GE(retries.size(), 6u) << testing::PrintToString(retries);
    // Each retry runs exactly one go-ios list, so the calls after the first refresh equal the
    // number of retries.
    EXPECT_EQ(listCalls() - first, retries.size()) << "one go-ios list per retry";

    // A change of the cable set starts afresh, with the short gap again.
    m_usbmuxd.setDevices({});
    poll(access);
    m_usbmuxd.setDevices({ kUsbIphone });
    poll(access);
    // Taking the phone off and putting it back makes two cable changes, each with its own refresh;
    // the count is taken after both.
    const std::size_t afresh = listCalls();
    // 6000 ms is enough for the next retry only because the gaps have started over from the short
    // one.
    now += 6000;
    poll(access);
    EXPECT_EQ(listCalls(), afresh + 1);
}

// This test keeps the real clock, so the 400 ms window is spent by really waiting 500 ms; with the
// gap at 0, only the window limits retries.
TEST_F(DeviceWindowTest, RetriesEndWhenTheRetryWindowIsSpent)
{
    m_usbmuxd.setDevices({ kUsbIphone });
    auto window = openDashboard();
    Access access(*window);
    access.pollMinimumGapMs() = 0;
    access.pollRetryWindowMs() = 400;

    // After the start-up list (1), the new cable set refreshes (2) and the next poll retries (3).
    poll(access); // new cable set
    poll(access); // opens the window and retries
    EXPECT_EQ(listCalls(), 3u);
    QTest::qWait(500);
    poll(access);
    poll(access);
    EXPECT_EQ(listCalls(), 3u) << "the window is spent";

    // A change of the cable set starts afresh.
    m_usbmuxd.setDevices({});
    // An empty cable set is a change, so it refreshes even though the window is spent; the refresh
    // also resets the window start to 0.
    poll(access);
    EXPECT_EQ(listCalls(), 4u);
    EXPECT_EQ(access.autoRetryWindowStartMs(), 0);
}

// A device seen only over the network gives an outcome that wants no retry, and the cable set
// stays empty throughout, so toggling its network entry never starts a refresh: the one list call
// is the start-up one.
TEST_F(DeviceWindowTest, OutcomesThatAskForNoRetryWaitForTheCable)
{
    // Seen over Wi-Fi only: switching Wi-Fi sync on and off changes no cable set.
    m_usbmuxd.setDevices({ { kIphone, "Network", 0 } });
    m_tools.setScenario(goIosListSection({ kIphone }));
    auto window = openDashboard();
    Access access(*window);
    access.pollMinimumGapMs() = 0;
    EXPECT_EQ(access.deviceHint()->text(), QStringLiteral("iPhone виден только по Wi-Fi. Подключите его кабелем"));
    EXPECT_FALSE(access.autoRetryWanted());
    poll(access);
    m_usbmuxd.setDevices({});
    poll(access);
    m_usbmuxd.setDevices({ { kIphone, "Network", 0 } });
    poll(access);
    EXPECT_EQ(listCalls(), 1u);
}

// One way of making the window busy: begin sets it up and end undoes it, so the loop below can try
// a poll under each in turn.
struct BusyState {
    const char* what;
    std::function<void(Access&)> begin;
    std::function<void(Access&)> end;
};

// Takes a pointer to an Access accessor that returns a bool reference; begin sets that flag true
// and end sets it false.
BusyState busyFlag(const char* what, bool& (Access::*flag)())
{
    return { what, [flag](Access& a) { (a.*flag)() = true; }, [flag](Access& a) { (a.*flag)() = false; } };
}

// Busy by showing another page; end always goes back to the dashboard, the only page where polls
// run.
BusyState otherPage(const char* what, std::function<QWidget*(Access&)> page)
{
    return { what, [page](Access& a) { a.pages()->setCurrentWidget(page(a)); },
        [](Access& a) { a.pages()->setCurrentWidget(a.dashboard()); } };
}

// Every state here must stop the poll before it asks usbmuxd; a poll that began would show as in
// flight, or as a list request after the state ended.
TEST_F(DeviceWindowTest, NothingIsPolledWhileTheWindowIsBusy)
{
    auto window = openDashboard();
    Access access(*window);
    // Only the session's address is used: putting it in preparationSession marks a preparation as
    // running.
    IpaPreparationSession preparation(nullptr);
    std::string goIos;
    const BusyState states[] = {
        busyFlag("closing", &Access::closing),
        busyFlag("refresh running", &Access::deviceRefreshRunning),
        busyFlag("trust repair running", &Access::trustRepairRunning),
        busyFlag("install running", &Access::installRunning),
        busyFlag("install check or preparation", &Access::installCheckOrPreparationRunning),
        busyFlag("install-all queue", &Access::cloudQueueActive),
        busyFlag("update applying", &Access::updateApplying),
        { "IPA preparation", [&](Access& a) { a.preparationSession() = &preparation; },
            [](Access& a) { a.preparationSession() = nullptr; } },
        { "window hidden", [&](Access&) { window->hide(); }, [&](Access&) { window->show(); } },
        // This build's update check runs until the event loop next turns.
        { "update check running",
            [](Access& a) {
                a.updateView()->checkNow();
                EXPECT_TRUE(a.updateView()->session().isBusy());
            },
            [](Access& a) {
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return !a.updateView()->session().isBusy(); }, kestrun::test::kWorkWaitMs));
            } },
        { "Apple Account busy", [](Access& a) { AppleAccountViewTestAccess::setBusy(*a.appleAccountView(), true); },
            [](Access& a) { AppleAccountViewTestAccess::setBusy(*a.appleAccountView(), false); } },
        { "no go-ios", [&](Access& a) { goIos = std::exchange(a.goIosPathSlot(), std::string()); },
            [&](Access& a) { a.goIosPathSlot() = goIos; } },
        otherPage("Apple Account page", [](Access& a) -> QWidget* { return a.appleAccountView(); }),
        otherPage("install page", [](Access& a) -> QWidget* { return a.installView(); }),
        otherPage("tools setup page", [](Access& a) -> QWidget* { return a.setupView(); }),
        otherPage("update page", [](Access& a) -> QWidget* { return a.updateView(); }),
    };
    // The usbmuxd request count is taken per state, so a request made under one state cannot be
    // credited to another.
    for (const BusyState& state : states) {
        const int requests = m_usbmuxd.listRequests();
        state.begin(access);
        access.pollDevicePresence();
        EXPECT_FALSE(access.pollInFlight()) << state.what;
        state.end(access);
        // Waits 20 ms after the state ends, so that a request the poll had sent would reach the
        // fake before the count is compared.
        QTest::qWait(20);
        EXPECT_EQ(m_usbmuxd.listRequests(), requests) << state.what;
    }

    // And with everything quiet, the poll does ask.
    const int requests = m_usbmuxd.listRequests();
    poll(access);
    EXPECT_EQ(m_usbmuxd.listRequests(), requests + 1);
}

// Hidden devices are forgotten only when usbmuxd answers and no longer lists them; the
// network-only device keeps its hidden mark while it is still listed.
TEST_F(DeviceWindowTest, HiddenDevicesThatLeaveUsbmuxdAreForgotten)
{
    // Listed over the network only, so the cable set is empty from start to end and no refresh
    // runs.
    m_usbmuxd.setDevices({ { kOther, "Network", 0 } });
    auto window = openDashboard();
    Access access(*window);
    access.hiddenDevices() = { normalizedUdid(kIphone), normalizedUdid(kOther) };
    access.restoreDevicesButton()->show();

    {
        // No answer from usbmuxd: nothing is known, nothing is forgotten.
        const test::ScopedEnv off("KESTRUN_USBMUX_ENDPOINT", "off");
        poll(access);
        EXPECT_EQ(access.hiddenDevices().size(), 2u);
    }
    // The endpoint is restored when the scope ends; usbmuxd now answers without kIphone, so only
    // kIphone's mark is dropped.
    poll(access);
    EXPECT_EQ(access.hiddenDevices(), std::set { normalizedUdid(kOther) }) << "still known over Wi-Fi";
    EXPECT_FALSE(access.restoreDevicesButton()->isHidden());

    // With kOther gone too, the set empties and the restore button hides with it.
    m_usbmuxd.setDevices({});
    poll(access);
    EXPECT_TRUE(access.hiddenDevices().empty());
    EXPECT_TRUE(access.restoreDevicesButton()->isHidden());
    EXPECT_EQ(listCalls(), 1u) << "no cable device came or went";
}

// Without a go-ios path, a refresh must not start: the card says go-ios is missing and the pending
// trust id is cleared.
TEST_F(DeviceWindowTest, WithoutGoIosTheCardSaysSoAndNoJobStarts)
{
    auto window = openDashboard();
    Access access(*window);
    // The path is swapped out rather than just cleared, so the test can put it back for the second
    // half.
    const std::string goIos = std::exchange(access.goIosPathSlot(), std::string());
    access.trustDeviceId() = QString::fromStdString(kIphone);
    access.refreshDevice(false);
    EXPECT_FALSE(access.deviceRefreshRunning());
    EXPECT_EQ(access.deviceHint()->text(), QStringLiteral("Не найден go-ios."));
    EXPECT_TRUE(access.trustDeviceId().isEmpty());
    // Still only the start-up list: the refused refresh ran no tool.
    EXPECT_EQ(listCalls(), 1u);

    access.goIosPathSlot() = goIos;
    plugIphone();
    access.refreshDevice(false);
    EXPECT_TRUE(access.deviceRefreshRunning());
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Опрашиваю iPhone…"));
    settle(access);
    EXPECT_TRUE(access.deviceConnected());
}

// Each busy flag on its own blocks a refresh; then two calls in a row must start only one, as the
// generation, which rises once per refresh started, shows.
TEST_F(DeviceWindowTest, ARefreshStartsOnlyWhenNothingElseRuns)
{
    auto window = openDashboard();
    Access access(*window);
    const std::uint64_t generation = access.refreshGeneration();
    // The flag is set and reset around each call, so each refusal comes from that flag alone.
    for (bool& (Access::*flag)() : { &Access::closing, &Access::installRunning,
             &Access::installCheckOrPreparationRunning, &Access::trustRepairRunning }) {
        (access.*flag)() = true;
        access.refreshDevice(false);
        (access.*flag)() = false;
        EXPECT_FALSE(access.deviceRefreshRunning());
    }
    access.refreshDevice(false);
    access.refreshDevice(false);
    settle(access);
    EXPECT_EQ(access.refreshGeneration(), generation + 1) << "the second call found the first running";
    // Two list calls: the start-up refresh and the one refresh that started here.
    EXPECT_EQ(listCalls(), 2u);
}

// When usbmuxd lists an iPhone and an Apple TV, the iPhone is selected and the hint says how to
// reach the Apple TV instead.
TEST_F(DeviceWindowTest, AnIphoneWithAnAppleTvNearbyGetsTheHint)
{
    m_usbmuxd.setDevices({ kUsbIphone, { kAppleTv, "USB", 0x12A7 } });
    m_tools.setScenario(
        goIosListSection({ kAppleTv, kIphone }) + goIosIphoneInfo(kIphone) + test::goIosAppleTvInfo(kAppleTv));
    auto window = openDashboard();
    Access access(*window);
    EXPECT_EQ(access.selectedDeviceId(), kIphone);
    EXPECT_EQ(access.deviceHint()->text(), QStringLiteral("Рядом Apple TV. Чтобы ставить на неё, отключите iPhone"));
    EXPECT_EQ(access.deviceHintHelp()->helpText(),
        QStringLiteral("Сейчас ставим на iPhone. Чтобы ставить на приставку, отключите iPhone и нажмите "
                       "«Обновить»."));

    // With the iPhone gone the Apple TV is the one, and no hint is needed.
    m_usbmuxd.setDevices({ { kAppleTv, "USB", 0x12A7 } });
    // With only the Apple TV left, the next poll selects it; its status uses the feminine form,
    // and the refresh leaves the status line empty.
    m_tools.setScenario(goIosListSection({ kAppleTv }) + test::goIosAppleTvInfo(kAppleTv));
    poll(access);
    EXPECT_EQ(access.selectedDeviceId(), kAppleTv);
    EXPECT_EQ(access.deviceStatus()->text(), QStringLiteral("● Подключена"));
    EXPECT_EQ(access.deviceHint()->text(), QStringLiteral("Apple TV (бета). Не отключайте кабель во время установки"));
    EXPECT_EQ(access.statusLine()->text(), QString());
}

// The pairing-pending answer from go-ios puts the Apple TV into the pairing state, and the
// diagnostic line shows what go-ios and usbmuxd each saw, ending with go-ios's answer.
TEST_F(DeviceWindowTest, TheDiagnosticShowsOnlyWithAFailure)
{
    m_usbmuxd.setDevices({ { kAppleTv, "USB", 0x12A7 } });
    m_tools.setScenario(goIosListSection({ kAppleTv })
        + test::goIosInfoSection(kAppleTv, "err PairingDialogResponsePending\\n\nexit 1"));
    auto window = openDashboard();
    Access access(*window);
    EXPECT_FALSE(access.deviceDiagnostic()->isHidden());
    EXPECT_EQ(access.deviceDiagnostic()->text(),
        QStringLiteral("Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0 · Apple TV: PID 0x12A7 · "
                       "ответ go-ios: PairingDialogResponsePending"));
    // The failing refresh leaves the device's id for the pairing button to use, and the Apple TV
    // flag set.
    EXPECT_EQ(access.trustDeviceId(), QString::fromStdString(kAppleTv));
    EXPECT_TRUE(access.appleTvFlag());
    EXPECT_EQ(access.deviceStatus()->text(), QStringLiteral("● Нужно сопряжение"));
    EXPECT_FALSE(access.trustButton()->isHidden());
    EXPECT_EQ(access.trustButton()->text(), QStringLiteral("Сопрячь с компьютером"));
    EXPECT_EQ(access.deviceTitle()->text(), QStringLiteral("Apple TV"));

    // A readable Apple TV: the refresh succeeds, so the diagnostic is hidden though its text
    // stays, and the pairing state is cleared.
    m_tools.setScenario(goIosListSection({ kAppleTv }) + test::goIosAppleTvInfo(kAppleTv));
    access.refreshDevice(false);
    settle(access);
    EXPECT_TRUE(access.deviceConnected());
    EXPECT_TRUE(access.deviceDiagnostic()->isHidden()) << "its text is not empty, but nothing failed";
    EXPECT_FALSE(access.deviceDiagnostic()->text().isEmpty());
    EXPECT_TRUE(access.trustButton()->isHidden());
    EXPECT_TRUE(access.trustDeviceId().isEmpty());
}

// A refresh is tied to the generation it started in; raising the generation while it runs makes
// its outcome be thrown away when it arrives.
TEST_F(DeviceWindowTest, AnAbandonedRefreshIsDropped)
{
    auto window = openDashboard();
    Access access(*window);
    m_usbmuxd.setDevices({ kUsbIphone });
    m_tools.setScenario(
        goIosListSection({ kIphone }) + test::goIosInfoSection(kIphone, "sleep 300") + goIosIphoneInfo(kIphone));
    access.refreshDevice(false);
    // What forced detach does to a running refresh.
    ++access.refreshGeneration();
    access.deviceRefreshRunning() = false;
    // 800 ms gives the refresh time to finish; the card stays not connected and the status line
    // keeps the refresh's text, so the outcome was dropped, not applied.
    QTest::qWait(800);
    expectNotConnected(access);
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Опрашиваю iPhone…")) << "the outcome never applied";
}

// When a refresh ends during an install, its outcome still updates the hidden set, the candidates,
// the baseline and the retry flag, but the card is not touched.
TEST_F(DeviceWindowTest, AnOutcomeDuringAnInstallLeavesTheCardAlone)
{
    auto window = openDashboard();
    Access access(*window);
    access.hiddenDevices() = { normalizedUdid(kOther) };
    plugIphone();
    access.refreshDevice(false);
    // Set after the refresh has started, so the refresh runs and only its outcome meets the
    // install.
    access.installRunning() = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !access.deviceRefreshRunning(); }, test::kWorkWaitMs));
    EXPECT_TRUE(access.hiddenDevices().empty()) << "go-ios no longer lists it";
    EXPECT_EQ(access.deviceCandidates(), std::vector { normalizedUdid(kIphone) });
    EXPECT_EQ(access.usbBaseline(), std::set { normalizedUdid(kIphone) });
    EXPECT_FALSE(access.autoRetryWanted());
    expectNotConnected(access);
    access.installRunning() = false;
}

// A failed go-ios list clears the hidden devices and hides the restore button, wants a retry, and
// shows the diagnostic.
TEST_F(DeviceWindowTest, AFailedListForgetsHiddenDevices)
{
    auto window = openDashboard();
    Access access(*window);
    access.hiddenDevices() = { normalizedUdid(kIphone) };
    access.restoreDevicesButton()->show();
    m_tools.setScenario("[ios list]\nerr {\"level\":\"fatal\",\"msg\":\"failed getting device list\"}\\n\nexit 1\n");
    access.refreshDevice(false);
    settle(access);
    EXPECT_TRUE(access.hiddenDevices().empty());
    EXPECT_TRUE(access.restoreDevicesButton()->isHidden());
    EXPECT_TRUE(access.autoRetryWanted());
    EXPECT_FALSE(access.deviceDiagnostic()->isHidden());
    // Three list calls: the start-up one, this refresh, and the one retry, which runs within
    // settle because openDashboard set listRetryDelayMs to 10.
    EXPECT_EQ(listCalls(), 3u) << "the start-up refresh, then one more try after the failure";
}

// go-ios speaks English: the card says in Russian what to do, and go-ios's
// own words go to the diagnostic line for whoever helps.
TEST_F(DeviceWindowTest, GoIosWordsStayOffTheCard)
{
    // For three failures (a JSON error from the list, a JSON error from info, and a plain text
    // line), the card shows the same Russian hint and help, and go-ios's words reach only the
    // diagnostic line.
    auto window = openDashboard();
    Access access(*window);
    const struct {
        const char* name;
        std::string scenario;
        std::string words;
    } cases[] = {
        { "the list fails",
            "[ios list]\nerr {\"level\":\"fatal\",\"msg\":\"failed getting device list\",\"err\":\"EOF\"}\\n\nexit 1\n",
            "failed getting device list: EOF" },
        { "the phone cannot be read",
            goIosListSection({ kIphone })
                + test::goIosInfoSection(kIphone,
                    R"(err {"level":"error","msg":"failed getting device info","err":"EOF"})"
                    "\\n\nexit 1"),
            "failed getting device info: EOF" },
        { "a plain line", "[ios list]\nerr panic: something broke\\n\nexit 2\n", "panic: something broke" },
    };
    // The same window is reused for each case; each case sets usbmuxd and go-ios again and runs
    // its own refresh.
    for (const auto& c : cases) {
        m_usbmuxd.setDevices({ kUsbIphone });
        m_tools.setScenario(c.scenario);
        access.refreshDevice(false);
        settle(access);
        EXPECT_FALSE(access.deviceConnected()) << c.name;
        EXPECT_EQ(access.deviceHint()->text(), QStringLiteral("Не удалось опросить iPhone")) << c.name;
        EXPECT_EQ(access.deviceHintHelp()->helpText(),
            QStringLiteral("Отключите и подключите кабель, разблокируйте iPhone и нажмите «Обновить». Не помогло: "
                           "перезапустите Apple Devices или iTunes."))
            << c.name;
        // Every label on the card except the diagnostic must be free of go-ios's words.
        for (const QLabel* label : access.deviceCard()->findChildren<QLabel*>()) {
            if (label == access.deviceDiagnostic())
                continue;
            for (const char* word : { "failed", "EOF", "panic" })
                EXPECT_FALSE(label->text().contains(QLatin1String(word)))
                    << c.name << ": " << label->text().toStdString();
        }
        EXPECT_FALSE(access.deviceDiagnostic()->isHidden()) << c.name;
        // The diagnostic ends with go-ios's words, with the JSON message and error joined by ": ",
        // or the plain line as it is.
        EXPECT_TRUE(access.deviceDiagnostic()->text().endsWith(
            QStringLiteral(" · ответ go-ios: ") + QString::fromStdString(c.words)))
            << c.name << ": " << access.deviceDiagnostic()->text().toStdString();
    }
}

// Builds a DeviceInfo the way the window does, by parsing go-ios info JSON with parseDeviceInfo.
DeviceInfo deviceFrom(const std::string& json)
{
    return parseDeviceInfo(json);
}

// One state of the device card and what it must show.
struct CardState {
    // Shown in each failure message, so a failing state can be told apart from the others.
    const char* name;
    // Puts the card into this state straight away, with no refresh.
    std::function<void(Access&)> enter;
    QString title;
    QString status;
    QString hint;
    bool trustButton;
    // Compared with the card's picture drawn through pictureOf, together with lit.
    DevicePicture picture;
    // Also stands for the expected connected state: lit states must show the details and the
    // success colour, and unlit ones the warning colour.
    bool lit;
    // What the refresh that ends in this state writes under the hint; empty
    // when it shows none.
    QString diagnostic;
};

// Six states, in the order the sheet lays them out: three to a row, over two rows.
std::vector<CardState> cardStates()
{
    const DeviceInfo iphone = deviceFrom(test::goIosInfoJson(kIphone, "iPhone", "iPhone15,2"));
    const DeviceInfo appleTv = deviceFrom(test::goIosInfoJson(kAppleTv, "AppleTV", "AppleTV11,1", "Гостиная"));
    const QString unreadable = QStringLiteral("Apple TV на кабеле, но go-ios не смог прочитать её данные. Отключите и "
                                              "подключите кабель USB-C и нажмите «Обновить».");
    // A failure state: sets the Apple TV flag and the trust id first, because the card reads them
    // while it shows an empty DeviceInfo with the error.
    const auto failure = [](bool appleTvFlag, const std::string& trust, QString error) {
        return [appleTvFlag, trust, error](Access& a) {
            a.appleTvFlag() = appleTvFlag;
            a.trustDeviceId() = QString::fromStdString(trust);
            a.showDevice(DeviceInfo(), error);
        };
    };
    // The part of the diagnostic shared by both Apple TV failure states; each adds its own go-ios
    // answer after it.
    const QString appleTvSeen
        = QStringLiteral("Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0 · Apple TV: PID 0x12A7");
    return {
        { "Apple TV ready", [appleTv](Access& a) { a.showDevice(appleTv, QString()); }, QStringLiteral("Гостиная"),
            QStringLiteral("● Подключена"), QStringLiteral("Apple TV (бета). Не отключайте кабель во время установки"),
            false, DevicePicture::AppleTv, true, QString() },
        { "Connected", [iphone](Access& a) { a.showDevice(iphone, QString()); }, QStringLiteral("Анин iPhone"),
            QStringLiteral("● Подключён"), QStringLiteral("Не отключайте кабель во время установки"), false,
            DevicePicture::Phone, true, QString() },
        { "Pairing needed", failure(true, kAppleTv, QStringLiteral("Apple TV ещё не сопряжена с этим компьютером")),
            QStringLiteral("Apple TV"), QStringLiteral("● Нужно сопряжение"),
            QStringLiteral("Apple TV ещё не сопряжена с этим компьютером"), true, DevicePicture::AppleTv, false,
            appleTvSeen + QStringLiteral(" · ответ go-ios: PairingDialogResponsePending") },
        { "Apple TV not ready", failure(true, {}, unreadable), QStringLiteral("Apple TV"),
            QStringLiteral("● Не готова к установке"),
            QStringLiteral("Apple TV на кабеле, но go-ios не смог прочитать её данные"), false, DevicePicture::AppleTv,
            false, appleTvSeen + QStringLiteral(" · ios info: не ответил за отведённое время") },
        { "Trust needed", failure(false, kIphone, QStringLiteral("Телефон не доверяет компьютеру. Подробности.")),
            QStringLiteral("iPhone или iPad"), QStringLiteral("● Нужно доверие"),
            QStringLiteral("Нажмите на iPhone «Доверять» и введите код-пароль"), true, DevicePicture::Phone, false,
            QStringLiteral("Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0") },
        { "Not connected", failure(false, {}, QStringLiteral("iPhone или iPad не подключён.")),
            QStringLiteral("iPhone или iPad"), QStringLiteral("● Не подключён"),
            QStringLiteral("Подключите iPhone кабелем и разблокируйте его"), false, DevicePicture::Phone, false,
            QStringLiteral("Проверка: go-ios видит 0") },
    };
}

// The expected picture for a state is drawn with the same functions the card uses, and compared as
// an image.
QImage pictureOf(DevicePicture picture, bool lit)
{
    return (picture == DevicePicture::AppleTv ? appleTvPicture(lit) : phoneGlyph(lit)).toImage();
}

// Every state in both themes, checked and drawn side by side into
// build/artifacts/device-card-<theme>.png for a person to look at.
TEST_F(DeviceWindowTest, CardStatesInBothThemes)
{
    // applyKestrunStyle needs the QApplication itself, not only the core instance.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Room for the card's shadow, less than the gap to the card below it.
    constexpr int kShadow = 8;
    for (const bool dark : { false, true }) {
        // The style is applied before the window is built, so the window and activeTheme() both
        // use the theme being checked.
        applyKestrunStyle(*application, dark);
        const Theme& theme = activeTheme();
        auto window = openDashboard();
        Access access(*window);
        const std::vector<CardState> states = cardStates();
        std::vector<QPixmap> cells;
        QSize cell;
        for (const CardState& state : states) {
            state.enter(access);
            // The refresh's last step: its diagnostic, only beside a failure.
            access.deviceDiagnostic()->setText(state.diagnostic);
            access.deviceDiagnostic()->setVisible(!state.diagnostic.isEmpty());
            QCoreApplication::processEvents();
            const bool connected = state.lit;
            EXPECT_EQ(access.deviceConnected(), connected) << state.name;
            EXPECT_EQ(access.deviceTitle()->text(), state.title) << state.name;
            EXPECT_EQ(access.deviceStatus()->text(), state.status) << state.name;
            // The status colour comes from the stylesheet, not the text, and depends on whether
            // the state is lit.
            EXPECT_TRUE(access.deviceStatus()->styleSheet().contains(connected ? theme.success : theme.warning))
                << state.name;
            EXPECT_EQ(access.deviceHint()->text(), state.hint) << state.name;
            EXPECT_EQ(access.trustButton()->isVisibleTo(window.get()), state.trustButton) << state.name;
            EXPECT_EQ(access.deviceDetails()->isVisibleTo(window.get()), connected) << state.name;
            EXPECT_FALSE(access.forceDetachButton()->isHidden()) << state.name;
            EXPECT_EQ(access.devicePicture()->pixmap().toImage(), pictureOf(state.picture, state.lit)) << state.name;
            // The card's rectangle is mapped into window coordinates, because the grab is taken
            // from the window.
            const QRect card(access.deviceCard()->mapTo(window.get(), QPoint(0, 0)), access.deviceCard()->size());
            const QRect area = card.adjusted(-kShadow, -kShadow, kShadow, kShadow);
            cells.push_back(window->grab(area));
            // The cell grows to the largest grabbed area, so no state is clipped in the grid.
            cell = cell.expandedTo(area.size());
        }
        // Three columns by two rows of cells, at a device pixel ratio of 2, so the pixel size is
        // twice the logical size.
        QImage sheet(QSize(cell.width() * 3, cell.height() * 2) * 2, QImage::Format_ARGB32_Premultiplied);
        sheet.setDevicePixelRatio(2);
        // The theme's canvas colour fills the gaps around cells that are smaller than the largest
        // one.
        sheet.fill(QColor::fromString(theme.canvas));
        QPainter painter(&sheet);
        for (std::size_t i = 0; i < cells.size(); ++i)
            painter.drawPixmap(QPoint(int(i % 3) * cell.width(), int(i / 3) * cell.height()), cells[i]);
        painter.end();
        const QString path = QDir(folder).filePath(
            QStringLiteral("device-card-%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light")));
        EXPECT_TRUE(sheet.save(path)) << path.toStdString();
    }
    // The light style is put back, so later tests do not run in the dark theme.
    applyKestrunStyle(*application, false);
}

// Card texts in cases the refresh seldom produces: a long message split into a headline and help
// text, an empty hint, a nameless device of an unknown model, and an error shown after an Apple
// TV.
TEST_F(DeviceWindowTest, CardTextsForEdgeCases)
{
    auto window = openDashboard();
    Access access(*window);

    // A message that opens with a known headline splits right after it.
    access.showDevice(DeviceInfo(),
        QStringLiteral("Устройства скрыты. Подключите iPhone кабелем или верните их. «Отключить "
                       "принудительно» снимает зависшие утилиты."));
    EXPECT_EQ(
        access.deviceHint()->text(), QStringLiteral("Устройства скрыты. Подключите iPhone кабелем или верните их"));
    EXPECT_EQ(
        access.deviceHintHelp()->helpText(), QStringLiteral("«Отключить принудительно» снимает зависшие утилиты."));
    EXPECT_EQ(access.deviceHintHelp()->accessibleName(),
        QStringLiteral("Подробнее: Устройства скрыты. Подключите iPhone кабелем или верните их"));

    // With no hint text, the help mark's accessible name has nothing to add after its own word.
    access.setDeviceHint(QString(), QStringLiteral("справка"));
    EXPECT_EQ(access.deviceHintHelp()->accessibleName(), QStringLiteral("Подробнее"));

    // A device without a name, of a model missing from the table.
    access.showDevice(deviceFrom(test::goIosInfoJson(kOther, "iPad", "iPad99,9", "")), QString());
    // With no name, the title is the device kind followed by "подключён"; an unknown model appears
    // as its raw identifier in the details.
    EXPECT_EQ(access.deviceTitle()->text(), QStringLiteral("iPad подключён"));
    EXPECT_EQ(access.deviceDetails()->text(), QStringLiteral("iPad99,9 · iPadOS 17.5"));

    // An Apple TV shown, then an error: the Apple TV flag alone decides.
    access.showDevice(deviceFrom(test::goIosInfoJson(kAppleTv, "AppleTV", "AppleTV11,1", "")), QString());
    EXPECT_EQ(access.deviceTitle()->text(), QStringLiteral("Apple TV подключена"));
    // The error comes with the Apple TV flag not set, so the title and picture are the iPhone's,
    // and the installed-apps table is emptied.
    access.showDevice(DeviceInfo(), QStringLiteral("iPhone или iPad не подключён."));
    EXPECT_EQ(access.deviceTitle()->text(), QStringLiteral("iPhone или iPad"));
    EXPECT_EQ(access.devicePicture()->pixmap().toImage(), phoneGlyph(false).toImage());
    EXPECT_EQ(access.installedTable()->rowCount(), 0);

    // The text for several connected devices opens with the count, here 3.
    EXPECT_TRUE(severalDevicesText(3).startsWith(QStringLiteral("Оставьте подключённым одно устройство (сейчас 3).")));
}

} // namespace
} // namespace kestrun::ui
