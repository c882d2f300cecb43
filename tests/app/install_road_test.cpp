// The install road in the window, end to end: the device is asked whether
// the app is there, the fake ipatool downloads an IPA built here, the real
// inspector checks it, the confirmation is answered, the worker installs
// with the fake go-ios and the device's own listing confirms it.

#include "account/ipatool_advice.h"
#include "install/install_cancellation.h"
#include "tests/app/install_road_fixture.h"
#include "tests/app/message_box_probe.h"
#include "tests/support/waits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <deque>

namespace kestrun::test {
namespace {

const std::string kMaps = goIosApp("com.apple.Maps", "Карты", "3.0", "300");
const std::string kPolycamInstalled = goIosApp(kPolycam, "Polycam", "1.6", "160");
const std::string kConfirmTitle = "Установить Polycam на iPhone?";
const QString kReminder = QStringLiteral("Важно: на этом iPhone в App Store должен быть вход под тем же Apple ID, что "
                                         "и в «Кеструне»: buyer@example.com. Под другим аккаунтом приложение не "
                                         "откроется.");

// Road: three device reads list only Maps, the install runs, and later reads also list Polycam.
// The question box is answered "Установить" through the fixture's environment, so this one run
// shows the whole road ending in success.
TEST_F(InstallRoadTest, InstallsThePickedAppEndToEnd)
{
    m_tools.setScenario(downloads() + deviceInstalls({ kMaps }, { kMaps, kPolycamInstalled }));
    // Taken before the road so the check further down can see the counter rise while the install
    // finishes.
    const std::uint64_t listingsBefore = access().installedAppsGeneration();

    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });

    // Asserted rather than expected: the lookups below search this set, and with no box or several
    // boxes their failures would point to the wrong cause.
    ASSERT_EQ(boxes.count(), 1u) << testing::PrintToString(boxes);
    EXPECT_TRUE(boxes.has("question", kConfirmTitle)) << "asked once, by name";
    // text() returns everything after "title\t", so this checks that the box's main text repeats
    // its title word for word.
    EXPECT_EQ(boxes.text(kConfirmTitle), kConfirmTitle);

    // Downloaded once, under the keychain pass phrase, checked by the
    // inspector, asked of the device before and after.
    const std::vector<FakeCall> downloadsRun = callsOf("ipatool");
    ASSERT_FALSE(downloadsRun.empty());
    // Only the last logged ipatool call is inspected. The download has to be that call, whatever
    // other ipatool calls came before it.
    const std::vector<std::string>& arguments = downloadsRun.back().arguments;
    EXPECT_EQ(arguments.at(0), "download");
    // The store ID and the keychain pass phrase are looked for anywhere in the argument list, so
    // their positions are not pinned here. The fallback test below reads the ID from index 2.
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), std::to_string(kPolycamStoreId)), arguments.end());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "pass-phrase-42"), arguments.end());
    EXPECT_EQ(goIosCalls("install").size(), 1u);
    // Four reads: the three that deviceInstalls lists without Polycam (two preflights and the
    // worker's snapshot), plus the single read after the install that finds it.
    EXPECT_EQ(goIosCalls("apps").size(), 4u) << "two preflights, the worker's snapshot, one confirming read";

    EXPECT_EQ(access().pages()->currentWidget(), access().installView());
    EXPECT_TRUE(installPageShows(QStringLiteral("Готово")));
    EXPECT_TRUE(installPageShows(QStringLiteral("Приложение установлено на iPhone.")));
    EXPECT_TRUE(installPageShows(kReminder)) << "the Apple ID reminder follows the worker's message";
    // The onboarding flag is written only on this successful road. The cancelled-install test
    // checks that it stays unset.
    EXPECT_TRUE(QSettings(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"))
                    .value(QStringLiteral("onboarding/firstInstallDone"))
                    .toBool());
    EXPECT_GT(access().installedAppsGeneration(), listingsBefore) << "a listing under way went stale";
    EXPECT_TRUE(access().statusLine()->text().isEmpty());
    EXPECT_EQ(status(), QString()) << "the check's line ended with the check";
    // preparationFolders() looks in the fixture's temporary folder for names starting
    // "Kestrun-prepare-". An empty result means the folder was removed once the install used the
    // IPA.
    EXPECT_TRUE(preparationFolders().empty()) << "the prepared IPA went with the install";
    EXPECT_EQ(access().installCancellation(), nullptr);

    // The install page after the road, kept for a look.
    const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
    // The artifacts folder is created first, because saving the grab does not create missing
    // folders.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(m_window->grab().save(QDir(folder).filePath(QStringLiteral("install-road-success.png"))));

    // Back on the dashboard the next install may start.
    emit access().installView()->doneRequested();
    // doneRequested is emitted directly, the same signal the page's own button would send, and the
    // window must answer it by switching back to the dashboard.
    EXPECT_EQ(access().pages()->currentWidget(), access().dashboard());
}

// Road ends at the preflight. The listing already holds the app, so the download is skipped and
// only an information box appears.
TEST_F(InstallRoadTest, AnAppAlreadyOnTheDeviceIsNotDownloaded)
{
    // The device card and the readiness card as the user would see them.
    DeviceInfo device = access().deviceInfo();
    device.name = "Анин iPhone";
    // The renamed device is shown and the readiness card refreshed before the road, so the saved
    // screenshot has these cards as a user would see them.
    access().showDevice(device, QString());
    access().updatePreparation();
    // Found under its bundle identifier in other letters.
    m_tools.setScenario(goIosAppsSection("ios apps", { goIosApp("AI.POLYCAM.POLYCAM", "Polycam", "1.6", "160") }));
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    const QString already = QStringLiteral("«Polycam» уже установлено на iPhone (версия 1.6). Ставить его заново не "
                                           "нужно.");
    EXPECT_EQ(boxes.text("Уже установлено"), already.toStdString()) << testing::PrintToString(boxes);
    EXPECT_EQ(boxes.count(), 1u);
    // ipatool may have been called for something other than a download. What counts is that its
    // last call, if any, was not "download".
    EXPECT_TRUE(callsOf("ipatool").empty() || callsOf("ipatool").back().arguments.at(0) != "download");
    EXPECT_EQ(status(), already);
    // The app lists read after the box say so on the status line until they come.
    EXPECT_TRUE(QTest::qWaitFor([this] { return access().backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
    EXPECT_TRUE(access().statusLine()->text().isEmpty()) << "the check is over";
    // The install status label takes the accent colour for this outcome. The declined-confirmation
    // test expects the muted style instead.
    EXPECT_EQ(access().manualInstallStatus()->styleSheet(),
        ui::styled(QStringLiteral("color:%accent%;background:transparent;")));
    EXPECT_EQ(access().pages()->currentWidget(), access().dashboard());

    // The dashboard with the outcome on its install status line, kept for a look.
    const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(m_window->grab().save(QDir(folder).filePath(QStringLiteral("dashboard-install-status.png"))));

    // An offloaded copy is no install: the road goes on to the download.
    m_tools.setScenario(goIosAppsSection("ios apps", { goIosApp(kPolycam, "Polycam", "1.6", "160", true) })
        + "[ipatool download]\nout {\"error\":\"стоп для теста\"}\\n\nexit 1\n");
    const RoadBoxes offloaded = runRoad([this] { pressInstall(0); });
    EXPECT_TRUE(offloaded.has("warning", "Не удалось подготовить приложение")) << testing::PrintToString(offloaded);
    EXPECT_FALSE(offloaded.has("warning", "Уже установлено"));
}

// Calls finishInstallPreflight directly with a made-up device record, so each wording case is
// checked without running go-ios.
TEST_F(InstallRoadTest, AlreadyInstalledNamesTheDeviceAndTheNameItGoesBy)
{
    struct Case {
        const char* what;
        std::vector<AppVariant> variants;
        DeviceAppRecord found;
        bool iPad;
        QString text;
    };
    // A second catalogue entry with its own store ID and bundle ID. A listing found under that
    // bundle ID counts as the same app.
    const AppVariant variant { 6446900000, "Polycam Pro", "ai.polycam.pro" };
    // Each case gives the expected box text. A version in the record adds "(версия …)", and an
    // iPad device changes the device word. A variant listed under a different name gets "под
    // именем …". A name that differs only in letter case is used as listed. An empty listed name
    // falls back to the catalogue name.
    const Case cases[] = {
        { "plain", {}, { kPolycam, "Polycam", "1.6", false, 0 }, false,
            QStringLiteral("«Polycam» уже установлено на iPhone (версия 1.6). Ставить его заново не нужно.") },
        { "on an iPad, without a version", {}, { kPolycam, "Polycam", "", false, 0 }, true,
            QStringLiteral("«Polycam» уже установлено на iPad. Ставить его заново не нужно.") },
        { "under a variant's other name", { variant }, { "ai.polycam.pro", "Polycam Pro", "2.0", false, 0 }, false,
            QStringLiteral("«Polycam» уже установлено на iPhone под именем «Polycam Pro» (версия 2.0). Вторую копию "
                           "ставить не нужно.") },
        { "a variant of the same name", { variant }, { "ai.polycam.pro", "POLYCAM", "2.0", false, 0 }, false,
            QStringLiteral("«POLYCAM» уже установлено на iPhone (версия 2.0). Ставить его заново не нужно.") },
        { "no name in the listing", { variant }, { "ai.polycam.pro", "", "2.0", false, 0 }, false,
            QStringLiteral("«Polycam» уже установлено на iPhone (версия 2.0). Ставить его заново не нужно.") },
    };
    for (const Case& c : cases) {
        // The device class and product type chosen here decide which device word the text uses.
        selectDevice(c.iPad ? "iPad" : "iPhone", c.iPad ? "iPad13,4" : "iPhone15,2", "17.4");
        // Set on the shown catalogue row before requestFor copies the row, so the request carries
        // this case's variants.
        access().shownCatalog()[0].variants = c.variants;
        const auto request = requestFor(0);
        // The busy flag is raised by hand, as a running preflight would leave it. An answer that
        // arrives without it is dropped, as the next test shows.
        access().installCheckOrPreparationRunning() = true;
        const RoadBoxes boxes = runRoad(
            [&] { access().finishInstallPreflight(request, QString(), access().preflightGeneration(), c.found); });
        EXPECT_EQ(boxes.text("Уже установлено"), c.text.toStdString()) << c.what;
    }
}

TEST_F(InstallRoadTest, LateAnswersAreDropped)
{
    const auto request = requestFor(0);
    const DeviceAppRecord found { kPolycam, "Polycam", "1.6", false, 0 };

    // An answer of an older preflight, and one after the road was released.
    access().installCheckOrPreparationRunning() = true;
    // Generation 7 is current, so an answer tagged 6 is stale. The flag is cleared inside the
    // start function so the road counts as idle afterwards.
    access().preflightGeneration() = 7;
    RoadBoxes boxes = runRoad([&] {
        access().finishInstallPreflight(request, QString(), 6, found);
        access().installCheckOrPreparationRunning() = false;
    });
    EXPECT_EQ(boxes.count(), 0u);
    // Now the generation matches, but the road has already been released, so this answer is
    // dropped as well.
    boxes = runRoad([&] { access().finishInstallPreflight(request, QString(), 7, found); });
    EXPECT_EQ(boxes.count(), 0u);

    // While the window closes an answer only lets go of the road.
    access().installCheckOrPreparationRunning() = true;
    // Even an error answer shows no box while the window is closing. Its only effect is to clear
    // the busy flag.
    access().closing() = true;
    boxes = runRoad([&] { access().finishInstallPreflight(request, QStringLiteral("ошибка"), 7, std::nullopt); });
    access().closing() = false;
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_FALSE(access().installCheckOrPreparationRunning());

    // A real preflight answered while a newer one runs.
    m_tools.setScenario("[ios apps]\nsleep 300\n" + goIosAppsSection("ios apps", { kPolycamInstalled }).substr(11));
    // Stderr is captured by hand because runRoad would wait for an idle road. That never comes
    // here, since the newer request keeps the flag raised.
    testing::internal::CaptureStderr();
    pressInstall(0);
    ASSERT_TRUE(access().installCheckOrPreparationRunning());
    const std::uint64_t started = access().preflightGeneration();
    // Raised while the real preflight is still sleeping, so its answer arrives carrying a
    // generation that is no longer current.
    access().preflightGeneration() = started + 1; // as if another preflight had begun
    EXPECT_TRUE(QTest::qWaitFor([this] { return access().backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
    QTest::qWait(30);
    EXPECT_EQ(parseBoxes(testing::internal::GetCapturedStderr()).count(), 0u) << "the old answer did nothing";
    // The dropped answer must leave the flag alone, since the flag now belongs to the newer
    // request.
    EXPECT_TRUE(access().installCheckOrPreparationRunning()) << "the busy flag is the newer request's";
    EXPECT_EQ(access().preparationSession(), nullptr);
    // Released by hand, because no newer preflight exists to clear it.
    access().installCheckOrPreparationRunning() = false;
}

TEST_F(InstallRoadTest, NoLeavesTheAppUninstalledAndReleasesTheIpa)
{
    // Overrides the fixture's "Установить" answer, so the confirmation box is declined.
    setEnvironmentVariable("KESTRUN_MESSAGE_BOX_ANSWER", "Отмена");
    m_tools.setScenario(downloads() + goIosAppsSection("ios apps", { kMaps }));
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    EXPECT_TRUE(boxes.has("question", kConfirmTitle));
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_TRUE(goIosCalls("install").empty());
    EXPECT_EQ(status(), QStringLiteral("Установка не начата."));
    // The declined outcome uses the muted style, unlike the accent colour of the "already
    // installed" outcome.
    EXPECT_EQ(access().manualInstallStatus()->styleSheet(), ui::mutedTextStyle());
    EXPECT_EQ(access().pages()->currentWidget(), access().dashboard());
    EXPECT_TRUE(access().installSelectedButton()->isEnabled()) << "the road is free again";
    // Waited for rather than checked at once, because the prepared IPA's folder may be removed
    // only after the road is already idle.
    EXPECT_TRUE(QTest::qWaitFor([this] { return preparationFolders().empty(); }, kestrun::test::kWorkWaitMs))
        << "the prepared IPA went with the request";
}

// Each call to the clock returns the next offset: 0 when the first box opens, 60001 when it
// closes, so it is 1 ms over the limit. The second box opens and closes at 60001, so 0 ms pass and
// it is accepted. Once the offsets run out, the clock returns 60001.
TEST_F(InstallRoadTest, AConfirmationLeftOpenTooLongIsAskedAgain)
{
    // Three preflights now: the box stayed open 60001 ms, so the request
    // went through its checks once more.
    m_tools.setScenario(downloads() + deviceInstalls({ kMaps }, { kMaps, kPolycamInstalled }, 4));
    auto times = std::make_shared<std::deque<int>>(std::deque<int> { 0, 60001, 60001, 60001 });
    const auto origin = std::chrono::steady_clock::now();
    access().confirmationClock() = [times, origin] {
        const int ms = times->empty() ? 60001 : times->front();
        if (!times->empty())
            times->pop_front();
        return origin + std::chrono::milliseconds(ms);
    };
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    // Expected in order: the first question, an information box about the stale confirmation, and
    // the repeated question, which is answered.
    ASSERT_EQ(boxes.count(), 3u) << testing::PrintToString(boxes);
    EXPECT_TRUE(boxes.lines[0].rfind("question\t" + kConfirmTitle, 0) == 0);
    EXPECT_TRUE(boxes.lines[1].rfind("information\tПодтверждение устарело\t", 0) == 0);
    EXPECT_TRUE(boxes.lines[2].rfind("question\t" + kConfirmTitle, 0) == 0);
    // Five reads: the four before the install (three preflights and the snapshot) plus the one
    // confirming read.
    EXPECT_EQ(goIosCalls("apps").size(), 5u);
    EXPECT_EQ(callsOf("ipatool").back().arguments.at(0), "download");
    EXPECT_TRUE(installPageShows(QStringLiteral("Готово")));

    // Exactly 60000 ms is still in time.
    access().pages()->setCurrentWidget(access().dashboard());
    *times = { 0, 60000 };
    // deviceInstalls adds the ios calls already logged to the range's end, so the first run's
    // calls do not use up this run's pre-install reads.
    m_tools.setScenario(downloads() + deviceInstalls({ kMaps }, { kMaps, kPolycamInstalled }));
    const RoadBoxes inTime = runRoad([this] { pressInstall(0); });
    EXPECT_EQ(inTime.count(), 1u) << testing::PrintToString(inTime);
}

TEST_F(InstallRoadTest, DataChangedWhileTheBoxWasOpenStopsTheRoad)
{
    m_tools.setScenario(downloads() + goIosAppsSection("ios apps", { kMaps }));
    // The clock is read as the box opens: the sign-in goes away meanwhile.
    access().confirmationClock() = [this] {
        access().signedIn() = false;
        return std::chrono::steady_clock::now();
    };
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    EXPECT_TRUE(boxes.has("question", kConfirmTitle));
    EXPECT_EQ(boxes.text("Данные изменились"),
        "Пока окно подтверждения было открыто, изменились данные установки. Повторите установку.");
    // The change stops the road before the worker, so go-ios is never asked to install.
    EXPECT_TRUE(goIosCalls("install").empty());
}

TEST_F(InstallRoadTest, CancellingThePreparationEndsTheRoadQuietly)
{
    // "hang" keeps the download from ever ending, so the progress dialog stays open until the test
    // cancels it.
    m_tools.setScenario("[ipatool download]\nhang\n" + goIosAppsSection("ios apps", { kMaps }));
    const RoadBoxes boxes = runRoad([this] {
        pressInstall(0);
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return progressDialog() && progressDialog()->isVisible(); }, kestrun::test::kWorkWaitMs));
        EXPECT_EQ(progressDialog()->windowTitle(), QStringLiteral("Подготовка приложения"));
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return progressDialog()->labelText() == QStringLiteral("Скачиваю приложение из App Store…"); },
            kestrun::test::kWorkWaitMs))
            << progressDialog()->labelText().toStdString();
        EXPECT_FALSE(access().installSelectedButton()->isEnabled());
        // The bar: indeterminate until a size is known, then in thousandths,
        // never beyond full.
        QProgressDialog* dialog = progressDialog();
        ui::IpaPreparationSession* preparation = access().preparationSession();
        // A total of 0 gives a maximum of 0, which is QProgressDialog's busy indicator and not a
        // bar.
        emit preparation->transferChanged(5000, 0);
        EXPECT_EQ(dialog->maximum(), 0);
        emit preparation->transferChanged(250, 1000);
        EXPECT_EQ(dialog->maximum(), 1000);
        EXPECT_EQ(dialog->value(), 250);
        // 3000 against a total of 1000 is held at the maximum and not reported past it.
        emit preparation->transferChanged(3000, 1000);
        EXPECT_EQ(dialog->value(), 1000);
        // The dialog's first push button is taken as its cancel button. Its text is checked before
        // it is clicked.
        auto* cancel = progressDialog()->findChild<QPushButton*>();
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
        cancel->click();
    });
    // Cancelling shows no box at all. The outcome appears only on the status line.
    EXPECT_EQ(boxes.count(), 0u) << testing::PrintToString(boxes);
    EXPECT_EQ(status(), QStringLiteral("Подготовка отменена."));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !progressDialog(); }, kestrun::test::kWorkWaitMs)) << "the dialog went";
    // Unlike the fresh sign-in road further down, a cancelled preparation keeps the user signed
    // in.
    EXPECT_TRUE(access().signedIn());
}

// The name comes from the catalogue, the device or the look-up: the dialog
// shows it as the text it is, never as markup.
TEST_F(InstallRoadTest, ThePreparationDialogShowsANameInMarkupAsItsText)
{
    const QString name = QStringLiteral("<b>Poly</b><img src=file:///etc/hosts>");
    // The download hangs so the dialog stays open while its label is read. The dialog is then
    // closed through its canceled signal.
    m_tools.setScenario("[ipatool download]\nhang\n");
    auto request = requestFor(0);
    request->app.name = name.toStdString();
    const RoadBoxes boxes = runRoad([&] {
        access().startIpaPreparation(request, false);
        QProgressDialog* dialog = progressDialog();
        ASSERT_TRUE(dialog && dialog->isVisible());
        const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
        // The dialog has exactly one label, so the PlainText check covers the only place where the
        // name is shown.
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0]->textFormat(), Qt::PlainText);
        // Either text is accepted, because the label may already have moved on to the download
        // step when it is read.
        EXPECT_TRUE(labels[0]->text() == QStringLiteral("Загружаем и проверяем %1.").arg(name)
            || labels[0]->text() == QStringLiteral("Скачиваю приложение из App Store…"))
            << labels[0]->text().toStdString();
        emit dialog->canceled();
    });
    EXPECT_EQ(boxes.count(), 0u) << testing::PrintToString(boxes);
}

TEST_F(InstallRoadTest, CancellingTheInstallBeforeTheTransferStopsIt)
{
    // Cancelled as the install page opens, before the worker's first step.
    // Waiting for the page from the event loop instead raced the worker: the
    // page's spinner can keep one processEvents busy for longer than the
    // worker needs on a loaded machine. Should the worker overlook the
    // request, its snapshot of the device takes a while and the install
    // after it would show.
    const std::size_t earlier = callsOf("ios").size();
    // The ios read numbered three from now, the worker's snapshot after two preflights, sleeps
    // 1500 ms. An install that missed the cancellation would therefore still reach go-ios, and the
    // empty install log below would catch it.
    m_tools.setScenario(downloads() + "[ios apps calls=" + std::to_string(earlier + 3) + "]\nsleep 1500\n"
        + goIosAppsSection("ios apps", { kMaps }));
    bool clicked = false;
    // The window is the connection's context object. The lambda captures locals by reference, so
    // it is disconnected right after the road.
    const QMetaObject::Connection opened
        = QObject::connect(access().pages(), &QStackedWidget::currentChanged, m_window.get(), [&] {
              // Acts once, and only when the switch lands on the install page while the install is
              // marked as running.
              if (clicked || access().pages()->currentWidget() != access().installView() || !access().installRunning())
                  return;
              clicked = true;
              QPushButton* cancel = cancelButton();
              ASSERT_TRUE(cancel && cancel->isEnabled());
              cancel->click();
              EXPECT_EQ(access().installCancellation()->value(), InstallCancellation::CancelRequested);
              EXPECT_FALSE(cancel->isEnabled());
              EXPECT_TRUE(installPageShows(QStringLiteral("Отмена принята")));
          });
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    QObject::disconnect(opened);
    EXPECT_TRUE(clicked) << "the install page opened with the install running";
    EXPECT_EQ(boxes.count(), 1u) << "only the confirmation";
    EXPECT_TRUE(goIosCalls("install").empty());
    EXPECT_TRUE(installPageShows(QStringLiteral("Установка отменена")));
    // Six stages, all marked: the first shows Cancelled and the other five stay Pending.
    EXPECT_EQ(stageStates(),
        (std::vector { StageState::Cancelled, StageState::Pending, StageState::Pending, StageState::Pending,
            StageState::Pending, StageState::Pending }))
        << "the stage it was cancelled at no longer turns";
    EXPECT_FALSE(installPageShows(kReminder));
    EXPECT_FALSE(QSettings(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"))
                     .value(QStringLiteral("onboarding/firstInstallDone"))
                     .toBool());
}

TEST_F(InstallRoadTest, OnceTheTransferBeganCancellingIsRefused)
{
    // The transfer goes on only once the test has tried to cancel it.
    const std::string tried = m_sources.file("cancel-tried");
    // The fake install waits until the "cancel-tried" file exists. The test creates that file only
    // after trying to cancel, so the refusal is checked while the transfer is held.
    m_tools.setScenario(downloads()
        + goIosAppsSection("ios apps calls=1-" + std::to_string(callsOf("ios").size() + 3), { kMaps })
        + "[ios install]\nwaitfor " + tried + "\nout {\"level\":\"info\",\"msg\":\"installed\"}\\n\n"
        + goIosAppsSection("ios apps", { kMaps, kPolycamInstalled }));
    // With a queue marked as running, the refused cancel still sets the queue's stop-after-current
    // flag, which is checked after the road.
    access().cloudQueueActive() = true; // a running queue also stops after this item
    const RoadBoxes boxes = runRoad([this, &tried] {
        pressInstall(0);
        // Locked is the cancellation state once the transfer has begun. From then on a request
        // does not change it.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return access().installCancellation()
                    && access().installCancellation()->value() == InstallCancellation::Locked;
            },
            kestrun::test::kWorkWaitMs));
        access().requestInstallCancellation();
        EXPECT_EQ(access().installCancellation()->value(), InstallCancellation::Locked);
        EXPECT_FALSE(cancelButton()->isEnabled());
        EXPECT_FALSE(installPageShows(QStringLiteral("Отмена принята")));
        // Creating the file releases the waiting fake install, so the road can finish with
        // success.
        writeFileBytes(tried, "");
    });
    // runRoad waits only for the road, so the queue flag is cleared by hand once the road is over.
    access().cloudQueueActive() = false;
    EXPECT_TRUE(access().cloudQueueStopAfterCurrent());
    EXPECT_TRUE(installPageShows(QStringLiteral("Готово"))) << "the install went through";
    EXPECT_EQ(boxes.count(), 1u);
}

// A failed install leaves no stage turning under «Не удалось установить»,
// wherever the worker stopped.
TEST_F(InstallRoadTest, AFailedInstallLeavesNoStageTurning)
{
    using St = StageState;
    // An install that prints an error line and exits 1.
    const std::string failedInstall
        = "[ios install]\nout {\"level\":\"error\",\"msg\":\"ApplicationVerificationFailed\"}\\n\nexit 1\n";
    struct Case {
        const char* what;
        std::function<std::string()> scenario;
        InstallStage ended;
    };
    // Verify case: the device still lacks the app after the install. Install case: go-ios exits 1.
    // Lookup case: the first two reads succeed, and the third, the worker's snapshot, exits 1.
    const Case cases[] = {
        { "the device does not show the app", [&] { return downloads() + deviceInstalls({ kMaps }, { kMaps }); },
            InstallStage::Verify },
        { "go-ios fails to install",
            [&] {
                return downloads()
                    + goIosAppsSection("ios apps calls=1-" + std::to_string(callsOf("ios").size() + 3), { kMaps })
                    + failedInstall;
            },
            InstallStage::Install },
        { "the device's list before the install fails",
            [&] {
                return downloads()
                    + goIosAppsSection("ios apps calls=1-" + std::to_string(callsOf("ios").size() + 2), { kMaps })
                    + "[ios apps]\nexit 1\n";
            },
            InstallStage::Lookup },
    };
    for (const Case& c : cases) {
        // Each case starts from the ready window, because the last case left the install page
        // shown and its flags changed.
        resetToReady();
        // The scenario is built only now, so its call ranges count the ios calls logged by the
        // earlier cases.
        m_tools.setScenario(c.scenario());
        const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
        EXPECT_EQ(boxes.count(), 1u) << c.what << ": only the confirmation" << testing::PrintToString(boxes);
        ASSERT_EQ(access().pages()->currentWidget(), access().installView()) << c.what;
        EXPECT_TRUE(installPageShows(QStringLiteral("Не удалось установить"))) << c.what;
        EXPECT_EQ(access().installView()->currentStage(), c.ended) << c.what;
        // The enum value of the stage where it stopped is used as an index. If that value is 2,
        // the expected list is Done, Done, Failed, Pending, Pending, Pending.
        std::vector<St> expected(6, St::Pending);
        for (std::size_t stage = 0; stage < expected.size(); ++stage) {
            if (stage < std::size_t(c.ended))
                expected[stage] = St::Done;
            else if (stage == std::size_t(c.ended))
                expected[stage] = St::Failed;
        }
        EXPECT_EQ(stageStates(), expected) << c.what;
    }
}

TEST_F(InstallRoadTest, AppleAskingForAFreshSignInSendsTheUserBackToSignIn)
{
    // Answering "Войти" is what sends the user to the sign-in page in the last check.
    setEnvironmentVariable("KESTRUN_MESSAGE_BOX_ANSWER", "Войти");
    m_tools.setScenario(goIosAppsSection("ios apps", { kMaps })
        + "[ipatool download]\nerr {\"error\":\"password token is expired\"}\\n\nexit 1\n");
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    // The box text and the status line must both match the shared advice text exactly.
    const std::string advice = freshAppleSignInAdvice();
    EXPECT_EQ(boxes.text("Нужно заново войти в Apple ID"), advice) << testing::PrintToString(boxes);
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_EQ(status().toStdString(), advice);
    // An expired token signs the user out and clears the account here, before any new sign-in.
    EXPECT_FALSE(access().signedIn());
    EXPECT_TRUE(access().account().isEmpty());
    // The revoke may run in the background, so the test polls the ipatool log for "auth revoke"
    // and does not check it at once.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            for (const FakeCall& call : callsOf("ipatool")) {
                if (call.arguments.size() > 1 && call.arguments[0] == "auth" && call.arguments[1] == "revoke")
                    return true;
            }
            return false;
        },
        kestrun::test::kWorkWaitMs))
        << "the saved session is dropped";
    EXPECT_TRUE(QTest::qWaitFor([this] { return access().pages()->currentWidget() == access().appleAccountView(); },
        kestrun::test::kWorkWaitMs))
        << "«Войти» opens the Apple Account page";
}

TEST_F(InstallRoadTest, OtherPreparationFailuresAreExplained)
{
    // A text about the Apple Account gets the Apple ID signed in now.
    m_tools.setScenario(goIosAppsSection("ios apps", { kMaps })
        + "[ipatool download]\nout {\"success\":true,\"error\":null}\\n{\"error\":\"\"}\\n\nexit 3\n");
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    const QString text
        = QStringLiteral("ipatool не смог скачать приложение (код 3). Проверьте Apple Account и доступ к "
                         "приложению.\n\nСейчас выполнен вход: buyer@example.com");
    EXPECT_EQ(status(), text);
    // The box prints its text on one line: the line ends at the first break.
    EXPECT_EQ(boxes.text("Не удалось подготовить приложение"), text.section(QLatin1Char('\n'), 0, 0).toStdString());
    EXPECT_TRUE(access().signedIn());

    // A request the preparation refuses at once never shows its dialog.
    auto request = requestFor(0);
    // Platform 1 with an empty externalVersionId, so startIpaPreparation refuses the request
    // before it opens a dialog.
    request->platform = 1; // an Apple TV build without its number
    const RoadBoxes refused = runRoad([&] { access().startIpaPreparation(request, true); });
    EXPECT_EQ(refused.count(), 1u);
    EXPECT_TRUE(refused.text("Не удалось подготовить приложение").rfind("Для Apple TV нужен номер tvOS-версии", 0) == 0)
        << testing::PrintToString(refused);
    // A missing dialog counts as not visible.
    EXPECT_EQ(progressDialog() ? progressDialog()->isVisible() : false, false);
    EXPECT_FALSE(access().installCheckOrPreparationRunning());
}

TEST_F(InstallRoadTest, AnUnavailableAppFallsBackToItsOnlyOtherEntry)
{
    const AppVariant variant { 6446900000, "Polycam Pro", "ai.polycam.pro" };
    access().shownCatalog()[0].variants = { variant };
    // The section for the app's own store ID reports that the item is temporarily unavailable. The
    // plain download section fails for any other ID, so the road ends after the one fallback.
    m_tools.setScenario(goIosAppsSection("ios apps", { kMaps }) + "[ipatool download --app-id "
        + std::to_string(kPolycamStoreId)
        + "]\nout {\"error\":\"failed to purchase item: the item is temporarily unavailable\"}\\n\nexit 1\n"
          "[ipatool download]\nout {\"error\":\"стоп для теста\"}\\n\nexit 1\n");
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    std::vector<std::string> tried;
    for (const FakeCall& call : callsOf("ipatool")) {
        if (!call.arguments.empty() && call.arguments[0] == "download")
            tried.push_back(call.arguments.at(2));
    }
    EXPECT_EQ(tried, (std::vector<std::string> { std::to_string(kPolycamStoreId), std::to_string(variant.storeId) }))
        << "the app itself, then its one other entry";
    EXPECT_TRUE(boxes.has("warning", "Не удалось подготовить приложение")) << testing::PrintToString(boxes);
}

TEST_F(InstallRoadTest, TheConfirmationBoxIsAskedInRussian)
{
    // The real box this time: read it as it stands open, then decline.
    setEnvironmentVariable("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    m_tools.setScenario(downloads() + goIosAppsSection("ios apps", { kMaps }));
    struct Seen {
        QString title, text, informative, details, defaultButton, showDetails, hideDetails, installLine;
        QStringList buttons;
    } seen;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        QMessageBox* box = openMessageBox();
        if (!box)
            return;
        probe.stop();
        seen.installLine = status();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informative = box->informativeText();
        seen.details = box->detailedText();
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton* button : box->buttons()) {
            // The ActionRole button is the details toggle. It is clicked, and events are
            // processed, so its text can be read in both states.
            if (box->buttonRole(button) == QMessageBox::ActionRole) {
                seen.showDetails = button->text();
                button->click();
                QCoreApplication::processEvents();
                seen.hideDetails = button->text();
            } else {
                seen.buttons << button->text();
            }
        }
        // Any other box (a failed preparation) is closed too: the checks
        // below then say what went wrong, where a null button would crash.
        if (QAbstractButton* no = box->button(QMessageBox::No))
            no->click();
        else
            box->reject();
    });
    probe.start();
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    EXPECT_EQ(seen.title, QString::fromStdString(kConfirmTitle));
    // Read while the box is open: no check's text may stay on the status line during the question.
    EXPECT_EQ(seen.installLine, QString()) << "no check runs while the box asks";
    EXPECT_EQ(seen.text, QString::fromStdString(kConfirmTitle));
    EXPECT_EQ(seen.informative,
        QStringLiteral("На iPhone в App Store нужен вход под buyer@example.com. Под другим аккаунтом приложение "
                       "установится, но не откроется."));
    EXPECT_EQ(seen.details, QStringLiteral("Приложение Polycam, Store ID 1634422317, Bundle ID ai.polycam.polycam."));
    EXPECT_EQ(seen.defaultButton, QStringLiteral("Отмена"));
    // Sorted, because the order of the buttons depends on the platform's style.
    seen.buttons.sort();
    EXPECT_EQ(seen.buttons, (QStringList { QStringLiteral("Отмена"), QStringLiteral("Установить") }));
    EXPECT_EQ(seen.showDetails, QStringLiteral("Подробнее…"));
    EXPECT_EQ(seen.hideDetails, QStringLiteral("Скрыть подробности"));
    EXPECT_EQ(status(), QStringLiteral("Установка не начата."));
    EXPECT_TRUE(goIosCalls("install").empty());
}

TEST_F(InstallRoadTest, TheConfirmationSaysWhichAppleIdTheDeviceNeeds)
{
    // Builds a prepared IPA whose only varying part is the Apple ID it was downloaded under. The
    // other arguments match the Polycam catalogue row.
    const auto prepared = [](const QString& appleId) {
        return std::make_shared<ui::PreparedIpa>(nullptr, QStringLiteral("app.ipa"), kPolycamStoreId,
            QString::fromStdString(kPolycam), QString(), 0, appleId);
    };
    struct Case {
        const char* what;
        QString ipaAppleId;
        bool iPad;
        QString warning;
    };
    // A different Apple ID gives the long mismatch warning. The same ID in other letters gives the
    // plain reminder, spelled as in the IPA. No ID in the IPA gives no informative text.
    const Case cases[] = {
        { "another Apple ID", QStringLiteral("other@example.com"), false,
            QStringLiteral("Файл скачан под other@example.com, а вход сейчас под buyer@example.com. На iPhone в App "
                           "Store нужен вход под other@example.com, иначе приложение установится и вылетит при "
                           "запуске. Так бывает, если файл взят из сохранённой копии.") },
        { "the same Apple ID in other letters", QStringLiteral("Buyer@Example.com"), true,
            QStringLiteral("На iPad в App Store нужен вход под Buyer@Example.com. Под другим аккаунтом приложение "
                           "установится, но не откроется.") },
        { "no Apple ID in the IPA", QString(), false, QString() },
    };
    for (const Case& c : cases) {
        selectDevice(c.iPad ? "iPad" : "iPhone", c.iPad ? "iPad13,4" : "iPhone15,2", "17.4");
        auto request = requestFor(0);
        request->prepared = prepared(c.ipaAppleId);
        // installConfirmation only builds the texts. No box opens and no answer is needed, so each
        // case needs no road.
        const auto confirmation = ui::MainWindowTestAccess(*m_window).installConfirmation(*request);
        EXPECT_EQ(confirmation.informative, c.warning) << c.what;
        EXPECT_EQ(confirmation.question,
            c.iPad ? QStringLiteral("Установить Polycam на iPad?") : QStringLiteral("Установить Polycam на iPhone?"))
            << c.what;
        EXPECT_EQ(confirmation.details,
            QStringLiteral("Приложение Polycam, Store ID 1634422317, Bundle ID ai.polycam.polycam."))
            << c.what;
    }

    // An Apple TV names its build, and an app the App Store calls otherwise
    // gets its store name.
    selectDevice("AppleTV", "AppleTV11,1", "17.4");
    auto request = requestFor(0);
    request->platform = 1;
    // With an Apple TV build number set, the details add the tvOS build line and the informative
    // text gains the beta paragraph.
    request->externalVersionId = "891719779";
    request->app.storeName = "Polycam 3D Scanner";
    request->prepared = prepared(QStringLiteral("other@example.com"));
    const auto tv = access().installConfirmation(*request);
    EXPECT_EQ(tv.question, QStringLiteral("Установить Polycam на Apple TV?"));
    EXPECT_EQ(tv.informative,
        QStringLiteral(
            "Файл скачан под other@example.com, а вход сейчас под buyer@example.com. На Apple TV в App Store "
            "нужен вход под other@example.com, иначе приложение установится и вылетит при запуске. Так "
            "бывает, если файл взят из сохранённой копии.\n\nApple TV (бета): ставится tvOS-версия "
            "приложения. Приложение должно быть куплено или получено этим Apple ID. Убранное из App Store "
            "скачается, только если уже есть в его покупках."));
    EXPECT_EQ(tv.details,
        QStringLiteral("Приложение Polycam (в App Store: Polycam 3D Scanner), Store ID 1634422317, Bundle ID "
                       "ai.polycam.polycam. Версия для Apple TV: номер 891719779."));
    // An IPA from the account that is signed in gets the Apple TV reminder, which adds where the
    // account is set on the device.
    request->prepared = prepared(kSignedInAppleId);
    EXPECT_TRUE(access().installConfirmation(*request).informative.startsWith(
        QStringLiteral("На Apple TV в App Store нужен вход под buyer@example.com (Настройки, Пользователи и учётные "
                       "записи).")));

    // foreignAppleId returns the IPA's Apple ID only when it differs from the signed-in one
    // ignoring case. It returns an empty string when they match in other letters, when the IPA has
    // none, or when no one is signed in.
    EXPECT_EQ(ui::MainWindowTestAccess::foreignAppleId(QStringLiteral("other@example.com"), kSignedInAppleId),
        QStringLiteral("other@example.com"));
    EXPECT_EQ(
        ui::MainWindowTestAccess::foreignAppleId(QStringLiteral("BUYER@example.com"), kSignedInAppleId), QString());
    EXPECT_EQ(ui::MainWindowTestAccess::foreignAppleId(QString(), kSignedInAppleId), QString());
    EXPECT_EQ(ui::MainWindowTestAccess::foreignAppleId(QStringLiteral("other@example.com"), QString()), QString());
}

} // namespace
} // namespace kestrun::test
