#include "tests/app/window_fixture.h"

#include "account/apple_account_view.h"
#include "install/install_view.h"
#include "platform/settings_store.h"
#include "prepare/downloaded_copies_card.h"
#include "ui/setup_view.h"
#include "update/update_view.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

namespace kestrun::ui {
namespace {

using kestrun::test::WindowTest;

bool showsText(QWidget* page, const QString& text)
{
    const QList<QLabel*> labels = page->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(),
                       [&](const QLabel* label) { return label->isVisibleTo(page) && label->text() == text; });
}

class MainWindowTest : public WindowTest {};

TEST_F(MainWindowTest, FirstPageFollowsTheRequiredTools)
{
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        bool appleAccountFirst;
    };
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
        kestrun::test::ScopedEnv path("PATH", tools.directory());
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        QWidget* expected = c.appleAccountFirst ? static_cast<QWidget*>(access.appleAccountView())
                                                : static_cast<QWidget*>(access.setupView());
        EXPECT_EQ(access.pages()->currentWidget(), expected) << c.name;
        EXPECT_FALSE(access.appleAccountOpenedByUser()) << c.name;
    }
}

TEST_F(MainWindowTest, StartsAtItsSizeWithFivePagesAndTheStartTimers)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Кеструн"));
    EXPECT_EQ(window->size(), QSize(1180, 760));
    EXPECT_EQ(window->minimumSize(), QSize(940, 560));
    ASSERT_EQ(access.pages()->count(), 5);
    EXPECT_EQ(access.pages()->widget(0), access.dashboard());
    EXPECT_EQ(access.pages()->widget(1), access.appleAccountView());
    EXPECT_EQ(access.pages()->widget(2), static_cast<QWidget*>(access.installView()));
    EXPECT_EQ(access.pages()->widget(3), access.setupView());
    EXPECT_EQ(access.pages()->widget(4), access.updateView());
    const QList<QTimer*> timers = window->findChildren<QTimer*>();
    EXPECT_TRUE(std::any_of(timers.begin(), timers.end(),
                            [](const QTimer* timer) { return timer->isActive() && timer->interval() == 3000; }))
        << "the presence poll runs every 3 s";
}

TEST_F(MainWindowTest, ControlsFollowTheStateFlags)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    struct Case {
        const char* name;
        bool install, preparation, refresh, updating;
        bool checkUpdates, appleAccount, refreshAll, appleIdRow, phoneRow;
    };
    const Case cases[] = {
        {"idle", false, false, false, false, true, true, true, true, true},
        {"install", true, false, false, false, false, false, false, false, false},
        {"preparation", false, true, false, false, false, false, false, false, false},
        {"device refresh", false, false, true, false, true, true, false, true, false},
        {"update applying", false, false, false, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        access.installRunning() = c.install;
        access.installCheckOrPreparationRunning() = c.preparation;
        access.deviceRefreshRunning() = c.refresh;
        access.updateApplying() = c.updating;
        access.updatePrimaryControls();
        EXPECT_EQ(access.checkUpdatesAction()->isEnabled(), c.checkUpdates) << c.name;
        EXPECT_EQ(access.appleAccountAction()->isEnabled(), c.appleAccount) << c.name;
        EXPECT_EQ(access.setupAction()->isEnabled(), c.appleAccount) << c.name;
        EXPECT_EQ(access.refreshAllButton()->isEnabled(), c.refreshAll) << c.name;
        EXPECT_EQ(access.toolsRowAction()->isEnabled(), c.appleAccount) << c.name;
        EXPECT_EQ(access.appleIdRowAction()->isEnabled(), c.appleIdRow) << c.name;
        EXPECT_EQ(access.phoneRowAction()->isEnabled(), c.phoneRow) << c.name;
    }
}

TEST_F(MainWindowTest, TheAppleAccountPageNeedsIpatool)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    access.openAppleAccountView();
    EXPECT_EQ(access.pages()->currentWidget(), access.setupView());
    EXPECT_TRUE(showsText(access.setupView(), QStringLiteral("Для входа в Apple Account сначала нужен ipatool.exe.")));
    EXPECT_FALSE(access.appleAccountOpenedByUser());

    // Tools found later are looked up again on the way.
    m_tools.install("ipatool");
    access.openAppleAccountView();
    EXPECT_EQ(access.pages()->currentWidget(), access.appleAccountView());
    EXPECT_TRUE(access.appleAccountOpenedByUser());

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
    access.refreshAllButton()->click();
    EXPECT_TRUE(access.signedIn()) << "the same ipatool keeps the sign-in";

    kestrun::test::FakeTools elsewhere;
    elsewhere.install("ipatool");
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
    EXPECT_TRUE(!access.statusLine()->isHidden());
    window->setStatus(QString());
    EXPECT_FALSE(!access.statusLine()->isHidden());
}

TEST_F(MainWindowTest, AnnouncesAnUpdateFromAnotherBuildOnly)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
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
    ASSERT_EQ(choices.size(), 2);
    QPushButton* keep = choices.at(0);
    QPushButton* drop = choices.at(1);
    EXPECT_TRUE(keep->isChecked()) << "no settings file: copies are kept";

    // A folder where the settings file belongs.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(defaultSettingsPath())));
    drop->click();
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Путь настроек занят ссылкой или не является файлом."));
    EXPECT_TRUE(keep->isChecked());
    EXPECT_FALSE(drop->isChecked());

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
    window->openUpdateOnStart();
    EXPECT_TRUE(QTest::qWaitFor([&] { return access.pages()->currentWidget() == access.updateView(); }, 2000));
}

} // namespace
} // namespace kestrun::ui
