// Every screen as a person sees it, in both themes, at the usual size and at
// the window's smallest: no text is cut by its widget and no two widgets
// cover each other. A catalogue with a very long name is on the dashboard
// throughout.

#include "account/apple_account_view.h"
#include "catalog/tv_catalog.h"
#include "install/install_view.h"
#include "tests/app/apple_account_view_test_access.h"
#include "tests/app/fake_go_ios.h"
#include "tests/app/layout_walker.h"
#include "tests/app/window_fixture.h"
#include "ui/application_style.h"
#include "ui/setup_view.h"
#include "update/update_view.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kestrun::ui {
namespace {

using kestrun::test::WindowTest;

// A name long enough to overflow any caption or cell that does not wrap or elide. It appears as an
// app name, as a store name, in the offloaded list, on the install page and in the install queue.
const char* const kLongName
    = "Госуслуги Авто: штрафы ГИБДД, ОСАГО, техосмотр, парковки и платные дороги по всей стране";

// Builds catalogue rows from name, store name, store id and category. The bundle id is derived
// from the store id, so store id 686449807 gives ru.example.686449807.
std::vector<RecommendedApp> longNameCatalogue()
{
    const auto app = [](const char* name, const char* storeName, qint64 storeId, const char* category) {
        RecommendedApp row;
        row.name = name;
        row.storeName = storeName;
        row.bundleId = "ru.example." + std::to_string(storeId);
        row.storeId = storeId;
        row.category = category;
        return row;
    };
    return {
        app(kLongName, "", 1457856316, ""),
        app("Госуслуги", kLongName, 1436452337, ""),
        app("Telegram", "", 686449807, ""),
        app("VK", "ВКонтакте: музыка, видео, чат", 564177498, ""),
        app("2ГИС", "2ГИС: карты и навигатор", 481627348, ""),
        app("Сбер", "Семейный Онлайн", 6739530834, "bank"),
        app("Альфа-Банк", "Апгрейд", 6756371742, "bank"),
    };
}

// Two offloaded records for the offloaded chip's table, one of them under the long name.
std::vector<DeviceAppRecord> offloadedApps()
{
    return {
        { "ru.example.long", kLongName, "4.12.1", true, 1457856316 },
        { "ph.telegra.Telegraph", "Telegram", "11.2", true, 686449807 },
    };
}

struct Screen {
    // Starts each failure message, before the theme and size.
    const char* name;
    // Puts the window into the state and returns what to walk.
    std::function<QWidget*(MainWindowTestAccess&)> enter;
    // Kept as build/artifacts/layout-<picture>-<theme>.png at 1180 x 760.
    const char* picture = nullptr;
};

// Returns the page so each screen's enter lambda can switch to it and hand it back in one
// expression.
QWidget* showPage(MainWindowTestAccess& access, QWidget* page)
{
    access.pages()->setCurrentWidget(page);
    return page;
}

// Clicks the chip as a person would, so the catalogue switches through its normal path. The whole
// dashboard is returned so everything around the table is walked too.
QWidget* dashboardWith(MainWindowTestAccess& access, QPushButton* chip)
{
    access.pages()->setCurrentWidget(access.dashboard());
    chip->click();
    return access.dashboard();
}

// The trust device id is set before showDevice so the card is drawn with or without the trust
// state; an empty QString clears it. Only the card is returned for walking.
QWidget* deviceCard(MainWindowTestAccess& access, const DeviceInfo& info, const QString& error, bool trust)
{
    access.trustDeviceId() = trust ? QStringLiteral("00008101-000A1B2C3D4E5F60") : QString();
    access.showDevice(info, error);
    access.pages()->setCurrentWidget(access.dashboard());
    return access.deviceCard();
}

// One row for each entry state, with the long name in the installing row and long texts in the
// installed and failed rows.
std::vector<InstallQueueEntry> queueEntries()
{
    return {
        { QStringLiteral("Polycam"), InstallQueueEntry::Installed, QString(),
            QStringLiteral("Скачано под other@example.com: на iPhone нужен вход под ним, иначе приложение вылетит при "
                           "запуске") },
        { QStringLiteral("Messenger"), InstallQueueEntry::Failed,
            QStringLiteral("Скачанный файл «Facebook» не совпал с приложением на устройстве, пропускаю."), QString() },
        { QString::fromUtf8(kLongName), InstallQueueEntry::Installing, QString(), QString() },
        { QStringLiteral("Suno"), InstallQueueEntry::Waiting, QString(), QString() },
    };
}

// All screens run in this order on one window, so state set by one screen can reach the next. For
// example, the signed-in screen turns the code step off again after the code-step and refused
// screens turned it on.
std::vector<Screen> screens()
{
    // Parsed once from the fake go-ios JSON and captured by value in the connected-card lambda.
    const DeviceInfo iphone = parseDeviceInfo(test::goIosInfoJson("00008101-000A1B2C3D4E5F60", "iPhone", "iPhone15,2"));
    return {
        { "setup", [](MainWindowTestAccess& a) { return showPage(a, a.setupView()); } },
        { "setup with a failure",
            [](MainWindowTestAccess& a) {
                a.setupView()->showFailure(
                    QStringLiteral("Не удалось скачать файлы: сервер обновлений не ответил за "
                                   "отведённое время. Проверьте интернет и нажмите «Установить»."));
                return showPage(a, a.setupView());
            },
            "setup-failure" },
        { "Apple Account, signed out",
            [](MainWindowTestAccess& a) {
                AppleAccountReply reply;
                reply.kind = 1;
                reply.message = QStringLiteral("Вход в Apple Account не выполнен.");
                AppleAccountViewTestAccess::showReply(*a.appleAccountView(), reply);
                return showPage(a, a.appleAccountView());
            } },
        { "Apple Account, code step",
            [](MainWindowTestAccess& a) {
                AppleAccountViewTestAccess::showCodeStep(*a.appleAccountView(), true);
                return showPage(a, a.appleAccountView());
            } },
        { "Apple Account, refused",
            [](MainWindowTestAccess& a) {
                AppleAccountViewTestAccess::showCodeStep(*a.appleAccountView(), false);
                AppleAccountViewTestAccess::showStatus(*a.appleAccountView(), QStringLiteral("%warning%"),
                    QStringLiteral("Apple не приняла пароль. Проверьте адрес и пароль Apple Account и попробуйте ещё "
                                   "раз: после пяти ошибок Apple заблокирует вход на сутки."));
                return showPage(a, a.appleAccountView());
            },
            "apple-account-refused" },
        { "Apple Account, signed in",
            [](MainWindowTestAccess& a) {
                AppleAccountViewTestAccess::showCodeStep(*a.appleAccountView(), false);
                AppleAccountReply reply;
                reply.kind = 0;
                reply.email = QStringLiteral("konstantin.konstantinopolsky@example.com");
                reply.name = QStringLiteral("Константин Константинопольский");
                reply.message = QStringLiteral("Сеанс Apple Account найден в ipatool.");
                AppleAccountViewTestAccess::showReply(*a.appleAccountView(), reply);
                return showPage(a, a.appleAccountView());
            },
            "apple-account-signed-in" },
        { "dashboard, recommended", [](MainWindowTestAccess& a) { return dashboardWith(a, a.recommendedChip()); },
            "long-names" },
        { "dashboard, banks", [](MainWindowTestAccess& a) { return dashboardWith(a, a.banksChip()); } },
        { "dashboard, installed", [](MainWindowTestAccess& a) { return dashboardWith(a, a.installedChip()); } },
        { "dashboard, offloaded",
            [](MainWindowTestAccess& a) {
                // The offloaded list is filled before the chip is clicked, so the shown table lays
                // out the long-named rows.
                a.showCloudApps(offloadedApps(), QString(), 2, QString());
                return dashboardWith(a, a.offloadedChip());
            },
            "long-names-offloaded" },
        { "dashboard, catalogue unreachable",
            [](MainWindowTestAccess& a) {
                a.showRecommendedFailure(QStringLiteral("Нет связи с сервером каталога (код 12152)."));
                return dashboardWith(a, a.recommendedChip());
            },
            "catalogue-error" },
        { "device card, not connected",
            [](MainWindowTestAccess& a) {
                return deviceCard(a, DeviceInfo(), QStringLiteral("iPhone или iPad не подключён."), false);
            } },
        { "device card, trust needed",
            [](MainWindowTestAccess& a) {
                return deviceCard(
                    a, DeviceInfo(), QStringLiteral("Телефон не доверяет компьютеру. Подробности."), true);
            } },
        { "device card, connected",
            [iphone](MainWindowTestAccess& a) { return deviceCard(a, iphone, QString(), false); } },
        { "install page",
            [](MainWindowTestAccess& a) {
                InstallView* view = a.installView();
                // The queue is emptied first, so this screen shows only the running install of the
                // long name in its download stage.
                view->showQueue({}, false, false);
                view->beginInstall(QString::fromUtf8(kLongName), 6739530834);
                view->showStage(InstallStage::Download, QString());
                return showPage(a, view);
            } },
        { "install page, failed",
            [](MainWindowTestAccess& a) {
                a.installView()->finish(false, false,
                    QStringLiteral("ipatool не смог скачать приложение (код 3). Проверьте Apple Account и доступ к "
                                   "приложению.\n\nСейчас выполнен вход: buyer@example.com"));
                return showPage(a, a.installView());
            },
            "install-failed" },
        { "install page with a queue",
            [](MainWindowTestAccess& a) {
                InstallView* view = a.installView();
                showPage(a, view);
                view->beginInstall(QString::fromUtf8(kLongName), 6739530834);
                // The queue as it moves on: each step redraws it on the shown page.
                std::vector<InstallQueueEntry> entries = queueEntries();
                // Entry 2, the long-named one, starts as waiting and turns to installing in the
                // second showQueue, so a row of the shown page is redrawn in place.
                entries[2].state = InstallQueueEntry::Waiting;
                view->showQueue(entries, false, false);
                // The first queue is laid out before the stage change and the second queue replace
                // it.
                QCoreApplication::processEvents();
                view->showStage(InstallStage::Install, QString());
                view->showQueue(queueEntries(), false, false);
                return view;
            },
            "install-queue" },
        { "update page", [](MainWindowTestAccess& a) { return showPage(a, a.updateView()); } },
    };
}

class LayoutWalkTest : public WindowTest {
protected:
    // Runs before each test body, so the tools are present before makeWindow builds the window.
    LayoutWalkTest() { installRequiredTools(); }

    // Wrapped texts in a scrolled column settle over several layout passes,
    // each posted by the one before, as they do between two frames. How many
    // varies: under Wine on a busy machine ten now and then left the side
    // column's texts one pass short of their heights. Passes go on until
    // three in a row move no widget.
    static void settle()
    {
        // Snapshots every widget's geometry by pointer, so two snapshots compare equal only if no
        // widget moved or resized.
        const auto geometries = [] {
            std::map<const QWidget*, QRect> all;
            for (const QWidget* widget : QApplication::allWidgets())
                all[widget] = widget->geometry();
            return all;
        };
        std::map<const QWidget*, QRect> last = geometries();
        // At least 10 passes always run. After that the loop stops once 3 passes in a row are
        // still, or at 200 passes in any case. If geometries stop changing at pass 4, still
        // reaches 3 at pass 7, but passes still run until 10.
        for (int pass = 0, still = 0; pass < 10 || (still < 3 && pass < 200); ++pass) {
            QCoreApplication::processEvents();
            // Delivers the events posted during the previous processing, so each pass also handles
            // the layout work the pass before queued.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            std::map<const QWidget*, QRect> now = geometries();
            // Any moved widget resets the count of still passes to 0.
            still = now == last ? still + 1 : 0;
            last = std::move(now);
        }
    }

    // The faults of one widget, each line naming the screen, theme and size.
    static void expectFits(QWidget* root, const std::string& where)
    {
        // Each fault becomes its own non-fatal failure, so one screen reports all its faults and
        // the walk goes on to the next screen.
        for (const std::string& fault : test::LayoutWalker().walk(root))
            ADD_FAILURE() << where << ": " << fault;
    }

    static void savePicture(QWidget* widget, const QString& name)
    {
        const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
        ASSERT_TRUE(QDir().mkpath(folder));
        // grab renders the widget as it is now laid out, so the saved picture matches what was
        // walked.
        EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name)));
    }
};

TEST_F(LayoutWalkTest, EveryScreenFitsItsTextsInBothThemesAndSizes)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    for (const bool dark : { false, true }) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        applyKestrunStyle(*application, dark);
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Filled as a fetch fills it, into the shown table.
        access.catalogLoaded() = true;
        access.fillCatalogTable(longNameCatalogue());
        // The second size is the window's own minimum, read after the style and window are built,
        // so it follows whatever limit the window sets.
        for (const QSize size : { QSize(1180, 760), window->minimumSize() }) {
            window->resize(size);
            settle();
            // A resize the window does not take stops the test here rather than walking at the
            // wrong size.
            ASSERT_EQ(window->size(), size);
            // The screen list is rebuilt for each size but drives the same window, so state left
            // by the screens at the first size carries into the second.
            for (const Screen& screen : screens()) {
                QWidget* root = screen.enter(access);
                settle();
                const std::string where = std::string(screen.name) + ", " + theme.toStdString() + ", "
                    + std::to_string(size.width()) + "x" + std::to_string(size.height());
                expectFits(root, where);
                // Pictures are kept only at 1180x760 and only for screens that name one.
                if (screen.picture && size == QSize(1180, 760))
                    savePicture(
                        window.get(), QStringLiteral("layout-%1-%2.png").arg(QLatin1String(screen.picture), theme));
            }
        }
    }
    applyKestrunStyle(*application, false);
}

// The dialogs in both themes: the install-by-ID dialog, and the install
// confirmation with its details shown and hidden.
TEST_F(LayoutWalkTest, DialogsFitTheirTexts)
{
    // Clears KESTRUN_PRINT_MESSAGE_BOXES for this scope, so confirmInstall shows a QMessageBox the
    // probe below can find as the active modal widget.
    test::ScopedEnv realBoxes("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    for (const bool dark : { false, true }) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        applyKestrunStyle(*application, dark);
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

        access.openInstallByIdDialog();
        // The dialog's pointer is read after opening it; the test stops if none was made.
        QDialog* dialog = access.installByIdDialog();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        access.installByIdLink()->setText(QStringLiteral("не ссылка"));
        settle();
        expectFits(dialog, "install by ID, " + theme.toStdString());
        // Closing the dialog and settling keeps it from being the active modal widget when the
        // probe looks for the confirmation box.
        dialog->close();
        settle();

        // Counts the walked states of the confirmation box; two are expected, with details hidden
        // and with details shown.
        int walked = 0;
        // confirmInstall blocks inside the box's own event loop, so the box can only be handled
        // from a timer firing in that loop. The probe looks every 20 ms for the active modal box.
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Stopping at once keeps the probe from handling the same box again while this handler
            // runs its own event passes.
            probe.stop();
            for (QAbstractButton* button : box->buttons()) {
                // A QMessageBox with detailed text toggles the details through its action-role
                // button. The first pass walks with details hidden and its click shows them; the
                // second walks them shown and its click hides them again.
                if (box->buttonRole(button) != QMessageBox::ActionRole)
                    continue;
                for (const char* state : { "details hidden", "details shown" }) {
                    settle();
                    expectFits(box, std::string("install confirmation, ") + state + ", " + theme.toStdString());
                    ++walked;
                    // The first picture gets no suffix and the second gets -details, so each theme
                    // saves two files.
                    savePicture(box,
                        QStringLiteral("layout-confirmation%1-%2.png")
                            .arg(walked == 1 ? QString() : QStringLiteral("-details"), theme));
                    button->click();
                    settle();
                }
            }
            // Answering No closes the box, so confirmInstall returns false as checked below.
            box->button(QMessageBox::No)->click();
        });
        probe.start();
        MainWindowTestAccess::InstallConfirmation confirmation;
        // The question and details both carry the long name, so wrapping in the box's texts is
        // walked too.
        confirmation.question = QStringLiteral("Установить %1 на iPhone?").arg(QString::fromUtf8(kLongName));
        confirmation.informative = QStringLiteral("На iPhone в App Store нужен вход под buyer@example.com. Под другим "
                                                  "аккаунтом приложение установится, но не откроется.");
        confirmation.details = QStringLiteral("Приложение %1, Store ID 1457856316, Bundle ID ru.example.long.")
                                   .arg(QString::fromUtf8(kLongName));
        EXPECT_FALSE(access.confirmInstall(confirmation));
        EXPECT_EQ(walked, 2);
    }
    // The light style is restored so later tests do not start in the dark theme.
    applyKestrunStyle(*application, false);
}

} // namespace
} // namespace kestrun::ui
