// What keeps an install from starting: the request's checks in their order,
// the check of a request against the window's present state, and the
// readiness the install controls show.

#include "catalog/tv_catalog.h"
#include "tests/app/apple_account_view_test_access.h"
#include "tests/app/install_road_fixture.h"
#include "tests/support/waits.h"
#include "ui/setup_view.h"

#include <QLineEdit>

namespace kestrun::test {
namespace {

using Access = ui::MainWindowTestAccess;

// The window as a case leaves it: what to set, and what the request does.
struct Refusal {
    const char* what;
    std::function<void(Access&)> arrange;
    std::string box; // "icon\ttitle\ttext"; empty: no box
    std::function<QWidget*(Access&)> page; // the page shown afterwards
};

class InstallRefusalTest : public InstallRoadTest {
protected:
    void showAppleTvCatalogue()
    {
        selectDevice("AppleTV", "AppleTV11,1", "17.4");
        access().appleTvCatalog() = true;
        access().fillCatalogTable(appleTvCatalog());
    }
};

TEST_F(InstallRefusalTest, TheRequestIsCheckedInItsOrder)
{
    const std::string notChecked = "warning\tКаталог не проверен\t";
    const Refusal cases[] = {
        { "the Apple Account page is busy, nobody signed in",
            [](Access& a) {
                ui::AppleAccountViewTestAccess::setBusy(*a.appleAccountView(), true);
                a.signedIn() = false;
            },
            {}, [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "an update is applied, nobody signed in",
            [](Access& a) {
                a.updateApplying() = true;
                a.signedIn() = false;
            },
            {}, [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "nobody signed in, a device refresh runs", // the sign-in comes first
            [](Access& a) {
                a.signedIn() = false;
                a.deviceRefreshRunning() = true;
            },
            {}, [](Access& a) -> QWidget* { return a.appleAccountView(); } },
        { "an install runs, the catalogue is not loaded",
            [](Access& a) {
                a.installRunning() = true;
                a.catalogLoaded() = false;
            },
            {}, [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "a device refresh runs", [](Access& a) { a.deviceRefreshRunning() = true; }, {},
            [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "the catalogue loads, not loaded yet",
            [](Access& a) {
                a.catalogLoading() = true;
                a.catalogLoaded() = false;
            },
            {}, [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "another request is on the road",
            [](Access& a) {
                a.installCheckOrPreparationRunning() = true;
                a.catalogLoaded() = false;
            },
            {}, [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "the catalogue failed to load, the row is gone",
            [](Access& a) {
                a.catalogLoaded() = false;
                a.catalogError() = QStringLiteral("Сервер не ответил.");
                a.shownCatalog().clear();
            },
            notChecked + "Каталог «Кеструна» не загрузился. Нажмите «Обновить».",
            [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "the catalogue is not loaded, no error known", [](Access& a) { a.catalogLoaded() = false; },
            notChecked + "Сначала обновите каталог, чтобы проверить выбранное приложение.",
            [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "the row is gone, the device too",
            [](Access& a) {
                a.shownCatalog().clear();
                a.selectedDeviceIdSlot().clear();
            },
            {}, [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "two rows carry the Store ID, an Apple TV is connected",
            [](Access& a) {
                a.shownCatalog()[1].storeId = kPolycamStoreId;
                a.deviceInfoSlot().deviceClass = "AppleTV";
            },
            "warning\tКаталог неоднозначен\tВыбранное приложение не прошло повторную проверку Store ID и Bundle ID. "
            "Установка заблокирована до исправления каталога.",
            [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "an Apple TV under the iPhone catalogue", [](Access& a) { a.deviceInfoSlot().deviceClass = "AppleTV"; },
            "warning\tКаталог не совпадает с устройством\tКаталог на экране не для подключённого устройства. Нажмите "
            "«Обновить» и выберите приложение заново.",
            [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "the Apple TV catalogue with no device", // no device counts as an iPhone
            [this](Access& a) {
                showAppleTvCatalogue();
                a.selectedDeviceIdSlot().clear();
            },
            "warning\tКаталог не совпадает с устройством\t", [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "go-ios is missing", [](Access& a) { a.goIosPathSlot().clear(); },
            "warning\tУстановка недоступна\tНе найден go-ios: без него поставить приложение на iPhone нельзя.",
            [](Access& a) -> QWidget* { return a.dashboard(); } },
        { "the inspector is missing", [](Access& a) { a.inspectorPathSlot().clear(); }, {},
            [](Access& a) -> QWidget* { return a.setupView(); } },
    };
    for (const Refusal& c : cases) {
        // An Apple Account page that opened checks its session first.
        ui::AppleAccountViewTestAccess::setBusy(*access().appleAccountView(), false);
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !access().appleAccountView()->isBusy(); }, kestrun::test::kWorkWaitMs));
        resetToReady();
        c.arrange(access());
        const bool busyBefore = access().installCheckOrPreparationRunning();
        testing::internal::CaptureStderr();
        access().startResolvedInstall(0, "");
        const RoadBoxes boxes = parseBoxes(testing::internal::GetCapturedStderr());
        if (c.box.empty()) {
            EXPECT_EQ(boxes.count(), 0u) << c.what << testing::PrintToString(boxes);
        } else {
            ASSERT_EQ(boxes.count(), 1u) << c.what;
            EXPECT_EQ(boxes.lines[0].rfind(c.box, 0), 0u) << c.what << testing::PrintToString(boxes);
        }
        EXPECT_EQ(access().pages()->currentWidget(), c.page(access())) << c.what;
        EXPECT_EQ(access().installCheckOrPreparationRunning(), busyBefore) << c.what << ": no preflight";
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return !access().appleAccountView()->isBusy(); }, kestrun::test::kWorkWaitMs));
    resetToReady();

    // The Apple Account page opened for a sign-in returns by itself.
    access().signedIn() = false;
    access().startResolvedInstall(0, "");
    EXPECT_FALSE(access().appleAccountOpenedByUser());
    // The tools setup page explains the missing inspector.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !access().appleAccountView()->isBusy(); }, kestrun::test::kWorkWaitMs));
    resetToReady();
    access().inspectorPathSlot().clear();
    access().startResolvedInstall(0, "");
    bool explained = false;
    for (QLabel* label : access().setupView()->findChildren<QLabel*>())
        explained |= label->text()
            == QStringLiteral("В комплекте отсутствует проверка IPA. Распакуйте полный архив новой версии «Кеструн».");
    EXPECT_TRUE(explained);
}

TEST_F(InstallRefusalTest, AnAppleTvInstallNeedsAPlanThatFitsTheDevice)
{
    showAppleTvCatalogue();
    // Every built-in row names its build; a tvOS this old fits none.
    access().deviceInfoSlot().osVersion = "9.0";
    testing::internal::CaptureStderr();
    access().startResolvedInstall(0, "");
    const RoadBoxes boxes = parseBoxes(testing::internal::GetCapturedStderr());
    ASSERT_EQ(boxes.count(), 1u);
    const AppleTvInstallPlan plan = planAppleTvInstall(access().shownCatalog()[0], "", "9.0");
    ASSERT_FALSE(plan.error.empty());
    EXPECT_EQ(boxes.text("Установка на Apple TV"), plan.error);
    EXPECT_FALSE(access().installCheckOrPreparationRunning());
}

TEST_F(InstallRefusalTest, ARequestHoldsOnlyWhileTheWindowStillAgrees)
{
    const auto request = requestFor(0);
    ASSERT_TRUE(access().installPreflightContextMatches(*request));
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        { "the catalogue reloaded", [this] { ++access().catalogGeneration(); } },
        { "the catalogue is loading", [this] { access().catalogLoading() = true; } },
        { "the catalogue switched", [this] { showAppleTvCatalogue(); } },
        { "another device", [this] { access().selectedDeviceIdSlot() = "00008030-001A2B3C4D5E6F70"; } },
        { "an Apple TV took its place", [this] { access().deviceInfoSlot().deviceClass = "AppleTV"; } },
        { "ipatool moved", [this] { access().ipatoolPathSlot() += "-old"; } },
        { "signed out", [this] { access().signedIn() = false; } },
        { "the Apple Account page is busy",
            [this] { ui::AppleAccountViewTestAccess::setBusy(*access().appleAccountView(), true); } },
        { "a device refresh started", [this] { access().deviceRefreshRunning() = true; } },
        { "the row's bundle identifier changed", [this] { access().shownCatalog()[0].bundleId = "ai.polycam.other"; } },
        { "the row is gone", [this] { access().shownCatalog().resize(0); } },
    };
    const std::string ipatool = access().ipatoolPath();
    for (const Change& change : changes) {
        resetToReady();
        access().ipatoolPathSlot() = ipatool;
        change.apply();
        EXPECT_FALSE(access().installPreflightContextMatches(*request)) << change.what;
    }
    resetToReady();
    access().ipatoolPathSlot() = ipatool;
    EXPECT_TRUE(access().installPreflightContextMatches(*request));

    // After preparation: the IPA must still be there and still this app,
    // also when it came from another App Store entry of the row.
    const auto preparedAs = [&](qint64 storeId, const std::string& bundleId, bool released) {
        auto next = std::make_shared<InstallPreflightContext>(*request);
        auto storage = released ? nullptr : std::make_shared<ui::PreparedIpaStorage>();
        next->prepared = std::make_shared<ui::PreparedIpa>(
            storage, QStringLiteral("app.ipa"), storeId, QString::fromStdString(bundleId), QString(), 0, QString());
        next->app.storeId = storeId;
        next->app.bundleId = bundleId;
        return next;
    };
    EXPECT_TRUE(access().installPreflightContextMatches(*preparedAs(kPolycamStoreId, kPolycam, false)));
    EXPECT_FALSE(access().installPreflightContextMatches(*preparedAs(kPolycamStoreId, kPolycam, true))) << "released";
    EXPECT_FALSE(access().installPreflightContextMatches(*preparedAs(999999999, "ai.polycam.pro", false)))
        << "not one of the row's entries";
    access().shownCatalog()[0].variants = { { 999999999, "Polycam Pro", "ai.polycam.pro" } };
    EXPECT_TRUE(access().installPreflightContextMatches(*preparedAs(999999999, "ai.polycam.pro", false)))
        << "another App Store entry of the row";
    auto mismatched = preparedAs(kPolycamStoreId, kPolycam, false);
    mismatched->app.bundleId = "ai.polycam.other";
    EXPECT_FALSE(access().installPreflightContextMatches(*mismatched)) << "the IPA is another app";
}

TEST_F(InstallRefusalTest, ChangesDuringThePreflightStopTheRequest)
{
    m_tools.setScenario("[ios apps]\nsleep 400\nout []\\n\n");
    testing::internal::CaptureStderr();
    pressInstall(0);
    ASSERT_TRUE(access().installCheckOrPreparationRunning());
    EXPECT_FALSE(access().installSelectedButton()->isEnabled());
    EXPECT_EQ(access().installSelectedButton()->toolTip(),
        QStringLiteral("Установка ещё проверяется или ждёт подтверждения."));
    EXPECT_EQ(access().statusLine()->text(), QStringLiteral("Проверяю iPhone перед установкой…"));
    EXPECT_EQ(status(), QStringLiteral("«Polycam»: смотрю, нет ли его уже на iPhone…"));
    EXPECT_EQ(access().manualInstallStatus()->styleSheet(), ui::mutedTextStyle());
    access().signedIn() = false;
    ASSERT_TRUE(QTest::qWaitFor([this] { return roadIdle(); }, kestrun::test::kWorkWaitMs));
    QTest::qWait(30);
    const RoadBoxes boxes = parseBoxes(testing::internal::GetCapturedStderr());
    EXPECT_EQ(boxes.text("Данные изменились"),
        "Пока шла проверка, изменились каталог, iPhone или утилиты. Повторите установку, чтобы не использовать "
        "устаревшие данные.");
    EXPECT_EQ(access().preparationSession(), nullptr);
    EXPECT_TRUE(callsOf("ipatool").empty() || callsOf("ipatool").back().arguments.at(0) != "download");
}

TEST_F(InstallRefusalTest, TheInstallButtonSaysWhatHoldsItBack)
{
    struct Case {
        const char* what;
        std::function<void(Access&)> arrange;
        QString tip;
        bool enabled;
    };
    const QString connect = QStringLiteral("Сначала подключите iPhone кабелем.");
    const Case cases[] = {
        { "ready", [](Access&) {}, QString(), true },
        { "no device yet", [](Access& a) { a.selectedDeviceIdSlot().clear(); }, connect, false },
        { "a device waits for trust",
            [](Access& a) {
                a.selectedDeviceIdSlot().clear();
                a.trustDeviceId() = QStringLiteral("00008101-000A1B2C3D4E5F60");
            },
            QStringLiteral("Сначала подтвердите на iPhone доверие к этому компьютеру."), false },
        { "an Apple TV waits for pairing",
            [](Access& a) {
                a.selectedDeviceIdSlot().clear();
                a.appleTvFlag() = true;
                a.trustDeviceId() = QStringLiteral("00008110-000A1B2C3D4E5F60");
            },
            QStringLiteral("Сначала сопрягите Apple TV с компьютером: кнопка «Сопрячь с компьютером» в карточке "
                           "устройства."),
            false },
        { "an Apple TV not ready",
            [](Access& a) {
                a.selectedDeviceIdSlot().clear();
                a.appleTvFlag() = true;
            },
            QStringLiteral("Apple TV ещё не готова к установке: переподключите кабель USB-C и нажмите «Обновить»."),
            false },
        { "the road is busy while the catalogue loads", // the order of the reasons decides
            [](Access& a) {
                a.installCheckOrPreparationRunning() = true;
                a.catalogLoading() = true;
            },
            QStringLiteral("Установка ещё проверяется или ждёт подтверждения."), false },
        { "the Apple Account page is busy",
            [](Access& a) { ui::AppleAccountViewTestAccess::setBusy(*a.appleAccountView(), true); },
            QStringLiteral("Дождитесь завершения операции Apple Account."), false },
        { "nobody signed in", [](Access& a) { a.signedIn() = false; },
            QStringLiteral("Сначала войдите в Apple Account: кнопка находится вверху окна."), false },
        { "the catalogue loads", [](Access& a) { a.catalogLoading() = true; },
            QStringLiteral("Дождитесь загрузки каталога."), false },
        { "the catalogue failed", [](Access& a) { a.catalogLoaded() = false; },
            QStringLiteral("Каталог не загружен. Нажмите «Обновить»."), false },
        { "go-ios is missing", [](Access& a) { a.goIosPathSlot().clear(); },
            QStringLiteral("Сначала настройте ipatool и go-ios."), false },
        { "an install runs, nothing to say", [](Access& a) { a.installRunning() = true; }, QString(), false },
        { "the Apple TV catalogue needs no server catalogue",
            [this](Access& a) {
                showAppleTvCatalogue();
                a.catalogLoaded() = false;
                a.catalogLoading() = true;
            },
            QString(), true },
        { "two rows carry the Store ID", [](Access& a) { a.shownCatalog()[1].storeId = kPolycamStoreId; },
            QStringLiteral("Запись каталога неоднозначна или содержит некорректные идентификаторы."), false },
    };
    for (const Case& c : cases) {
        resetToReady();
        access().trustDeviceId().clear();
        access().appleTvFlag() = false;
        c.arrange(access());
        access().catalogTable()->setCurrentCell(0, 0);
        access().updateInstallAvailability();
        EXPECT_EQ(access().installSelectedButton()->isEnabled(), c.enabled) << c.what;
        EXPECT_EQ(access().installSelectedButton()->toolTip(), c.tip) << c.what;
    }

    // A row without a Bundle ID explains itself once nothing else blocks.
    resetToReady();
    selectDevice("iPad", "iPad13,4", "17.4");
    access().shownCatalog()[0].bundleId.clear();
    access().shownCatalog()[0].storeId = 0; // never resolves
    access().catalogTable()->setCurrentCell(0, 0);
    access().updateInstallAvailability();
    EXPECT_EQ(access().installSelectedButton()->toolTip(),
        QStringLiteral("В каталоге нет Bundle ID. Пока нельзя проверить, что на iPad установлено именно это "
                       "приложение."));
}

TEST_F(InstallRefusalTest, TheDialogFollowsTheRoad)
{
    resetToReady();
    openDialog();
    type(QStringLiteral("1634422317"));
    EXPECT_TRUE(access().installByIdInstall()->isEnabled());
    EXPECT_TRUE(access().installByIdInstall()->toolTip().isEmpty());

    access().signedIn() = false;
    access().updateInstallAvailability();
    EXPECT_FALSE(access().installByIdInstall()->isEnabled());
    EXPECT_EQ(access().installByIdInstall()->toolTip(),
        QStringLiteral("Сначала войдите в Apple Account: кнопка находится вверху окна."));

    // The fields close while the road is busy and while the catalogue loads,
    // except for the Apple TV catalogue.
    resetToReady();
    access().installCheckOrPreparationRunning() = true;
    access().updateInstallAvailability();
    EXPECT_FALSE(access().installByIdLink()->isEnabled());
    EXPECT_FALSE(access().installByIdVersion()->isEnabled());
    access().installCheckOrPreparationRunning() = false;
    access().catalogLoading() = true;
    access().updateInstallAvailability();
    EXPECT_FALSE(access().installByIdLink()->isEnabled());
    access().appleTvCatalog() = true;
    access().updateInstallAvailability();
    EXPECT_TRUE(access().installByIdLink()->isEnabled());
    access().appleTvCatalog() = false;
    access().catalogLoading() = false;

    // The dialog's status line mirrors the dashboard's from its next text on.
    access().manualInstallStatus()->setStyleSheet(ui::mutedTextStyle());
    access().setManualInstallStatusText(QStringLiteral("Установка не начата."));
    EXPECT_EQ(access().installByIdStatus()->text(), QStringLiteral("Установка не начата."));
    EXPECT_EQ(access().installByIdStatus()->styleSheet(), ui::mutedTextStyle());
    EXPECT_FALSE(access().installByIdStatus()->isHidden());
    access().setManualInstallStatusText(QString());
    EXPECT_TRUE(access().installByIdStatus()->isHidden());
    EXPECT_TRUE(access().manualInstallStatus()->isHidden());
}

TEST_F(InstallRefusalTest, TheReminderNamesTheSignedInAppleId)
{
    EXPECT_EQ(access().appleAccountReminder(DevicePlatform::AppleTv),
        QStringLiteral("Важно: на этой Apple TV в App Store должен быть вход под тем же Apple ID, что и в «Кеструне»: "
                       "buyer@example.com (Настройки, Пользователи и учётные записи). Под другим аккаунтом приложение "
                       "не откроется."));
    // An iPad hears the iPhone's sentence.
    selectDevice("iPad", "iPad13,4", "17.4");
    EXPECT_TRUE(access()
                    .appleAccountReminder(DevicePlatform::IPhoneOrIPad)
                    .startsWith(QStringLiteral("Важно: на этом iPhone в App Store")));
    access().account().clear();
    EXPECT_EQ(access().appleAccountReminder(DevicePlatform::IPhoneOrIPad), QString());
}

} // namespace
} // namespace kestrun::test
