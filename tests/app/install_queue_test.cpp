// The install-all queue in the window, end to end: the device's offloaded
// apps go through the install road one after another after one
// confirmation. The fake ipatool downloads IPAs built here, the real
// inspector checks them, and the fake go-ios plays a device that remembers
// what was installed on it.

#include "account/ipatool_advice.h"
#include "install/install_queue_list.h"
#include "platform/settings_store.h"
#include "tests/app/install_road_fixture.h"
#include "tests/app/message_box_probe.h"
#include "tests/support/waits.h"
#include "ui/help_mark.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QStackedWidget>

namespace kestrun::test {
namespace {

using Box = MessageBoxProbe::Box;

// Each test drives the main window through Access, either from the install-all button or by
// setting the queue's fields with queueRunning and calling its steps directly, then checks the
// bar, the install page's queue panel, the message boxes and the fake tools' recorded calls.
// deviceWith writes a device listing and one scripted ipatool download per app: a download stages
// the next listing and ios install makes it current. Most tests collect boxes through runQueue as
// RoadBoxes; those that need a box's icon, informative text or buttons unset
// KESTRUN_PRINT_MESSAGE_BOXES and read them through MessageBoxProbe. SetUp turns kept copies off,
// so every app is downloaded.
const QString kTitle = QStringLiteral("Установить всё");
// An app installed in every listing deviceWith writes, so the device never lists only the
// offloaded apps.
const std::string kMaps = goIosApp("com.apple.Maps", "Карты", "3.0", "300");
// ipatool actions for a download that prints a success record and then exits with code 3; the
// queue row shows kDownloadFailure for it.
const std::string kDownloadFails = "out {\"success\":true,\"error\":null}\\n{\"error\":\"\"}\\n\nexit 3";
// ipatool refusing a download for an expired password token; the road answers this with the fresh
// sign-in advice, which stops a queue.
const std::string kTokenExpired = "err {\"error\":\"password token is expired\"}\\n\nexit 1";
// The row message for kDownloadFails: the exit code, then the Apple ID signed in on this machine.
const QString kDownloadFailure
    = QStringLiteral("ipatool не смог скачать приложение (код 3). Проверьте Apple Account и доступ к приложению.\n\n"
                     "Сейчас выполнен вход: buyer@example.com");
// Status line when the queue's device is no longer the selected one, also when another device took
// its place.
const QString kDeviceGone = QStringLiteral("Устройство отключилось, очередь «Установить всё» остановлена.");
// Status line and summary reason when an Apple TV is selected while a queue runs.
const QString kAppleTvReason
    = QStringLiteral("Вместо iPhone подключена Apple TV, поэтому очередь «Установить всё» остановлена. Приложения из "
                     "неё ставятся только на тот iPhone или iPad, с которого она начата.");
// Informative text of the summary when a fresh sign-in stopped the queue before its last app.
const QString kSignInSentence = QStringLiteral("Каждое следующее приложение было бы новым обращением к Apple с того же "
                                               "Apple ID. Разберитесь с причиной на одном приложении.");

// One offloaded app of the device and what the App Store gives for it.
struct OffloadedApp {
    std::string bundleId; // as the device lists it
    std::string name;
    // The App Store number the download is asked for; deviceWith picks each app's ipatool section
    // by it.
    qint64 storeId;
    std::string ipaBundleId = {}; // the downloaded IPA's when it is another
    std::string appleId = "buyer@example.com"; // the IPA was downloaded under
    std::string download = {}; // ipatool's actions instead of handing out the IPA

    // The bundle id the device lists once the app is installed: the IPA's when it is set,
    // otherwise the listed one.
    const std::string& installedBundleId() const { return ipaBundleId.empty() ? bundleId : ipaBundleId; }
};

// The first app of most queues; its number is the first in the expected download lists.
const OffloadedApp kPolycamApp { kPolycam, "Polycam", kPolycamStoreId };
const OffloadedApp kFacebookApp { "com.facebook.Facebook", "Facebook", 284882215 };
// Outside the catalogue: the queue gives them rows of their own.
const OffloadedApp kSunoApp { "ai.suno.ios", "Suno", 6480136315 };
// Used only as the app after a failed one, to show the queue goes on.
const OffloadedApp kGrokApp { "ai.x.grok", "Grok", 6670324846 };

// Takes the app by value and replaces one string member through a pointer to member, so the shared
// constants stay unchanged; with(kPolycamApp, &OffloadedApp::download, kTokenExpired) gives a copy
// whose download is refused.
OffloadedApp with(OffloadedApp app, std::string OffloadedApp::*field, std::string value)
{
    app.*field = std::move(value);
    return app;
}

class InstallQueueTest : public InstallRoadTest {
protected:
    void SetUp() override
    {
        InstallRoadTest::SetUp();
        // Every app is downloaded: a kept copy would pass the fake device by.
        Settings settings;
        settings.keepDownloadedCopies = false;
        std::string error;
        // A failed save stops the test here, since later checks count one download per app.
        ASSERT_TRUE(ui::saveSettingsStore(settings, &error)) << error;
    }

    // The device offloaded these apps: the offloaded page lists them, and
    // the fake tools hand out their IPAs and install them, each transfer
    // taking installMs.
    void offload(const std::vector<OffloadedApp>& apps, int installMs = 0)
    {
        // Every app is listed as version 1.0 and offloaded, with its store number, under the same
        // bundle id deviceWith's listings use for it.
        std::vector<DeviceAppRecord> records;
        for (const OffloadedApp& app : apps)
            records.push_back({ app.bundleId, app.name, "1.0", true, app.storeId });
        access().showCloudApps(records, QString(), int(apps.size()) + 1, QString());
        // The window gets the records first, then the tools get the matching scenario, so the
        // offloaded page and the fake device agree.
        m_tools.setScenario(deviceWith(apps, installMs));
    }

    // `ios apps` prints the device's listing; a download leaves the listing
    // with its app installed pending, and `ios install` makes it the
    // device's.
    std::string deviceWith(const std::vector<OffloadedApp>& apps, int installMs)
    {
        // listing(i) marks only app i installed, as version 2.0 under installedBundleId, and lists
        // every other app offloaded at 1.0; listing(apps.size()) matches no index and marks none.
        // After each install the device therefore shows only the latest app as installed.
        const auto listing = [&apps](std::size_t installed) {
            std::string json = "[" + kMaps;
            for (std::size_t i = 0; i < apps.size(); ++i)
                json += ","
                    + (i == installed ? goIosApp(apps[i].installedBundleId(), apps[i].name, "2.0", "200")
                                      : goIosApp(apps[i].bundleId, apps[i].name, "1.0", "100", true));
            return json + "]\n";
        };
        // device.json is what ios apps prints and pending.json what the next ios install copies
        // over it; both start with nothing installed.
        const std::string device = m_sources.file("device.json");
        const std::string pending = m_sources.file("pending.json");
        EXPECT_TRUE(writeFileBytes(device, listing(apps.size())));
        EXPECT_TRUE(writeFileBytes(pending, listing(apps.size())));
        std::string scenario;
        for (std::size_t i = 0; i < apps.size(); ++i) {
            const OffloadedApp& app = apps[i];
            // Each app's section is chosen by the --app-id the window passes to ipatool.
            scenario += "[ipatool download --app-id " + std::to_string(app.storeId) + "]\n";
            // An app with its own download actions gets no IPA and no staged listing, so
            // pending.json keeps the previous app's.
            if (!app.download.empty()) {
                scenario += app.download + "\n";
                continue;
            }
            // Each IPA starts from the fixture's recipe with the app's number, its installed
            // bundle id and the Apple ID it was downloaded under.
            IpaRecipe recipe = m_recipe;
            recipe.itemId = app.storeId;
            recipe.bundleId = recipe.metadataBundleId = app.installedBundleId();
            recipe.appleId = app.appleId;
            const std::string ipa = m_sources.file("app-" + std::to_string(i) + ".ipa");
            const std::string installed = m_sources.file("installed-" + std::to_string(i) + ".json");
            EXPECT_TRUE(writeFileBytes(ipa, ipaBytes(recipe)));
            EXPECT_TRUE(writeFileBytes(installed, listing(i)));
            // A download copies the IPA to the path after --output, stages the listing with this
            // app installed, then prints the success record with that path.
            scenario += "copy " + ipa + " ${after --output}\ncopy " + installed + " " + pending
                + "\nout {\"level\":\"info\",\"success\":true,\"output\":\"${after --output}\"}\\n\n";
        }
        // ios install waits installMs, then commits the staged listing; ios apps prints the agent
        // notice and the current listing.
        return scenario + "[ios install]\nsleep " + std::to_string(installMs) + "\ncopy " + pending + " " + device
            + "\nout {\"level\":\"info\",\"msg\":\"installed\"}\\n\n[ios apps]\n" + kGoIosAgentNotice + "outfile "
            + device + "\n";
    }

    // The Store IDs ipatool was asked to download, in order.
    std::vector<std::string> downloaded() const
    {
        std::vector<std::string> ids;
        for (const FakeCall& call : callsOf("ipatool")) {
            // arguments[2] is the value after download --app-id; calls with fewer arguments are
            // skipped.
            if (call.arguments.size() > 2 && call.arguments[0] == "download")
                ids.push_back(call.arguments[2]);
        }
        return ids;
    }

    // Runs a queue from the bar's button and waits for its end.
    RoadBoxes installAll(const std::function<void()>& meanwhile = [] {})
    {
        // meanwhile runs right after the click, inside runQueue, so it sees the queue while it is
        // still running.
        return runQueue([&] {
            access().installAllButton()->click();
            meanwhile();
        });
    }

    // A queue as the run left it before its next step: items, position,
    // the device it began with.
    void queueRunning(std::vector<Access::CloudQueueItem> items, std::size_t index, int installed)
    {
        // Sets the queue's fields directly, with no tool call and no box.
        access().cloudQueue() = std::move(items);
        access().cloudQueueIndex() = index;
        access().cloudQueueInstalled() = installed;
        // Failed is index minus installed, e.g. index 2 with 1 installed gives 1 failed.
        access().cloudQueueFailed() = int(index) - installed;
        // The queue's device is the selected one, so its device check passes until a test changes
        // the selection.
        access().cloudQueueDeviceId() = access().selectedDeviceId();
        access().cloudQueueActive() = true;
    }

    // The device refresh that a queue ending on the dashboard starts finds
    // no device here: the window is made ready again once it is over.
    void settleAndReset()
    {
        EXPECT_TRUE(waitFor([this] { return !access().deviceRefreshRunning() && access().backgroundJobs() == 0; },
            kestrun::test::kWorkWaitMs, [this] { return windowWork(access()); }));
        // resetToReady runs only once no refresh or background job is left to change the window
        // after it.
        resetToReady();
    }

    // The install page's queue panel as the user reads it: one line per
    // row, its texts joined by " / ".
    std::vector<QString> queueRows()
    {
        std::vector<QString> rows;
        const auto* list = access().installView()->findChild<ui::InstallQueueList*>();
        // A hidden list reads as no rows, whatever rows it still holds.
        if (!list->isVisibleTo(access().installView()))
            return rows;
        for (int i = 0; i < list->rowCount(); ++i)
            rows.push_back(list->rowTexts(i).join(QStringLiteral(" / ")));
        return rows;
    }
    QString queueCounter()
    {
        return access().installView()->findChild<QLabel*>(QStringLiteral("installQueueCounter"))->text();
    }
    QPushButton* stopQueueButton()
    {
        return access().installView()->findChild<QPushButton*>(QStringLiteral("installStopQueue"));
    }

    QString barText() { return access().installAllNote()->text(); }

    static void saveShot(QWidget* widget, const QString& name)
    {
        const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
        // An ASSERT in a void helper returns from the helper only; the test itself goes on.
        ASSERT_TRUE(QDir().mkpath(folder));
        // The short wait lets pending paints land before the widget is grabbed.
        QTest::qWait(50);
        EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name)));
    }
};

TEST_F(InstallQueueTest, InstallsEveryOffloadedAppOneAfterAnotherAfterOneConfirmation)
{
    // Notes has no App Store number: it is not queued.
    offload({ kPolycamApp, kFacebookApp, { "com.example.notes", "Заметки", 0 }, kSunoApp });
    // The chip switches the dashboard to the offloaded apps, where the bar is shown.
    QTest::mouseClick(access().offloadedChip(), Qt::LeftButton);
    ASSERT_TRUE(access().installAllButton()->isVisible() && access().installAllButton()->isEnabled());
    // The bar counts all four offloaded apps, while the queue below takes only the three with a
    // store number.
    EXPECT_EQ(barText(), QStringLiteral("4 приложения по очереди"));

    const RoadBoxes boxes = installAll([this] {
        // The first app is on the road at once.
        EXPECT_TRUE(access().cloudQueueActive());
        // The first app's road has started before any tool ran: the bar already counts it, the
        // start button gave way to the stop button and the status line shows the device check.
        EXPECT_EQ(barText(), QStringLiteral("Устанавливаю 1 из 3 · установлено 0 · не получилось 0"));
        EXPECT_TRUE(access().installAllButton()->isHidden());
        EXPECT_FALSE(access().stopAfterCurrentButton()->isHidden());
        EXPECT_TRUE(access().stopAfterCurrentButton()->isEnabled());
        EXPECT_TRUE(access().statusLine()->text().startsWith(QStringLiteral("Проверяю iPhone")));

        // Once the install itself runs, the install page is current and the panel lists each
        // queued app with its state.
        ASSERT_TRUE(QTest::qWaitFor([this] { return access().installRunning(); }, kestrun::test::kWorkWaitMs));
        EXPECT_EQ(access().pages()->currentWidget(), access().installView());
        EXPECT_EQ(queueCounter(), QStringLiteral("1 из 3"));
        EXPECT_EQ(queueRows(),
            (std::vector<QString> { QStringLiteral("Polycam / ставится сейчас"),
                QStringLiteral("Facebook / ждёт очереди"), QStringLiteral("Suno / ждёт очереди") }));
        EXPECT_FALSE(stopQueueButton()->isHidden());
        EXPECT_EQ(stopQueueButton()->text(), QStringLiteral("Остановить очередь"));

        // index 1 with an install running means the first app counted as installed and the second
        // is on the road.
        ASSERT_TRUE(QTest::qWaitFor([this] { return access().cloudQueueIndex() == 1 && access().installRunning(); },
            kestrun::test::kWorkWaitMs));
        EXPECT_EQ(barText(), QStringLiteral("Устанавливаю 2 из 3 · установлено 1 · не получилось 0"));
        EXPECT_EQ(queueCounter(), QStringLiteral("2 из 3"));
    });

    ASSERT_EQ(boxes.count(), 2u) << "one confirmation, one summary" << testing::PrintToString(boxes);
    EXPECT_EQ(boxes.lines[0], "question\tУстановить всё\tУстановить все с облачком (3)?");
    EXPECT_EQ(boxes.lines[1], "information\tУстановить всё\tУстановлено 3 из 3");
    // Downloads follow the queue's order, one per app, and each app is installed once.
    EXPECT_EQ(downloaded(), (std::vector<std::string> { "1634422317", "284882215", "6480136315" }));
    EXPECT_EQ(goIosCalls("install").size(), 3u);
    // The app outside the catalogue got a catalogue row, third after the two catalogue apps.
    ASSERT_EQ(access().shownCatalog().size(), 3u) << "Suno got a catalogue row";
    EXPECT_EQ(access().shownCatalog()[2].storeId, 6480136315);

    // The counts stay after the end, while the items and the index are cleared.
    EXPECT_EQ(access().cloudQueueInstalled(), 3);
    EXPECT_EQ(access().cloudQueueFailed(), 0);
    EXPECT_TRUE(access().cloudQueue().empty());
    EXPECT_EQ(access().cloudQueueIndex(), 0u);
    EXPECT_TRUE(installPageShows(QStringLiteral("Готово")));
    EXPECT_EQ(queueCounter(), QStringLiteral("Готово: установлено 3 из 3"));
    EXPECT_EQ(queueRows(),
        (std::vector<QString> { QStringLiteral("Polycam / установлено"), QStringLiteral("Facebook / установлено"),
            QStringLiteral("Suno / установлено") }));
    EXPECT_TRUE(stopQueueButton()->isHidden());
    EXPECT_TRUE(access().stopAfterCurrentButton()->isHidden());
    EXPECT_FALSE(access().installAllButton()->isHidden());
    EXPECT_EQ(access().installAllButton()->text(), QStringLiteral("Установить всё"));
}

TEST_F(InstallQueueTest, AFailedAppIsRecordedAndTheQueueGoesOn)
{
    // First app downloaded under another Apple ID, second listed under a bundle id other than the
    // one its number's IPA carries, third with a failing download, fourth plain; each install
    // takes 1.5 s so the pictures catch the queue running.
    offload(
        {
            with(kPolycamApp, &OffloadedApp::appleId, "other@example.com"),
            // The catalogue's app under this number is another one.
            { "com.facebook.Messenger", "Messenger", 284882215, "com.facebook.Facebook" },
            with(kSunoApp, &OffloadedApp::download, kDownloadFails),
            kGrokApp,
        },
        1500);
    // The device card and the readiness card as the user would see them.
    DeviceInfo device = access().deviceInfo();
    device.name = "Анин iPhone";
    access().showDevice(device, QString());
    access().updatePreparation();
    QTest::mouseClick(access().offloadedChip(), Qt::LeftButton);
    saveShot(m_window.get(), QStringLiteral("install-all-bar.png"));

    const RoadBoxes boxes = installAll([&] {
        // index 3 with an install running means the fourth app is on the road after one install
        // and two failures; the limit is longer than kWorkWaitMs because several downloads and a
        // 1.5 s install come before it.
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return access().cloudQueueIndex() == 3 && access().installRunning(); }, 60000));
        EXPECT_EQ(barText(), QStringLiteral("Устанавливаю 4 из 4 · установлено 1 · не получилось 2"));
        EXPECT_EQ(queueCounter(), QStringLiteral("4 из 4"));
        // Pictures of the install page with the queue and of the bar as the queue runs.
        saveShot(m_window.get(), QStringLiteral("install-queue-running.png"));
        // The dashboard is shown only for its picture, then the install page is put back.
        access().pages()->setCurrentWidget(access().dashboard());
        saveShot(m_window.get(), QStringLiteral("install-all-bar-running.png"));
        access().pages()->setCurrentWidget(access().installView());
    });

    ASSERT_EQ(boxes.count(), 2u) << "failures are told on the queue, not in boxes" << testing::PrintToString(boxes);
    EXPECT_EQ(boxes.lines[1], "information\tУстановить всё\tУстановлено 2 из 4");
    // Every app was downloaded, the failed ones too; only the two that passed their checks reached
    // ios install.
    EXPECT_EQ(downloaded(), (std::vector<std::string> { "1634422317", "284882215", "6480136315", "6670324846" }));
    EXPECT_EQ(goIosCalls("install").size(), 2u);
    // The app under another Apple ID counts as installed; its row carries the note about signing
    // in under that ID.
    EXPECT_EQ(access().cloudQueueInstalled(), 2);
    EXPECT_EQ(access().cloudQueueFailed(), 2);
    EXPECT_EQ(queueCounter(), QStringLiteral("Готово: установлено 2, не удалось 2"));
    EXPECT_EQ(queueRows(),
        (std::vector<QString> {
            QStringLiteral("Polycam / Скачано под other@example.com: на iPhone нужен вход под ним, иначе приложение "
                           "вылетит при запуске / установлено"),
            QStringLiteral("Messenger / Скачанный файл «Facebook» не совпал с приложением на устройстве, пропускаю. "
                           "/ не установилось"),
            QStringLiteral("Suno / ") + kDownloadFailure + QStringLiteral(" / не установилось"),
            QStringLiteral("Grok / установлено"),
        }));
    saveShot(m_window.get(), QStringLiteral("install-queue-finished.png"));
}

TEST_F(InstallQueueTest, StopsAfterTheCurrentApp)
{
    // stopDuring is the queue index at which the stop is pressed; downloads is how many downloads
    // that run made.
    const struct {
        const char* name;
        std::size_t stopDuring;
        std::function<void()> stop;
        std::string summary;
        std::size_t downloads;
    } cases[] = {
        { "from the install page, during the first of two", 0, [this] { stopQueueButton()->click(); },
            "information\tУстановить всё\tОчередь остановлена: поставлено 1 из 2", 1 },
        { "from the bar, during the last", 1, [this] { access().stopAfterCurrentButton()->click(); },
            "information\tУстановить всё\tУстановлено 2 из 2", 2 },
    };
    for (const auto& c : cases) {
        // The fake tools keep their calls across both cases, so this run's downloads are counted
        // from here.
        const std::size_t earlier = downloaded().size();
        // Each install takes 1 s, so the stop lands while an install still runs.
        offload({ kPolycamApp, kFacebookApp }, 1000);
        const RoadBoxes boxes = installAll([&] {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return access().cloudQueueIndex() == c.stopDuring && access().installRunning(); },
                    kestrun::test::kWorkWaitMs));
            c.stop();
            // Asking for a stop does not cancel the app on the road; both stop buttons turn
            // disabled and the bar and info label announce the end after it.
            EXPECT_TRUE(access().installRunning()) << "the running app is not interrupted";
            EXPECT_TRUE(barText().endsWith(QStringLiteral(" · остановлю после текущего"))) << barText().toStdString();
            EXPECT_FALSE(access().stopAfterCurrentButton()->isEnabled()) << c.name;
            EXPECT_EQ(stopQueueButton()->text(), QStringLiteral("Очередь остановится после текущего")) << c.name;
            EXPECT_FALSE(stopQueueButton()->isEnabled()) << c.name;
            EXPECT_EQ(access().infoLabel()->text(), QStringLiteral("Очередь остановится после текущего приложения."));
        });
        ASSERT_EQ(boxes.count(), 2u) << c.name << testing::PrintToString(boxes);
        // A stop during the last app leaves nothing to skip, so the summary reads as a complete
        // run.
        EXPECT_EQ(boxes.lines[1], c.summary) << c.name;
        EXPECT_EQ(downloaded().size() - earlier, c.downloads) << c.name;
        // installed is stopDuring + 1: 1 when stopped during the first app, 2 during the last.
        EXPECT_EQ(access().cloudQueueInstalled(), int(c.stopDuring) + 1) << "the current app counts";
        EXPECT_TRUE(access().infoLabel()->isHidden()) << "the stop note went with the queue";
        EXPECT_FALSE(access().cloudQueueStopAfterCurrent());
    }
}

TEST_F(InstallQueueTest, AFreshSignInDuringAnAppStopsTheQueueAndIsOfferedAfterTheSummary)
{
    // Unset so boxes are read through the probe, which records icon, informative text and buttons.
    setEnvironmentVariable("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    offload({ with(kPolycamApp, &OffloadedApp::download, kTokenExpired), kFacebookApp });
    // Accepts the queue's question and closes every other box.
    MessageBoxProbe probe([](const Box& box) {
        return box.icon == QMessageBox::Question ? QStringLiteral("Установить") : QStringLiteral("Закрыть");
    });
    installAll();

    const std::vector<Box>& boxes = probe.boxes();
    // Confirmation, summary, then the sign-in advice: the advice is offered only after the
    // summary.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[1].title, kTitle);
    EXPECT_EQ(boxes[1].text, QStringLiteral("Очередь остановлена: поставлено 0 из 2"));
    EXPECT_EQ(boxes[1].informative, kSignInSentence);
    const QString advice = QString::fromStdString(freshAppleSignInAdvice());
    EXPECT_EQ(boxes[2].title, QStringLiteral("Нужно заново войти в Apple ID"));
    EXPECT_EQ(boxes[2].text, advice);
    // The advice offers to sign in or close; the probe chose close.
    EXPECT_EQ(boxes[2].buttons, (QStringList { QStringLiteral("Войти"), QStringLiteral("Закрыть") }));

    EXPECT_EQ(downloaded(), std::vector<std::string> { "1634422317" }) << "Facebook would have asked Apple again";
    EXPECT_EQ(status(), advice);
    // The window is signed out after Apple asked for a fresh sign-in.
    EXPECT_FALSE(access().signedIn());
    // The sign-in text was taken for the advice box and cleared from the queue.
    EXPECT_TRUE(access().cloudQueueSignInText().isEmpty());
    EXPECT_EQ(access().pages()->currentWidget(), access().dashboard()) << "«Закрыть» stays";
    // Signed out, the bar no longer offers the queue.
    EXPECT_FALSE(access().installAllButton()->isEnabled());
}

TEST_F(InstallQueueTest, WaitsInHalfSecondStepsWhileSomethingElseIsBusy)
{
    // The app turns out to be on the device already: each run is one slow look.
    const std::string alreadyThere
        = "[ios apps]\nsleep 300\nout [" + goIosApp(kPolycam, "Polycam", "1.6", "160") + "]\\n\n";
    const QString alreadyThereText
        = QStringLiteral("«Polycam» уже установлено на iPhone (версия 1.6). Ставить его заново не нужно.");
    const DeviceAppRecord polycam { kPolycam, "Polycam", "1.0", true, kPolycamStoreId };
    m_tools.setScenario(alreadyThere);
    // One offloaded app listed as 1.0 while the device reports 1.6 installed, so its road ends at
    // the check.
    access().showCloudApps({ polycam }, QString(), 2, QString());

    // A device refresh is under way when the queue is confirmed.
    access().deviceRefreshRunning() = true;
    // Looks are counted from here, since earlier calls stay recorded.
    const std::size_t earlierLooks = goIosCalls("apps").size();
    QElapsedTimer clock;
    qint64 cleared = 0;
    qint64 started = 0;
    const RoadBoxes boxes = runQueue([&] {
        clock.start();
        access().startInstallAllCloudApps();
        // 1.2 s covers two half-second steps; the running refresh holds the queue, so the item
        // stays waiting and no look starts.
        QTest::qWait(1200);
        EXPECT_TRUE(access().cloudQueueActive());
        EXPECT_EQ(access().cloudQueue().at(0).state, 0) << "still waiting";
        EXPECT_EQ(goIosCalls("apps").size(), earlierLooks);
        EXPECT_EQ(barText(), QStringLiteral("Устанавливаю 1 из 1 · установлено 0 · не получилось 0"));
        access().deviceRefreshRunning() = false;
        cleared = clock.elapsed();
        // The check starting marks the moment the waiting queue found the way free.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return access().installCheckOrPreparationRunning(); }, kestrun::test::kWorkWaitMs));
        started = clock.elapsed();
    });
    // The app already on the device ends its road with this status and counts as not installed, 0
    // of 1.
    EXPECT_EQ(status(), alreadyThereText);
    // Looks at 500, 1000 and 1500 ms: the third finds the way free. The
    // bound leaves a busy machine time to turn its event loop.
    EXPECT_GE(started, 1400);
    EXPECT_LE(started - cleared, 2500);
    EXPECT_EQ(boxes.lines.back(), "information\tУстановить всё\tУстановлено 0 из 1") << testing::PrintToString(boxes);
    settleAndReset();

    // Whatever else holds the way back, the same app goes next once it is free.
    const struct {
        const char* name;
        std::function<void(bool)> hold;
    } busy[] = {
        { "the catalogue loads", [this](bool on) { access().catalogLoading() = on; } },
        { "the Apple Account page is busy",
            [this](bool on) { ui::AppleAccountViewTestAccess::setBusy(*access().appleAccountView(), on); } },
        { "an install runs", [this](bool on) { access().installRunning() = on; } },
        { "an install request is checked", [this](bool on) { access().installCheckOrPreparationRunning() = on; } },
        { "an update is applied", [this](bool on) { access().updateApplying() = on; } },
    };
    for (const auto& b : busy) {
        // A one-item queue at its start, nothing installed yet.
        queueRunning({ { kPolycamStoreId, kPolycam, "Polycam", 0, {}, {} } }, 0, 0);
        const std::size_t looks = goIosCalls("apps").size();
        // Cleared so the status compared below can only come from this case's run.
        access().setManualInstallStatusText(QString());
        b.hold(true);
        // While held, the item stays waiting and no look runs even after 600 ms, longer than one
        // half-second step.
        access().startNextCloudQueueItem();
        QTest::qWait(600);
        EXPECT_EQ(access().cloudQueue().at(0).state, 0) << b.name;
        EXPECT_EQ(goIosCalls("apps").size(), looks) << b.name;
        b.hold(false);
        // Once released, the queue starts the same app; runQueue waits for its check and for the
        // summary.
        runQueue([this] {
            EXPECT_TRUE(QTest::qWaitFor(
                [this] { return access().installCheckOrPreparationRunning(); }, kestrun::test::kWorkWaitMs));
        });
        EXPECT_EQ(status(), alreadyThereText) << b.name;
        // Failed is 1 because the app was already on the device, as in the first run.
        EXPECT_EQ(access().cloudQueueFailed(), 1) << b.name;
        settleAndReset();
    }
}

TEST_F(InstallQueueTest, TheSummarySaysHowTheQueueEnded)
{
    using Item = Access::CloudQueueItem;
    // The fourth field is the item state: 0 for an item not yet reached, 2 and 3 as set by state
    // below.
    const Item polycam { kPolycamStoreId, kPolycam, "Polycam", 2, {}, {} };
    const Item facebook { 284882215, "com.facebook.Facebook", "Facebook", 2, {}, {} };
    const Item suno { 6480136315, "ai.suno.ios", "Suno", 0, {}, {} };
    // Gives a copy the state, a message only for state 3, and the Apple ID it was downloaded
    // under.
    const auto state = [](Item item, int value, const QString& foreign = QString()) {
        item.state = value;
        item.message = value == 3 ? QStringLiteral("не вышло") : QString();
        item.foreignAppleId = foreign;
        return item;
    };
    const QString advice = QString::fromStdString(freshAppleSignInAdvice());
    // Each case sets the queue as finishCloudQueue finds it. An index below the item count reads
    // as a stop, e.g. 1 of 3 gives the stopped text; an index at the end reads as complete, even
    // after a sign-in request on the last app, which then adds no sentence. The counter names
    // failures, index minus installed, only when there are some. The Apple ID note lists the
    // state-2 items under another ID, not the state-3 one, and names the device kind.
    const struct {
        const char* name;
        std::vector<Item> items;
        std::size_t index;
        int installed;
        QString reason;
        QString signIn;
        bool iPad;
        QString text;
        QString informative;
        QString counter;
    } cases[] = {
        { "all installed", { polycam, facebook }, 2, 2, {}, {}, false, QStringLiteral("Установлено 2 из 2"), {},
            QStringLiteral("Готово: установлено 2 из 2") },
        { "stopped after the first", { polycam, suno, suno }, 1, 1, {}, {}, false,
            QStringLiteral("Очередь остановлена: поставлено 1 из 3"), {},
            QStringLiteral("Готово: установлено 1 из 3") },
        { "the last one failed", { polycam, state(facebook, 3) }, 2, 1, {}, {}, false,
            QStringLiteral("Установлено 1 из 2"), {}, QStringLiteral("Готово: установлено 1, не удалось 1") },
        { "an Apple TV took the iPhone's place", { polycam, suno }, 1, 1, kAppleTvReason, {}, false,
            QStringLiteral("Очередь остановлена: поставлено 1 из 2"), kAppleTvReason,
            QStringLiteral("Готово: установлено 1 из 2") },
        { "Apple asked for a fresh sign-in", { state(polycam, 3), suno }, 1, 0, {}, advice, false,
            QStringLiteral("Очередь остановлена: поставлено 0 из 2"), kSignInSentence,
            QStringLiteral("Готово: установлено 0, не удалось 1") },
        { "Apple asked for a fresh sign-in on the last app", { polycam, state(facebook, 3) }, 2, 1, {}, advice, false,
            QStringLiteral("Установлено 1 из 2"), {}, QStringLiteral("Готово: установлено 1, не удалось 1") },
        { "downloaded under other Apple IDs, on an iPad",
            { state(polycam, 2, QStringLiteral("anna@example.com")),
                state(facebook, 2, QStringLiteral("oleg@example.com")),
                state(suno, 3, QStringLiteral("ivan@example.com")) },
            3, 2, {}, {}, true, QStringLiteral("Установлено 2 из 3"),
            QStringLiteral("Скачано под другим Apple ID: «Polycam» (anna@example.com), «Facebook» (oleg@example.com). "
                           "На iPad в App Store нужен вход под указанным Apple ID, иначе приложение вылетит при "
                           "запуске."),
            QStringLiteral("Готово: установлено 2, не удалось 1") },
        { "a fresh sign-in after a download under another Apple ID",
            { state(polycam, 2, QStringLiteral("anna@example.com")), state(facebook, 3), suno }, 2, 1, {}, advice,
            false, QStringLiteral("Очередь остановлена: поставлено 1 из 3"),
            kSignInSentence
                + QStringLiteral("\n\nСкачано под другим Apple ID: «Polycam» (anna@example.com). На iPhone в App "
                                 "Store нужен вход под указанным Apple ID, иначе приложение вылетит при запуске."),
            QStringLiteral("Готово: установлено 1, не удалось 1") },
    };
    // Unset so the probe reads each box's informative text and format.
    setEnvironmentVariable("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    // Ended on the install page, the queue leaves the device alone.
    access().pages()->setCurrentWidget(access().installView());
    for (const auto& c : cases) {
        if (c.iPad)
            selectDevice("iPad", "iPad13,4", "17.4");
        else
            selectDevice("iPhone", "iPhone15,2", "17.4");
        // Every case starts with a stop asked and the stop note shown, so the checks below prove
        // finishing clears both.
        queueRunning(c.items, c.index, c.installed);
        access().cloudQueueStopAfterCurrent() = true;
        access().cloudQueueStopReason() = c.reason;
        access().cloudQueueSignInText() = c.signIn;
        access().infoLabel()->setText(QStringLiteral("Очередь остановится после текущего приложения."));
        access().infoLabel()->show();
        // Read before finishing to show that no device refresh starts while the install page is
        // current.
        const std::uint64_t refreshes = access().refreshGeneration();

        MessageBoxProbe probe([](const Box&) { return QStringLiteral("Закрыть"); });
        access().finishCloudQueue();

        const std::vector<Box>& boxes = probe.boxes();
        // A second box, the sign-in advice, follows the summary only when sign-in text was set.
        ASSERT_EQ(boxes.size(), c.signIn.isEmpty() ? 1u : 2u) << c.name;
        EXPECT_EQ(boxes[0].icon, QMessageBox::Information) << c.name;
        EXPECT_EQ(boxes[0].title, kTitle) << c.name;
        EXPECT_EQ(boxes[0].text, c.text) << c.name;
        EXPECT_EQ(boxes[0].informative, c.informative) << c.name;
        if (!c.informative.isEmpty()) {
            // Informative text is plain, so names and Apple IDs are shown exactly as written.
            EXPECT_EQ(boxes[0].informativeFormat, Qt::PlainText) << c.name;
        }
        if (!c.signIn.isEmpty()) {
            EXPECT_EQ(boxes[1].title, QStringLiteral("Нужно заново войти в Apple ID")) << c.name;
            EXPECT_EQ(boxes[1].text, c.signIn) << c.name;
        }
        EXPECT_EQ(queueCounter(), c.counter) << c.name;
        EXPECT_TRUE(stopQueueButton()->isHidden()) << c.name;
        EXPECT_FALSE(access().cloudQueueActive()) << c.name;
        EXPECT_FALSE(access().cloudQueueStopAfterCurrent()) << c.name;
        EXPECT_TRUE(access().cloudQueue().empty()) << c.name;
        EXPECT_EQ(access().cloudQueueIndex(), 0u) << c.name;
        EXPECT_EQ(access().cloudQueueInstalled(), c.installed) << "kept until the next run";
        EXPECT_TRUE(access().cloudQueueStopReason().isEmpty()) << c.name;
        EXPECT_TRUE(access().cloudQueueSignInText().isEmpty()) << c.name;
        EXPECT_TRUE(access().infoLabel()->isHidden()) << c.name;
        EXPECT_EQ(access().refreshGeneration(), refreshes) << c.name;
    }

    // Ended on the dashboard, it reads the device again.
    access().pages()->setCurrentWidget(access().dashboard());
    // Finishing on the dashboard with one item done starts exactly one device refresh.
    queueRunning({ polycam }, 1, 1);
    const std::uint64_t refreshes = access().refreshGeneration();
    MessageBoxProbe probe([](const Box&) { return QString(); });
    access().finishCloudQueue();
    EXPECT_EQ(access().refreshGeneration(), refreshes + 1);
    // That refresh finds no device here, so the window is made ready again after it.
    settleAndReset();
}

TEST_F(InstallQueueTest, TheQueueStopsByItselfWhenTheDeviceOrTheSignInNoLongerFit)
{
    // Each change makes the queue's next step refuse: the selection cleared or replaced, the
    // account signed out, or an Apple TV selected.
    const struct {
        const char* name;
        std::function<void()> change;
        QString status;
        QString informative;
    } cases[] = {
        { "the device is gone", [this] { access().selectedDeviceIdSlot().clear(); }, kDeviceGone, {} },
        { "signed out", [this] { access().signedIn() = false; },
            QStringLiteral("Нет входа в Apple Account, очередь «Установить всё» остановлена."), {} },
        { "an Apple TV instead", [this] { selectDevice("AppleTV", "AppleTV11,1", "17.4"); }, kAppleTvReason,
            kAppleTvReason },
        // Its offloaded apps are not this one's.
        { "another iPhone", [this] { access().selectedDeviceIdSlot() = "00008030-001A2B3C4D5E6F70"; }, kDeviceGone,
            {} },
    };
    setEnvironmentVariable("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    for (const auto& c : cases) {
        // Each case starts from a ready window, whatever the previous case left.
        settleAndReset();
        // Ended on the install page, the queue leaves the device alone.
        access().pages()->setCurrentWidget(access().installView());
        // The first of two items installed, the second waiting.
        queueRunning({ { kPolycamStoreId, kPolycam, "Polycam", 2, {}, {} },
                         { 284882215, "com.facebook.Facebook", "Facebook", 0, {}, {} } },
            1, 1);
        // Tool calls counted here show that startNextCloudQueueItem started nothing.
        const std::size_t calls = m_tools.calls().size();
        c.change();
        MessageBoxProbe probe([](const Box&) { return QString(); });
        // The next step checks device and sign-in before starting the item, so it ends the queue
        // with its summary instead.
        access().startNextCloudQueueItem();

        ASSERT_EQ(probe.boxes().size(), 1u) << c.name;
        EXPECT_EQ(probe.boxes()[0].text, QStringLiteral("Очередь остановлена: поставлено 1 из 2")) << c.name;
        // Only the Apple TV case gives the summary an informative reason; the others put theirs in
        // the status line alone.
        EXPECT_EQ(probe.boxes()[0].informative, c.informative) << c.name;
        EXPECT_EQ(access().statusLine()->text(), c.status) << c.name;
        EXPECT_FALSE(access().cloudQueueActive()) << c.name;
        EXPECT_EQ(m_tools.calls().size(), calls) << "nothing was started for " << c.name;
    }
}

TEST_F(InstallQueueTest, WhatTheQueueAsksBeforeItStarts)
{
    setEnvironmentVariable("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    // No case below may run a tool.
    const std::size_t calls = m_tools.calls().size();
    // Nine apps with numbers 1001 to 1009, one more than the question lists by name.
    std::vector<DeviceAppRecord> nine;
    for (int i = 1; i <= 9; ++i)
        nine.push_back(
            { "com.example.app" + std::to_string(i), "Приложение " + std::to_string(i), "1.0", true, 1000 + i });
    // A name holding link markup, with a number of its own.
    const DeviceAppRecord link { "com.example.link", "<a href=\"https://example.com\">Приложение</a>", "1.0", true,
        1010 };
    // The question lists at most eight names, then a count of the rest, e.g. nine apps give eight
    // lines and one more. The iPad case with a known account adds the line naming it; the iPhone
    // case without an account has no such line.
    const struct {
        const char* name;
        bool iPad;
        QString account;
        std::vector<DeviceAppRecord> apps;
        QString question;
        QString informative;
    } cases[] = {
        { "nine apps on an iPad", true, kSignedInAppleId, nine, QStringLiteral("Установить все с облачком (9)?"),
            QStringLiteral("• Приложение 1\n• Приложение 2\n• Приложение 3\n• Приложение 4\n• Приложение 5\n"
                           "• Приложение 6\n• Приложение 7\n• Приложение 8\n…и ещё 1\n\nНа iPad нужен вход под "
                           "buyer@example.com\nДержите iPhone на кабеле и разблокированным") },
        // A name is shown as the device gave it, markup and all.
        { "the Apple ID not known", false, QString(), { link, nine[1] },
            QStringLiteral("Установить все с облачком (2)?"),
            QStringLiteral("• <a href=\"https://example.com\">Приложение</a>\n• Приложение 2\n\nДержите iPhone на "
                           "кабеле и разблокированным") },
    };
    for (const auto& c : cases) {
        if (c.iPad)
            selectDevice("iPad", "iPad13,4", "17.4");
        else
            selectDevice("iPhone", "iPhone15,2", "17.4");
        access().account() = c.account;
        access().showCloudApps(c.apps, QString(), 20, QString());
        // Every question is declined.
        MessageBoxProbe probe([](const Box&) { return QStringLiteral("Отмена"); });
        access().installAllButton()->click();

        ASSERT_EQ(probe.boxes().size(), 1u) << c.name;
        const Box& box = probe.boxes()[0];
        EXPECT_EQ(box.icon, QMessageBox::Question) << c.name;
        EXPECT_EQ(box.title, kTitle) << c.name;
        EXPECT_EQ(box.text, c.question) << c.name;
        EXPECT_EQ(box.informative, c.informative) << c.name;
        // Plain text, so the markup in the link's name is shown as written.
        EXPECT_EQ(box.informativeFormat, Qt::PlainText) << c.name;
        EXPECT_EQ(box.defaultButton, QStringLiteral("Отмена")) << c.name;
        // Sorted so the check does not depend on the order the box holds its buttons.
        QStringList buttons = box.buttons;
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList { QStringLiteral("Отмена"), QStringLiteral("Установить") })) << c.name;
        // Declined: no queue is left behind and the bar offers it again.
        EXPECT_FALSE(access().cloudQueueActive()) << c.name;
        EXPECT_TRUE(access().cloudQueue().empty()) << c.name;
        EXPECT_TRUE(access().infoLabel()->isHidden()) << c.name;
        EXPECT_FALSE(access().installAllButton()->isHidden()) << c.name;
        EXPECT_TRUE(access().installAllButton()->isEnabled()) << c.name;
        EXPECT_EQ(m_tools.calls().size(), calls) << c.name;
    }

    // Confirmed only after the device went: nothing starts.
    access().account() = kSignedInAppleId;
    // The device goes while the question is open; the answer is accepted yet nothing starts, so
    // the device is checked again after the confirmation.
    MessageBoxProbe probe([this](const Box&) {
        access().selectedDeviceIdSlot().clear();
        return QStringLiteral("Установить");
    });
    access().installAllButton()->click();
    EXPECT_EQ(probe.boxes().size(), 1u);
    EXPECT_FALSE(access().cloudQueueActive());
    EXPECT_TRUE(access().cloudQueue().empty());
    EXPECT_EQ(m_tools.calls().size(), calls);
}

TEST_F(InstallQueueTest, RefusalsBeforeTheQueue)
{
    const DeviceAppRecord polycam { kPolycam, "Polycam", "1.0", true, kPolycamStoreId };
    const std::size_t calls = m_tools.calls().size();
    const struct {
        const char* name;
        std::function<void()> arrange;
        // Empty when the start is ignored without a box because something already runs.
        std::string box; // "" for none
    } cases[] = {
        { "no device", [this] { access().selectedDeviceIdSlot().clear(); },
            "warning\tУстановить всё\tПодключите iPhone или iPad кабелем." },
        { "an Apple TV", [this] { selectDevice("AppleTV", "AppleTV11,1", "17.4"); },
            "warning\tУстановить всё\t«Установить всё» работает с iPhone и iPad. На Apple TV приложения ставятся по "
            "одному из каталога Apple TV." },
        { "no App Store numbers",
            [this] {
                // One app has no number and the other no bundle id, so neither can be queued.
                access().showCloudApps(
                    { { "com.example.notes", "Заметки", "1.0", true, 0 }, { "", "Без имени", "1.0", true, 1234 } },
                    QString(), 3, QString());
            },
            "warning\tУстановить всё\tУ приложений с облачком не нашлись номера в App Store, поставьте их по одному "
            "через «ПО ID»." },
        { "the queue runs", [this] { access().cloudQueueActive() = true; }, "" },
        { "an install runs", [this] { access().installRunning() = true; }, "" },
        { "an install request is checked", [this] { access().installCheckOrPreparationRunning() = true; }, "" },
    };
    for (const auto& c : cases) {
        selectDevice("iPhone", "iPhone15,2", "17.4");
        access().showCloudApps({ polycam }, QString(), 2, QString());
        c.arrange();
        // The condition is true at once and the limit is zero, so only the boxes the start shows
        // by itself are collected.
        const RoadBoxes boxes = runUntil([this] { access().startInstallAllCloudApps(); }, [] { return true; }, 0);
        // The busy cases set these flags; they are cleared so the next case starts ready.
        access().cloudQueueActive() = false;
        access().installRunning() = false;
        access().installCheckOrPreparationRunning() = false;
        EXPECT_EQ(boxes.count(), c.box.empty() ? 0u : 1u) << c.name << testing::PrintToString(boxes);
        if (!c.box.empty() && boxes.count() == 1) {
            EXPECT_EQ(boxes.lines[0], c.box) << c.name;
        }
        EXPECT_TRUE(access().cloudQueue().empty()) << c.name;
        // No refusal leaves the dashboard.
        EXPECT_EQ(access().pages()->currentWidget(), access().dashboard()) << c.name;
    }
    EXPECT_EQ(m_tools.calls().size(), calls);

    // Signed out: the Apple Account page, and back to the dashboard once signed in.
    selectDevice("iPhone", "iPhone15,2", "17.4");
    // Signed out, the start opens the Apple Account page without a box, and the page is not marked
    // as opened by the user.
    access().signedIn() = false;
    const RoadBoxes boxes = runUntil([this] { access().startInstallAllCloudApps(); }, [] { return true; }, 0);
    EXPECT_EQ(boxes.count(), 0u) << testing::PrintToString(boxes);
    EXPECT_EQ(access().pages()->currentWidget(), access().appleAccountView());
    EXPECT_FALSE(access().appleAccountOpenedByUser());
    EXPECT_TRUE(access().cloudQueue().empty());
}

TEST_F(InstallQueueTest, TheBarFollowsTheWindow)
{
    const DeviceAppRecord polycam { kPolycam, "Polycam", "1.0", true, kPolycamStoreId };
    const DeviceAppRecord notes { "com.example.notes", "Заметки", "1.0", true, 0 };
    // Shows the offloaded page, where the bar can be visible.
    QTest::mouseClick(access().offloadedChip(), Qt::LeftButton);
    // Hidden: no bar; Disabled: bar with a disabled button; Enabled: bar with a usable button.
    enum Look { Hidden, Disabled, Enabled };
    const struct {
        const char* name;
        std::function<void()> arrange;
        Look look;
    } idle[] = {
        { "ready", [] {}, Enabled },
        { "no device", [this] { access().selectedDeviceIdSlot().clear(); }, Disabled },
        { "signed out", [this] { access().signedIn() = false; }, Disabled },
        { "an install runs", [this] { access().installRunning() = true; }, Disabled },
        { "an install request is checked", [this] { access().installCheckOrPreparationRunning() = true; }, Disabled },
        { "the catalogue is not loaded", [this] { access().catalogLoaded() = false; }, Disabled },
        { "the catalogue loads", [this] { access().catalogLoading() = true; }, Disabled },
        { "no ipatool", [this] { access().ipatoolPathSlot().clear(); }, Disabled },
        { "no go-ios", [this] { access().goIosPathSlot().clear(); }, Disabled },
        { "no inspector", [this] { access().inspectorPathSlot().clear(); }, Disabled },
        { "nothing offloaded", [this] { access().showCloudApps({}, QString(), 5, QString()); }, Hidden },
        { "an Apple TV", [this] { selectDevice("AppleTV", "AppleTV11,1", "17.4"); }, Hidden },
    };
    for (const auto& c : idle) {
        // Each case starts ready, lists one app with a number and one without, applies its change
        // and recomputes availability.
        resetToReady();
        access().showCloudApps({ polycam, notes }, QString(), 5, QString());
        c.arrange();
        access().updateInstallAvailability();
        EXPECT_EQ(access().installAllBar()->isVisible(), c.look != Hidden) << c.name;
        if (c.look != Hidden) {
            // The bar counts both offloaded apps, the one without a number included.
            EXPECT_EQ(barText(), QStringLiteral("2 приложения по очереди")) << c.name;
            EXPECT_TRUE(access().installAllButton()->isVisible()) << c.name;
            EXPECT_EQ(access().installAllButton()->isEnabled(), c.look == Enabled) << c.name;
            EXPECT_FALSE(access().stopAfterCurrentButton()->isVisible()) << c.name;
            EXPECT_TRUE(access().installAllNoteHelp()->isHidden()) << c.name;
        }
    }
    resetToReady();

    // No offloaded app has an App Store number: the button could only refuse.
    access().showCloudApps({ polycam, notes }, QString(), 5, QString());
    access().updateInstallAvailability();
    // With at least one numbered app, the button has no tooltip.
    EXPECT_TRUE(access().installAllButton()->toolTip().isEmpty());
    // Neither app can be queued: one lacks a number, the other a bundle id; the button stays
    // visible but disabled and gives the reason in its tooltip.
    access().showCloudApps({ notes, { "", "Без имени", "1.0", true, 1234 } }, QString(), 5, QString());
    access().updateInstallAvailability();
    EXPECT_TRUE(access().installAllButton()->isVisible());
    EXPECT_FALSE(access().installAllButton()->isEnabled());
    EXPECT_EQ(access().installAllButton()->toolTip(),
        QStringLiteral("У приложений с облачком не нашлись номера в App Store, поставьте их по одному через «ПО ID»."));
    resetToReady();

    // While the queue runs the bar counts, even when the list went away.
    using Item = Access::CloudQueueItem;
    const Item item { kPolycamStoreId, kPolycam, "Polycam", 0, {}, {} };
    // The bar reads the queue's own fields: failed is index minus installed, e.g. index 2 with 1
    // installed gives 1 failed, and an index past the end, 3 of 3, still shows 3 as the current
    // app.
    const struct {
        const char* name;
        std::size_t index;
        int installed;
        bool stop;
        QString text;
    } running[] = {
        { "the first of three", 0, 0, false, QStringLiteral("Устанавливаю 1 из 3 · установлено 0 · не получилось 0") },
        { "the third, one failed", 2, 1, false,
            QStringLiteral("Устанавливаю 3 из 3 · установлено 1 · не получилось 1") },
        { "a stop asked for", 1, 1, true,
            QStringLiteral("Устанавливаю 2 из 3 · установлено 1 · не получилось 0 · остановлю после текущего") },
        { "past the end", 3, 3, false, QStringLiteral("Устанавливаю 3 из 3 · установлено 3 · не получилось 0") },
    };
    access().showCloudApps({}, QString(), 5, QString());
    for (const auto& c : running) {
        queueRunning({ item, item, item }, c.index, c.installed);
        access().cloudQueueStopAfterCurrent() = c.stop;
        access().updateInstallAvailability();
        EXPECT_TRUE(access().installAllBar()->isVisible()) << c.name;
        EXPECT_EQ(barText(), c.text) << c.name;
        EXPECT_FALSE(access().installAllButton()->isVisible()) << c.name;
        EXPECT_TRUE(access().stopAfterCurrentButton()->isVisible()) << c.name;
        EXPECT_EQ(access().stopAfterCurrentButton()->isEnabled(), !c.stop) << c.name;
    }
    // Clears the flag queueRunning set, so no running queue is left behind.
    access().cloudQueueActive() = false;
}

} // namespace
} // namespace kestrun::test
