// The device's installed and offloaded apps on the dashboard, in a real
// window against the fake usbmuxd, go-ios, inspector and ideviceinstaller:
// the read after a device refresh, its chips, tables and note line, late
// answers, and the reinstall of one offloaded app.

#include "device/goios_command.h"
#include "tests/app/fake_device_apps.h"
#include "tests/app/fake_go_ios.h"
#include "tests/app/window_fixture.h"
#include "tests/support/fake_usbmuxd.h"
#include "tests/support/qt_printers.h"
#include "tests/support/waits.h"
#include "ui/application_style.h"
#include "ui/help_mark.h"
#include "ui/setup_view.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

namespace kestrun::ui {
namespace {

using Access = MainWindowTestAccess;
using test::FakeApp;
using test::section;

// The iPhone's UDID. deviceScenario and connect compare against kAppleTv to choose the Apple TV's
// info and product number.
const std::string kIphone = "00008101-000A1B2C3D4E5F60";
const std::string kAppleTv = "00008110-000C1D2E3F405162";

// The offloaded note while a read is running. The tests expect it as soon as refreshInstalledApps
// returns, before the read is settled.
const QString kReading = QStringLiteral("Читаю выгруженные приложения на iPhone…");
// The muted note for a read that found installed apps and no offloaded one.
const QString kNoneOffloaded = QStringLiteral("На iPhone нет приложений с облачком");

// An iPhone as the inspector lists it: installed apps in no useful order, a
// web clip, and three offloaded apps, two of which the embedded table or the
// device give a Store ID.
const std::vector<FakeApp> kIphoneApps = {
    { "ru.yandex.mobile.music", "Яндекс Музыка", "6.1" },
    { "ph.telegra.Telegraph", "Telegram", "11.2" },
    { "com.apple.WebKit.PushBundle.mail", "Почта", "1" },
    { "ru.alfabank.mobile", "alfa", "12.0" },
    { "com.example.notes", "Заметки", "2.0", true },
    { "ai.suno.ios", "Suno", "1.2", true },
    { "ai.polycam.polycam", "Polycam", "3.0", true, 1532482376 },
};

// A row without an item gives an empty string, so the vector always has one entry per row.
std::vector<QString> column(QTableWidget* table, int index)
{
    std::vector<QString> texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts.push_back(table->item(row, index) ? table->item(row, index)->text() : QString());
    return texts;
}

// Column 3 holds the row's action widget. The button is looked up by its object name "rowAction",
// and a row without a cell widget gives null.
QPushButton* restoreButton(QTableWidget* table, int row)
{
    QWidget* cell = table->cellWidget(row, 3);
    return cell ? cell->findChild<QPushButton*>(QStringLiteral("rowAction")) : nullptr;
}

// The exact style text the window uses for a warning note, built from the active theme, because
// the tests compare the style strings verbatim.
QString warningSheet()
{
    return QStringLiteral("color:%1;background:transparent;border:0;").arg(activeTheme().warning);
}

// Points KESTRUN_USBMUX_ENDPOINT at the fake usbmuxd for the fixture's lifetime. It installs
// go-ios and the inspector and starts with a go-ios list of no devices, so start-up finds none.
class DeviceAppsWindowTest : public test::WindowTest {
protected:
    DeviceAppsWindowTest()
        : m_endpoint("KESTRUN_USBMUX_ENDPOINT", m_usbmuxd.address())
    {
        m_tools.install("ios");
        m_tools.install("kestrun-ipa-inspect");
        m_tools.setScenario(test::goIosListSection({}));
    }

    // The dashboard, shown, after its start-up refresh.
    std::unique_ptr<MainWindow> openDashboard()
    {
        auto window = makeWindow();
        Access access(*window);
        // With the presence timer stopped, devices change only through explicit polls and
        // refreshes in the tests.
        access.presencePollTimer()->stop();
        // A short retry delay and no catalogue retries keep the start-up refresh from leaving work
        // behind that settle would wait on.
        access.listRetryDelayMs() = 10;
        access.catalogRetriesLeft() = 0;
        access.pages()->setCurrentWidget(access.dashboard());
        window->resize(1180, 760);
        window->show();
        // The start-up work begins only once the window is shown and drawn, so settle must come
        // after show.
        settle(access);
        return window;
    }

    // Lets queued work run until the start-up work has run (a shown window
    // starts it once drawn) and no background job is left.
    static void settle(Access& access)
    {
        QCoreApplication::processEvents();
        // Waits until the start-up has run and no background job is left, handling the window's
        // queued work while it waits, for at most kWorkWaitMs.
        EXPECT_TRUE(test::waitFor([&] { return !access.startPending() && access.backgroundJobs() == 0; },
            kestrun::test::kWorkWaitMs, [&] { return test::windowWork(access); }));
        QCoreApplication::processEvents();
    }

    // The device on the cable and known to go-ios, with the app-list tools
    // answering as the sections say.
    std::string deviceScenario(const std::string& udid, const std::string& appSections) const
    {
        // The info section depends on the device: the Apple TV's own info for kAppleTv, an iPad
        // model when m_ipad is set, and an iPhone otherwise.
        const std::string info = udid == kAppleTv ? test::goIosAppleTvInfo(udid)
            : m_ipad ? test::goIosInfoSection(udid, "out " + test::goIosInfoJson(udid, "iPad", "iPad13,4") + "\\n")
                     : test::goIosIphoneInfo(udid);
        // The device is listed, described, and then answered by the given app-list sections.
        return test::goIosListSection({ udid }) + info + appSections;
    }

    // Plugs the device in and refreshes: the refresh reads the app lists.
    void connect(Access& access, const std::string& udid, const std::string& appSections)
    {
        // The Apple TV gets a different product number than the other devices.
        m_usbmuxd.setDevices({ { udid, "USB", udid == kAppleTv ? 0x12A7u : 0x12A8u } });
        m_tools.setScenario(deviceScenario(udid, appSections));
        // The refresh picks up the device from the fake usbmuxd and go-ios and then starts the app
        // read, and settle waits for both.
        access.refreshDevice(false);
        settle(access);
        ASSERT_EQ(access.selectedDeviceId(), udid);
    }

    // Keeps the iPhone listed and changes only how the app-list tools answer the next read.
    void answer(const std::string& appSections) { m_tools.setScenario(deviceScenario(kIphone, appSections)); }

    std::size_t inspectorCalls() const
    {
        std::size_t count = 0;
        for (const test::FakeCall& call : m_tools.calls())
            count += call.tool == "kestrun-ipa-inspect";
        return count;
    }

    // Counts inspector calls and go-ios "apps" calls only. go-ios's device list and info calls do
    // not count as reads.
    std::size_t appReads() const
    {
        std::size_t count = 0;
        for (const test::FakeCall& call : m_tools.calls())
            count += call.tool == "kestrun-ipa-inspect" || (call.tool == "ios" && call.arguments[0] == "apps");
        return count;
    }

    test::FakeUsbmuxd m_usbmuxd;
    test::ScopedEnv m_endpoint;
    // Read by deviceScenario, so it must be set before openDashboard and connect.
    bool m_ipad = false;
};

// A scenario where the inspector answers with the given apps, which ends the read without asking
// go-ios.
std::string inspectorListing(const std::vector<FakeApp>& apps)
{
    return section("kestrun-ipa-inspect device-apps", { "out " + test::inspectorAppsReply(apps) });
}

TEST_F(DeviceAppsWindowTest, ADeviceRefreshFillsBothLists)
{
    auto window = openDashboard();
    Access access(*window);
    // The generation before the device appears, to measure how far the refresh and the read move
    // it.
    const std::uint64_t generation = access.installedAppsGeneration();

    connect(access, kIphone, inspectorListing(kIphoneApps));

    EXPECT_GE(access.installedAppsGeneration(), generation + 2) << "the refresh and the read each move it";
    QTableWidget* installed = access.installedTable();
    // The installed apps are sorted by name, and lowercase "alfa" comes before "Telegram", so the
    // order is not by raw character codes. The web clip "Почта" keeps its row.
    EXPECT_EQ(column(installed, 0),
        (std::vector<QString> { QStringLiteral("alfa"), QStringLiteral("Telegram"), QStringLiteral("Почта"),
            QStringLiteral("Яндекс Музыка") }));
    // Columns 1 and 2 of the installed table are the version and the bundle ID.
    EXPECT_EQ(installed->item(1, 1)->text(), QStringLiteral("11.2"));
    EXPECT_EQ(installed->item(1, 2)->text(), QStringLiteral("ph.telegra.Telegraph"));
    // The chip counts the table's four rows, web clip included.
    EXPECT_EQ(access.installedChip()->text(), QStringLiteral("📱 Установлены 4"));

    QTableWidget* offloaded = access.offloadedTable();
    EXPECT_EQ(column(offloaded, 0),
        (std::vector<QString> { QStringLiteral("Polycam"), QStringLiteral("Suno"), QStringLiteral("Заметки") }));
    // Polycam's number comes from the device and Suno's from the embedded table. "Заметки" has
    // none and shows "не найден".
    EXPECT_EQ(column(offloaded, 2),
        (std::vector<QString> {
            QStringLiteral("1532482376"), QStringLiteral("6480136315"), QStringLiteral("не найден") }));
    // The name cell's tooltip carries the bundle ID.
    EXPECT_EQ(offloaded->item(2, 0)->toolTip(), QStringLiteral("com.example.notes"));
    EXPECT_EQ(offloaded->item(2, 1)->text(), QStringLiteral("2.0"));
    EXPECT_EQ(access.offloadedApps().size(), 3u);
    for (int row = 0; row < 3; ++row) {
        QPushButton* button = restoreButton(offloaded, row);
        ASSERT_TRUE(button) << row;
        EXPECT_EQ(button->text(), QStringLiteral("ВЕРНУТЬ"));
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        // Only the rows with a Store ID can be reinstalled. The third row's tooltip sends the user
        // to install by ID on another tab.
        EXPECT_EQ(button->isEnabled(), row < 2) << row;
        EXPECT_EQ(button->toolTip(),
            row < 2 ? QStringLiteral("Скачать из App Store и вернуть на iPhone")
                    : QStringLiteral("Номер в App Store не найден. Откройте приложение в App Store и установите его по "
                                     "ID на вкладке «Рекомендуем»."));
    }
    QHeaderView* header = offloaded->horizontalHeader();
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Stretch);
    // The numbers fit every row, shown or filtered out.
    EXPECT_EQ(header->sectionResizeMode(2), QHeaderView::Fixed);
    // The fixed Store ID column must be wide enough for every row's number, including rows the
    // search hides.
    for (int row = 0; row < offloaded->rowCount(); ++row)
        EXPECT_GE(header->sectionSize(2), offloaded->sizeHintForIndex(offloaded->model()->index(row, 2)).width());
    EXPECT_EQ(header->sectionResizeMode(3), QHeaderView::Fixed);
    // The action column is fixed at the width the window gives row actions.
    EXPECT_EQ(header->sectionSize(3), access.rowActionColumnWidth());
    EXPECT_EQ(access.offloadedChip()->text(), QStringLiteral("☁️ С облачком 3"));
    // The install-all bar counts them, and waits for a sign-in and ipatool.
    EXPECT_FALSE(access.installAllBar()->isHidden());
    // After a good read that found offloaded apps, the note and the status line are hidden and the
    // help text is empty.
    EXPECT_EQ(access.installAllNote()->text(), QStringLiteral("3 приложения по очереди"));
    EXPECT_FALSE(access.installAllButton()->isEnabled());
    EXPECT_TRUE(access.offloadedNote()->isHidden());
    EXPECT_TRUE(access.offloadedNoteHelp()->helpText().isEmpty());
    EXPECT_TRUE(access.statusLine()->isHidden());

    // The search reaches the device's pages too.
    QTest::mouseClick(access.installedChip(), Qt::LeftButton);
    access.searchField()->setText(QStringLiteral("telegra"));
    EXPECT_FALSE(installed->isRowHidden(1));
    EXPECT_TRUE(installed->isRowHidden(0));
    EXPECT_EQ(access.countLabel()->text(), QStringLiteral("1 из 4"));
}

TEST_F(DeviceAppsWindowTest, TheNoteLineSaysWhatTheReadFound)
{
    auto window = openDashboard();
    Access access(*window);
    connect(access, kIphone, inspectorListing(kIphoneApps));
    // go-ios lists three installed apps and nothing offloaded, which every inspector failure case
    // falls back to.
    const std::string goIosApps
        = section("ios apps", { "out " + test::goIosAppsListing({ kIphoneApps[0], kIphoneApps[1], kIphoneApps[3] }) });
    const std::string goIosFailure
        = section("ios apps", { R"(out {"level":"error","msg":"lockdown refused"})", "exit 1" });
    // go-ios's English stays off the screen.
    const QString goIosError = QStringLiteral("Не удалось прочитать список приложений на iPhone. Отключите и подключите "
                                              "кабель, разблокируйте iPhone и нажмите «Обновить».");
    // Each case holds the sections for one read, the note text, style and help, the status line,
    // and the installed row count expected after a successful read.
    const struct {
        const char* name;
        std::string sections;
        QString text;
        QString sheet;
        QString help;
        QString status;
        int installedRows;
    } cases[] = {
        { "a device too old for the inspector, none offloaded",
            section("kestrun-ipa-inspect device-apps",
                { "out " + test::inspectorFailureReply("old_ios", "iOS 14"), "exit 2" })
                + goIosApps,
            kNoneOffloaded, mutedTextStyle(),
            QStringLiteral("Прочитано 3 приложения, с облачком ни одного. Если на экране телефона облачка есть, "
                           "пришлите снимок в поддержку: значит, телефон их не отдаёт."),
            QString(), 3 },
        { "an inspector built without the listing, none offloaded",
            section("kestrun-ipa-inspect device-apps",
                { "out " + test::inspectorFailureReply("unavailable", "Эта сборка не читает список."), "exit 1" })
                + goIosApps,
            kNoneOffloaded, mutedTextStyle(),
            QStringLiteral("Прочитано 3 приложения, с облачком ни одного. Если на экране телефона облачка есть, "
                           "пришлите снимок в поддержку: значит, телефон их не отдаёт."),
            QString(), 3 },
        { "an inspector that does not know the listing",
            section("kestrun-ipa-inspect device-apps", { R"(out {"schema_version":1,"success":true})" }) + goIosApps,
            QStringLiteral("Установленные приложения прочитаны, а выгруженные нет"), warningSheet(),
            QStringLiteral("проверка IPA в папке программы устарела и списка приложений не знает."), QString(), 3 },
        { "a device that gives no app at all",
            section("kestrun-ipa-inspect device-apps", { "out " + test::inspectorAppsReply({}) }),
            QStringLiteral("Подключите разблокированный iPhone и нажмите «Обновить»"), mutedTextStyle(),
            QStringLiteral("iPhone не отдал ни одного приложения. Подтвердите на нём «Доверять»."), QString(), 0 },
        // The installed table keeps the rows of the last good read.
        { "go-ios fails", section("kestrun-ipa-inspect device-apps", { "exit 1" }) + goIosFailure,
            QStringLiteral("Не удалось прочитать приложения на iPhone"), warningSheet(), goIosError, goIosError, 0 },
    };
    for (const auto& c : cases) {
        answer(c.sections);
        // The read starts synchronously: the status line and the muted reading note show before
        // settle.
        access.refreshInstalledApps();
        EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Читаю список приложений на iPhone…")) << c.name;
        EXPECT_EQ(access.offloadedNote()->text(), kReading) << c.name;
        EXPECT_EQ(access.offloadedNote()->styleSheet(), mutedTextStyle()) << c.name;
        EXPECT_FALSE(access.offloadedNote()->isHidden()) << c.name;
        settle(access);

        EXPECT_EQ(access.offloadedNote()->text(), c.text) << c.name;
        EXPECT_EQ(access.offloadedNote()->styleSheet(), c.sheet) << c.name;
        EXPECT_EQ(access.offloadedNoteHelp()->helpText(), c.help) << c.name;
        EXPECT_FALSE(access.offloadedNote()->isHidden()) << c.name;
        EXPECT_EQ(access.statusLine()->text(), c.status) << c.name;
        // None of the cases lists an offloaded app, so the offloaded page and its chip are empty
        // each time.
        EXPECT_EQ(access.offloadedTable()->rowCount(), 0) << c.name;
        EXPECT_TRUE(access.offloadedApps().empty()) << c.name;
        EXPECT_EQ(access.offloadedChip()->text(), QStringLiteral("☁️ С облачком 0")) << c.name;
        // Rows are checked only after successful reads. A failed read keeps whatever the last good
        // read left.
        if (c.status.isEmpty()) {
            EXPECT_EQ(access.installedTable()->rowCount(), c.installedRows) << c.name;
        }
    }
    // The last good read before the go-ios failure was the empty listing, so no rows are left.
    EXPECT_EQ(access.installedTable()->rowCount(), 0) << "the last good read had none";
    // go-ios' own words reach the status line: they are never read as markup.
    EXPECT_EQ(access.statusLine()->textFormat(), Qt::PlainText);

    // A good read after a failure, then a failure: its rows stay.
    answer(inspectorListing(kIphoneApps));
    access.refreshInstalledApps();
    settle(access);
    answer(section("kestrun-ipa-inspect device-apps", { "exit 1" }) + goIosFailure);
    access.refreshInstalledApps();
    settle(access);
    EXPECT_EQ(access.installedTable()->rowCount(), 4);
    EXPECT_EQ(access.installedChip()->text(), QStringLiteral("📱 Установлены 4"));
}

// The lists and their chips belong to the device: unplugged, it takes them
// along, and another device never shows them, even when its own read fails.
TEST_F(DeviceAppsWindowTest, TheListsFollowTheDevice)
{
    auto window = openDashboard();
    Access access(*window);
    // Everything a device-less dashboard should show, with the situation named in each failure
    // message.
    const auto expectNoApps = [&access](const char* when) {
        EXPECT_EQ(access.installedTable()->rowCount(), 0) << when;
        EXPECT_EQ(access.installedChip()->text(), QStringLiteral("📱 Установлены 0")) << when;
        EXPECT_EQ(access.offloadedTable()->rowCount(), 0) << when;
        EXPECT_TRUE(access.offloadedApps().empty()) << when;
        EXPECT_EQ(access.offloadedChip()->text(), QStringLiteral("☁️ С облачком 0")) << when;
        EXPECT_TRUE(access.installAllBar()->isHidden()) << when;
    };
    // ASSERT in a lambda returns only from the lambda, so the test goes on even if these checks
    // fail.
    const auto expectFirstIphonesApps = [&access] {
        ASSERT_EQ(access.installedChip()->text(), QStringLiteral("📱 Установлены 4"));
        ASSERT_EQ(access.offloadedChip()->text(), QStringLiteral("☁️ С облачком 3"));
    };

    connect(access, kIphone, inspectorListing(kIphoneApps));
    expectFirstIphonesApps();
    // Unplugged: the next poll finds the cable empty and refreshes.
    m_usbmuxd.setDevices({});
    m_tools.setScenario(test::goIosListSection({}));
    // Called directly, because the presence timer was stopped in openDashboard.
    access.pollDevicePresence();
    settle(access);
    ASSERT_TRUE(access.selectedDeviceId().empty());
    expectNoApps("unplugged");
    // With no device, the note asks for one, and it has no help text.
    EXPECT_EQ(
        access.offloadedNote()->text(), QStringLiteral("Подключите разблокированный iPhone и нажмите «Обновить»"));
    EXPECT_TRUE(access.offloadedNoteHelp()->helpText().isEmpty());

    connect(access, kIphone, inspectorListing(kIphoneApps));
    expectFirstIphonesApps();
    // The other iPhone's inspector and go-ios both fail, so nothing of the first iPhone's lists
    // may carry over to it.
    const std::string other = "00008030-001A2B3C4D5E6F70";
    m_usbmuxd.setDevices({ { other, "USB", 0x12A8u } });
    m_tools.setScenario(test::goIosListSection({ other }) + test::goIosIphoneInfo(other)
        + section("kestrun-ipa-inspect device-apps", { "exit 1" })
        + section("ios apps", { R"(out {"level":"error","msg":"lockdown refused"})", "exit 1" }));
    access.refreshDevice(false);
    settle(access);
    ASSERT_EQ(access.selectedDeviceId(), other);
    expectNoApps("another iPhone whose apps were not read");
}

TEST_F(DeviceAppsWindowTest, AnIpadIsNamedAsOne)
{
    m_ipad = true;
    auto window = openDashboard();
    Access access(*window);
    // The inspector reports an old iOS with no words of its own, and go-ios lists one installed
    // app, so the none-offloaded note names the iPad.
    connect(access, kIphone,
        section("kestrun-ipa-inspect device-apps", { "out " + test::inspectorFailureReply("old_ios", "") })
            + section("ios apps", { "out " + test::goIosAppsListing({ kIphoneApps[0] }) }));
    EXPECT_EQ(access.offloadedNote()->text(), QStringLiteral("На iPad нет приложений с облачком"));

    // During the read, both the status line and the reading note name the iPad.
    access.refreshInstalledApps();
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Читаю список приложений на iPad…"));
    EXPECT_EQ(access.offloadedNote()->text(), QStringLiteral("Читаю выгруженные приложения на iPad…"));
    settle(access);
}

TEST_F(DeviceAppsWindowTest, AnAppleTvListsItsAppsAndNoOffloadedOnes)
{
    auto window = openDashboard();
    Access access(*window);
    // Puts an offloaded Suno on the page before the Apple TV connects, to show that the Apple TV
    // read clears it.
    access.showCloudApps({ { "ai.suno.ios", "Suno", "1.2", true, 6480136315 } }, QString(), 5, QString());
    // The note text is kept so the second read can show that an Apple TV read leaves it alone.
    const QString note = access.offloadedNote()->text();
    connect(access, kAppleTv, inspectorListing(kIphoneApps));

    // The inspector's four installed rows are shown under the TV chip, and its three offloaded
    // apps are dropped.
    EXPECT_EQ(access.installedChip()->text(), QStringLiteral("📺 Установлены 4"));
    EXPECT_EQ(access.installedTable()->rowCount(), 4);
    EXPECT_TRUE(access.offloadedApps().empty());
    EXPECT_EQ(access.offloadedTable()->rowCount(), 0);
    EXPECT_TRUE(access.statusLine()->isHidden());

    // The inspector sleeps, so the checks below see the read while it is still running.
    m_tools.setScenario(deviceScenario(kAppleTv, section("kestrun-ipa-inspect device-apps", { "sleep 200" })));
    access.offloadedNote()->setText(note);
    access.refreshInstalledApps();
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Читаю список приложений на Apple TV…"));
    EXPECT_EQ(access.offloadedNote()->text(), note) << "an Apple TV has no offloaded page to read for";
    settle(access);

    // Nothing is reinstalled on an Apple TV, whatever the list holds.
    access.showCloudApps({ { "ai.suno.ios", "Suno", "1.2", true, 6480136315 } }, QString(), 5, QString());
    // Seeding offloaded apps again shows no install-all bar for an Apple TV.
    EXPECT_TRUE(access.installAllBar()->isHidden());
    const int rows = access.catalogTable()->rowCount();
    window->setStatus(QString());
    // The restore does nothing here: no note, no status, and no catalogue row added.
    access.restoreCloudApp(0);
    EXPECT_TRUE(access.offloadedNote()->isHidden());
    EXPECT_TRUE(access.statusLine()->isHidden());
    EXPECT_EQ(access.catalogTable()->rowCount(), rows);
}

TEST_F(DeviceAppsWindowTest, LateAnswersAreDropped)
{
    auto window = openDashboard();
    Access access(*window);
    // Telegram is the on-screen list that each late answer must fail to replace.
    connect(access, kIphone, inspectorListing({ kIphoneApps[1] }));
    ASSERT_EQ(column(access.installedTable(), 0), std::vector<QString> { QStringLiteral("Telegram") });
    // A full listing that would change both lists if it were ever applied.
    const std::string late = "out " + test::inspectorAppsReply(kIphoneApps);

    const struct {
        const char* name;
        std::function<void()> meanwhile;
        std::function<void()> after;
    } cases[] = {
        { "an install launched", [&] { access.voidInstalledAppsRead(); }, [] {} },
        { "an install running", [&] { access.installRunning() = true; }, [&] { access.installRunning() = false; } },
        { "another device selected", [&] { access.selectedDeviceIdSlot() = "00008030-001A2B3C4D5E6F70"; },
            [&] { access.selectedDeviceIdSlot() = kIphone; } },
    };
    for (const auto& c : cases) {
        // The inspector answers after 300 ms, so the change in meanwhile happens while the read is
        // still running.
        answer(section("kestrun-ipa-inspect device-apps", { "sleep 300", late }));
        access.refreshInstalledApps();
        c.meanwhile();
        settle(access);
        // Undone only after settle, so the late answer arrives while the change is in force and
        // the next case starts clean.
        c.after();
        EXPECT_EQ(column(access.installedTable(), 0), std::vector<QString> { QStringLiteral("Telegram") }) << c.name;
        EXPECT_TRUE(access.offloadedApps().empty()) << c.name;
    }

    // A newer read, and the refresh with its own read, void the one before:
    // the late answer comes last and is not shown.
    for (const bool refresh : { false, true }) {
        const std::size_t calls = inspectorCalls();
        // "calls=N+1" makes only the next inspector call sleep and answer late. Later calls get
        // the single-app listing of "Яндекс Музыка".
        answer(section("kestrun-ipa-inspect device-apps calls=" + std::to_string(calls + 1), { "sleep 600", late })
            + inspectorListing({ kIphoneApps[0] }));
        access.refreshInstalledApps();
        // The first read's inspector is the one that answers late.
        ASSERT_TRUE(QTest::qWaitFor([&] { return inspectorCalls() > calls; }, kestrun::test::kWorkWaitMs));
        // The second read or the device refresh starts while the first inspector is still
        // sleeping.
        if (refresh)
            access.refreshDevice(false);
        else
            access.refreshInstalledApps();
        settle(access);
        // The second read's list is shown. The first read's answer comes later and is dropped.
        EXPECT_EQ(column(access.installedTable(), 0), std::vector<QString> { QStringLiteral("Яндекс Музыка") })
            << (refresh ? "refresh" : "newer read");
        EXPECT_TRUE(access.offloadedApps().empty());
    }
}

TEST_F(DeviceAppsWindowTest, NoReadStartsWithoutItsTools)
{
    auto window = openDashboard();
    Access access(*window);
    connect(access, kIphone, inspectorListing(kIphoneApps));
    // Each case takes away one thing a read needs and then puts it back.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    } cases[] = {
        { "an install runs", [&] { access.installRunning() = true; }, [&] { access.installRunning() = false; } },
        { "no go-ios", [&] { access.goIosPathSlot().clear(); },
            [&, path = access.goIosPath()] { access.goIosPathSlot() = path; } },
        { "no device", [&] { access.selectedDeviceIdSlot().clear(); },
            [&] { access.selectedDeviceIdSlot() = kIphone; } },
    };
    for (const auto& c : cases) {
        const std::size_t reads = appReads();
        const std::uint64_t generation = access.installedAppsGeneration();
        window->setStatus(QStringLiteral("прежний текст"));
        c.arrange();
        access.refreshInstalledApps();
        settle(access);
        c.undo();
        // No tool is started, the generation stays where it was, the status text is untouched, and
        // the three offloaded apps are kept.
        EXPECT_EQ(appReads(), reads) << c.name;
        EXPECT_EQ(access.installedAppsGeneration(), generation) << c.name;
        EXPECT_EQ(access.statusLine()->text(), QStringLiteral("прежний текст")) << c.name;
        EXPECT_EQ(access.offloadedApps().size(), 3u) << c.name;
    }

    // Without the inspector the read goes on and says why the offloaded apps may be missing.
    access.inspectorPathSlot().clear();
    // With no inspector path, the read still goes to go-ios and lists one installed app.
    answer(section("ios apps", { "out " + test::goIosAppsListing({ kIphoneApps[0] }) }));
    access.refreshInstalledApps();
    settle(access);
    EXPECT_EQ(access.offloadedNote()->text(), QStringLiteral("Установленные приложения прочитаны, а выгруженные нет"));
#ifdef _WIN32
    // The help names the inspector file as it is named on this system, with ".exe" on Windows.
    const QString inspector = QStringLiteral("kestrun-ipa-inspect.exe");
#else
    const QString inspector = QStringLiteral("kestrun-ipa-inspect");
#endif
    EXPECT_EQ(access.offloadedNoteHelp()->helpText(),
        QStringLiteral("нет проверки IPA (%1), а без неё выгруженные не прочитать.").arg(inspector));
}

// A catalogue row with only a name, a bundle ID and a Store ID set, and everything else left at
// its defaults.
RecommendedApp catalogueRow(const std::string& name, const std::string& bundleId, std::int64_t storeId)
{
    RecommendedApp app;
    app.name = name;
    app.bundleId = bundleId;
    app.storeId = storeId;
    return app;
}

// The install road took the catalogue row: it is the table's current one,
// and the road's entry point answered in the status line.
void expectHandedToInstallRoad(Access& access, int row, const char* name)
{
    // The handed row becomes the current catalogue row, with the cursor in column 0.
    EXPECT_EQ(access.catalogTable()->currentRow(), row) << name;
    EXPECT_EQ(access.catalogTable()->currentColumn(), 0) << name;
    // Nobody is signed in and there is no ipatool here: the road's first step
    // asks for the sign-in, which sends the user to the tools page first.
    EXPECT_EQ(access.pages()->currentWidget(), static_cast<QWidget*>(access.setupView())) << name;
    // Goes back to the dashboard, so the next case starts from the same page.
    access.pages()->setCurrentWidget(access.dashboard());
}

TEST_F(DeviceAppsWindowTest, AnOffloadedAppGoesBackThroughTheInstallRoad)
{
    auto window = openDashboard();
    Access access(*window);
    // The catalogue holds Telegram in row 0 and Polycam in row 1. Suno is not in it, and "Заметки"
    // has no Store ID.
    const RecommendedApp telegram = catalogueRow("Telegram", "ph.telegra.Telegraph", 686449807);
    const RecommendedApp polycam = catalogueRow("Polycam", "ai.polycam.polycam", 1532482376);
    const std::vector<DeviceAppRecord> offloaded = { { "ai.polycam.polycam", "Polycam", "3.0", true, 1532482376 },
        { "ai.suno.ios", "Suno", "1.2", true, 6480136315 }, { "com.example.notes", "Заметки", "2.0", true, 0 } };
    const QString accent = QStringLiteral("color:%1;background:transparent;border:0;").arg(activeTheme().accent);
    // Kept so each case can put the inspector back after a case that cleared it.
    const std::string inspector = access.inspectorPath();
    const QString catalogueRefused
        = QStringLiteral("Номер 1532482376 не прошёл проверку каталога, установка не запущена.");

    // handedRow is the catalogue row the restore must make current. The accent tone marks a
    // refusal, and the muted tone marks a restore under way.
    const struct {
        const char* name;
        std::function<void()> arrange;
        int row;
        QString note; // empty: the note line is left as it was
        bool accentTone;
        int handedRow; // -1: the road is not asked
    } cases[] = {
        { "in the catalogue", [] {}, 0, QStringLiteral("Возвращаю «Polycam» на iPhone…"), false, 1 },
        { "outside the catalogue, with the inspector", [] {}, 1, QStringLiteral("Возвращаю «Suno» на iPhone…"), false,
            2 },
        { "outside the catalogue, without the inspector", [&] { access.inspectorPathSlot().clear(); }, 1,
            QStringLiteral("Без проверки IPA вернуть приложение не из каталога нельзя: распакуйте полный комплект "
                           "«Кеструна»."),
            true, -1 },
        { "no Store ID", [] {}, 2, QStringLiteral("У «Заметки» не нашёлся номер в App Store, установите его по ID."),
            true, -1 },
        { "the catalogue is loading", [&] { access.catalogLoading() = true; }, 0,
            QStringLiteral("Каталог ещё загружается, нажмите «Вернуть» через пару секунд."), true, -1 },
        { "the catalogue is not loaded", [&] { access.catalogLoaded() = false; }, 0,
            QStringLiteral("Каталог не загружен. Нажмите «Обновить» и повторите."), true, -1 },
        { "the Store ID twice in the catalogue",
            [&] {
                // Polycam's Store ID appears twice, and the catalogue check refuses to start the
                // install.
                access.fillCatalogTable({ telegram, polycam, polycam });
            },
            0, catalogueRefused, true, -1 },
        { "an install runs", [&] { access.installRunning() = true; }, 0,
            QStringLiteral("Дождитесь завершения текущей установки."), true, -1 },
        { "an install request is in preflight", [&] { access.installCheckOrPreparationRunning() = true; }, 0,
            QStringLiteral("Дождитесь завершения текущей установки."), true, -1 },
        { "the device refresh runs", [&] { access.deviceRefreshRunning() = true; }, 0,
            QStringLiteral("Дождитесь окончания проверки iPhone."), true, -1 },
        { "the Apple TV catalogue is shown", [&] { access.appleTvCatalog() = true; }, 0, QString(), false, -1 },
        { "a row beyond the list", [] {}, 3, QString(), false, -1 },
    };
    // Each case starts from the same catalogue, flags, inspector path, offloaded list and empty
    // status.
    for (const auto& c : cases) {
        access.fillCatalogTable({ telegram, polycam });
        access.catalogLoaded() = true;
        access.catalogLoading() = false;
        access.inspectorPathSlot() = inspector;
        // No current cell, so a hand-off shows up as a newly selected row.
        access.catalogTable()->setCurrentCell(-1, -1);
        access.showCloudApps(offloaded, QString(), 40, QString());
        // A help text to prove that no restore path touches the help.
        access.offloadedNoteHelp()->setHelpText(QStringLiteral("прежняя подсказка"));
        window->setStatus(QString());
        c.arrange();

        // The one handed catalogue case goes through real clicks on the chip and the row's button,
        // which exercises the button wiring. The other cases call restoreCloudApp directly.
        if (c.row == 0 && c.handedRow >= 0) {
            QTest::mouseClick(access.offloadedChip(), Qt::LeftButton);
            QTest::mouseClick(restoreButton(access.offloadedTable(), 0), Qt::LeftButton);
        } else {
            access.restoreCloudApp(c.row);
        }

        if (c.note.isEmpty()) {
            EXPECT_TRUE(access.offloadedNote()->isHidden()) << c.name;
        } else {
            EXPECT_EQ(access.offloadedNote()->text(), c.note) << c.name;
            EXPECT_EQ(access.offloadedNote()->styleSheet(), c.accentTone ? accent : mutedTextStyle()) << c.name;
            EXPECT_FALSE(access.offloadedNote()->isHidden()) << c.name;
        }
        // Whatever the outcome, the help text set before the restore remains.
        EXPECT_EQ(access.offloadedNoteHelp()->helpText(), QStringLiteral("прежняя подсказка")) << c.name;
        if (c.handedRow >= 0) {
            expectHandedToInstallRoad(access, c.handedRow, c.name);
        } else {
            // When the install road is not asked, no row is selected and the status line stays
            // hidden.
            EXPECT_EQ(access.catalogTable()->currentRow(), -1) << c.name;
            EXPECT_TRUE(access.statusLine()->isHidden()) << c.name;
        }
        // A restore never changes the offloaded list itself.
        EXPECT_EQ(access.offloadedApps().size(), 3u) << c.name;
        // Clears every flag a case may have set, so none leaks into the next case.
        access.installRunning() = false;
        access.installCheckOrPreparationRunning() = false;
        access.deviceRefreshRunning() = false;
        access.appleTvCatalog() = false;
    }

    // The app outside the catalogue got a row of its own.
    access.fillCatalogTable({ telegram, polycam });
    access.catalogLoaded() = true;
    access.restoreCloudApp(1);
    ASSERT_EQ(access.shownCatalog().size(), 3u);
    EXPECT_EQ(access.shownCatalog()[2].storeId, 6480136315);
    EXPECT_EQ(access.shownCatalog()[2].bundleId, "ai.suno.ios");
    EXPECT_EQ(access.shownCatalog()[2].name, "Suno");
    // Column 2 of the catalogue table shows the new row's Store ID.
    EXPECT_EQ(access.catalogTable()->item(2, 2)->text(), QStringLiteral("6480136315"));
    // Lets the work started by the hand-off finish before the fixture is torn down.
    settle(access);
}

// Both lists on the dashboard as a person sees them, in both themes.
TEST_F(DeviceAppsWindowTest, DashboardWithTheDeviceAppsScreenshots)
{
    // The folder comes from the build's KESTRUN_ARTIFACTS_DIR, and the screenshots are written
    // there.
    const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The style is applied to the QApplication, so the test needs one and not only a core
    // application.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    const std::vector<FakeApp> apps = {
        { "ru.yandex.mobile.music", "Яндекс Музыка", "6.12" },
        { "ph.telegra.Telegraph", "Telegram", "11.2.1" },
        { "net.whatsapp.WhatsApp", "WhatsApp", "24.18.79" },
        { "com.google.ios.youtube", "YouTube", "19.45.4" },
        { "ru.doublegis.grymmobile", "2ГИС", "6.40.1" },
        { "com.vk.vkclient", "VK", "8.104" },
        { "ru.kinopoisk", "Кинопоиск", "7.5.0" },
        { "ru.ivi", "Иви", "21.3" },
        { "com.apple.WebKit.PushBundle.mail", "Почта на сайте", "1" },
        { "ai.suno.ios", "Suno", "1.2.4", true },
        { "ai.polycam.polycam", "Polycam", "3.9", true },
        { "com.burbn.instagram", "Instagram", "352.0", true },
        { "com.example.diary", "Дневник", "2.0", true },
    };
    // For each theme, the style is applied first and then a fresh dashboard is opened, so the
    // whole window is drawn in that theme.
    for (const bool dark : { false, true }) {
        applyKestrunStyle(*application, dark);
        auto window = openDashboard();
        Access access(*window);
        connect(access, kIphone, inspectorListing(apps));
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");

        QTest::mouseClick(access.installedChip(), Qt::LeftButton);
        // A selected row, so the screenshot shows the selection colours too.
        access.installedTable()->selectRow(2);
        // A short wait so the click and the selection are painted before the grab.
        QTest::qWait(50);
        EXPECT_TRUE(
            window->grab().save(QDir(folder).filePath(QStringLiteral("device-apps-installed-%1.png").arg(theme))));

        QTest::mouseClick(access.offloadedChip(), Qt::LeftButton);
        QTest::qWait(50);
        EXPECT_TRUE(
            window->grab().save(QDir(folder).filePath(QStringLiteral("device-apps-offloaded-%1.png").arg(theme))));

        // None offloaded: the note line says so, with its help.
        answer(section("kestrun-ipa-inspect device-apps", { "out " + test::inspectorFailureReply("old_ios", "") })
            + section("ios apps", { "out " + test::goIosAppsListing({ apps[0], apps[1], apps[2] }) }));
        access.refreshInstalledApps();
        settle(access);
        QTest::qWait(50);
        EXPECT_TRUE(
            window->grab().save(QDir(folder).filePath(QStringLiteral("device-apps-none-offloaded-%1.png").arg(theme))));
    }
    // Puts the light style back for the tests that follow.
    applyKestrunStyle(*application, false);
}

} // namespace
} // namespace kestrun::ui
