/*
 * Tests the main window's header. The theme button refuses to switch while any long-running work
 * is active; otherwise it rebuilds the pages and keeps the window's state. The support dialog and
 * the site links open web addresses. A recorder installed as the https handler of QDesktopServices
 * collects every opened URL, so no browser starts. The stored dark-mode preference is read
 * straight from QSettings. Each test starts and ends in the light theme, so one test's switch
 * cannot leak into the next.
 */
#include "tests/app/apple_account_view_test_access.h"
#include "tests/app/window_fixture.h"
#include "ui/application_style.h"
#include "ui/theme.h"
#include "update/update_session.h"
#include "update/update_view.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>

namespace kestrun::ui {
namespace {

using kestrun::test::ScopedEnv;
using kestrun::test::WindowTest;

// setUrlHandler calls the slot by its name "open", so renaming the slot breaks the routing of URLs
// into the list.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

// Reads the dark-mode key from the settings store the window writes. nullopt means the key was
// never written, which is how a refused switch is told apart from one that stored false.
std::optional<bool> storedDark()
{
    const QVariant value =
        QSettings(QStringLiteral("Kestrun"), QStringLiteral("Kestrun")).value(QStringLiteral("appearance/dark"));
    return value.isValid() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

class HeaderTest : public WindowTest {
protected:
    // The start-up update check, which would build the update page in the
    // middle of a test that counts the pages after a switch, is held off by
    // the fixture.
    HeaderTest()
    {
        installRequiredTools();
        // Every test starts in the light theme, whatever the one before left.
        applyKestrunStyle(*qApp, false);
        // Only https URLs are captured; every link these tests click uses https.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
    }
    ~HeaderTest() override
    {
        // Unset before m_urls is destroyed, since QDesktopServices keeps a plain pointer to the
        // receiver.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        applyKestrunStyle(*qApp, false);
    }

    UrlRecorder m_urls;
};

TEST_F(HeaderTest, TheThemeWaitsForRunningWork)
{
    // Each case puts the window into one kind of busy state through the test accessor before the
    // button is pressed.
    struct Case {
        const char* name;
        void (*start)(MainWindowTestAccess&);
    };
    const Case cases[] = {
        {"install", [](MainWindowTestAccess& a) { a.installRunning() = true; }},
        {"install check or preparation", [](MainWindowTestAccess& a) { a.installCheckOrPreparationRunning() = true; }},
        {"update applying", [](MainWindowTestAccess& a) { a.updateApplying() = true; }},
        {"Apple Account busy",
         [](MainWindowTestAccess& a) { AppleAccountViewTestAccess::setBusy(*a.appleAccountView(), true); }},
        {"update check running", [](MainWindowTestAccess& a) { a.updateView()->checkNow(); }},
        {"tools repair running",
         [](MainWindowTestAccess& a) {
             // The case also checks that the repair session exists and is busy, since an idle
             // session would not hold the theme back.
             a.repairTools(false);
             ASSERT_NE(a.toolsRepairSession(), nullptr);
             EXPECT_TRUE(a.toolsRepairSession()->isBusy());
         }},
    };
    // A fresh window per case, so one case's busy flag does not carry into the next.
    for (const Case& c : cases) {
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        c.start(access);
        QWidget* central = window->centralWidget();

        access.themeButton()->click();

        // Every refusal must show the same status line, leave the theme light, leave the
        // preference unwritten and keep the central widget, since a switch would replace that
        // widget.
        EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Сейчас идёт работа, тему сменим после неё.")) << c.name;
        EXPECT_FALSE(activeTheme().dark) << c.name;
        EXPECT_EQ(storedDark(), std::nullopt) << c.name << ": the preference keeps its old value";
        EXPECT_EQ(window->centralWidget(), central) << c.name << ": no page is rebuilt";
    }
}

TEST_F(HeaderTest, AFinishedUpdateCheckNoLongerHoldsTheThemeBack)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    // The test waits for both the update check and the account session check to finish, so nothing
    // is busy any more and the click must switch the theme.
    access.updateView()->checkNow();
    ASSERT_TRUE(access.updateView()->session().isBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access.updateView()->session().isBusy(); }, kestrun::test::kWorkWaitMs));
    // The window checks the ipatool session as it opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access.appleAccountView()->isBusy(); }, kestrun::test::kWorkWaitMs));
    access.themeButton()->click();
    EXPECT_TRUE(activeTheme().dark);
}

TEST_F(HeaderTest, TwoSwitchesReturnToTheFirstTheme)
{
    // Writes false first, so the stored value is checked flipping to true and back to false.
    QSettings(QStringLiteral("Kestrun"), QStringLiteral("Kestrun")).setValue(QStringLiteral("appearance/dark"), false);
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    // The tooltip names the theme a click will switch to, so it flips after each switch.
    EXPECT_EQ(access.themeButton()->toolTip(), QStringLiteral("Включить тёмную тему"));

    access.themeButton()->click();
    EXPECT_TRUE(activeTheme().dark);
    EXPECT_EQ(storedDark(), true);
    EXPECT_EQ(access.themeButton()->toolTip(), QStringLiteral("Включить светлую тему"));
    EXPECT_EQ(storedDarkPreference(), true);

    access.themeButton()->click();
    EXPECT_FALSE(activeTheme().dark);
    EXPECT_EQ(storedDark(), false);
    EXPECT_EQ(access.themeButton()->toolTip(), QStringLiteral("Включить тёмную тему"));
}

TEST_F(HeaderTest, TheSwitchBuildsEveryPageAnewAndKeepsTheWindowState)
{
    auto window = makeWindow();
    window->show();
    MainWindowTestAccess access(*window);
    // Sign-in, account, trusted device, a hidden device, an available update, the reopened
    // onboarding flag and a catalogue tab are set here. All but the catalogue tab must survive the
    // rebuild.
    access.signedIn() = true;
    access.account() = QStringLiteral("anna@example.org");
    access.trustDeviceId() = QStringLiteral("00008101-000A1B2C3D4E5F60");
    access.hiddenDevices().insert("00008101000A1B2C3D4E5F61");
    access.onUpdateAvailable(QStringLiteral("0.3.0"), 90);
    access.onboardingReopened() = true;
    access.catalogStack()->setCurrentIndex(2);
    // QPointer turns null once its widget is deleted, so these show that the old page tree is gone
    // rather than reused.
    const QPointer<QWidget> oldCentral = window->centralWidget();
    const QPointer<UpdateView> oldUpdateView = access.updateView();

    access.themeButton()->click();
    // The new central widget is shown, and the old one deleted, by posted events.
    QCoreApplication::processEvents();
    // Deferred deletes are flushed explicitly, because processEvents alone does not run them here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_TRUE(oldCentral.isNull());
    EXPECT_TRUE(oldUpdateView.isNull());
    // The install and update pages wait to be opened again.
    EXPECT_EQ(access.pages()->count(), 3);
    // Calling updateView() opens the update page, which then becomes the fourth page, at index 3.
    EXPECT_EQ(access.pages()->indexOf(access.updateView()), 3) << "opened, it is built anew";
    EXPECT_EQ(access.pages()->currentWidget(), access.dashboard());
    // The catalogue tab goes back to index 0, unlike the other state, which is kept.
    EXPECT_EQ(access.catalogStack()->currentIndex(), 0);
    EXPECT_TRUE(access.signedIn());
    // The address is shown with zero-width spaces after the at sign and the dot, which give the
    // row places to wrap it.
    EXPECT_EQ(access.appleIdRow().detail->text(), QStringLiteral("anna@\u200Bexample.\u200Borg"));
    EXPECT_TRUE(access.onboardingReopened());
    EXPECT_EQ(access.updatePill()->text(), QStringLiteral("⬆ Обновить до 0.3.0 (90)"));
    EXPECT_TRUE(access.updatePill()->isVisible());
    EXPECT_TRUE(access.restoreDevicesButton()->isVisible());
    EXPECT_TRUE(access.trustButton()->isVisible());
    // A trusted device is kept, so the phone row offers to trust again.
    EXPECT_EQ(access.phoneRow().action->text(), QStringLiteral("Доверять заново"));
}

TEST_F(HeaderTest, TheSupportDialogOpensThePickedLink)
{
    struct Case {
        const char* answer;
        std::optional<QUrl> opened;
    };
    // Each answer is the button the message box reports. The empty answer is Escape, and like the
    // close button it opens nothing.
    const Case cases[] = {
        {"Открыть kestrun.app", QUrl(QStringLiteral("https://kestrun.app"))},
        {"Группа в Telegram", QUrl(QStringLiteral("https://t.me/kestrun_app"))},
        {"Brindle Wick", QUrl(QStringLiteral("https://brindlewick.com"))},
        {"Закрыть", std::nullopt},
        {"", std::nullopt}, // Escape
    };
    // The test relies on these variables making each message box print its icon, title and text to
    // stderr and return the given answer instead of waiting for a click.
    ScopedEnv print("KESTRUN_PRINT_MESSAGE_BOXES", "1");
    auto window = makeWindow(false);
    MainWindowTestAccess access(*window);
    for (const Case& c : cases) {
        ScopedEnv answer("KESTRUN_MESSAGE_BOX_ANSWER", std::string(c.answer));
        m_urls.urls.clear();
        // stderr is captured around each click, so the box's printed line can be compared exactly.
        testing::internal::CaptureStderr();
        access.supportButton()->click();
        const std::string box = testing::internal::GetCapturedStderr();
        EXPECT_EQ(box, "none\tПоддержка «Кеструна»\tНе видно iPhone? Разблокируйте, подключите кабелем, нажмите "
                       "«Доверять»\n")
            << c.answer;
        // The recorder must hold exactly the picked URL, or nothing for the close button and
        // Escape.
        EXPECT_EQ(m_urls.urls, c.opened ? QList<QUrl>{*c.opened} : QList<QUrl>{}) << c.answer;
    }
}

TEST_F(HeaderTest, TheSiteLinksOpenTheirSites)
{
    auto window = makeWindow(false);
    MainWindowTestAccess access(*window);
    EXPECT_EQ(access.websiteButton()->text(), QStringLiteral("kestrun.app"));
    EXPECT_EQ(access.websiteButton()->toolTip(), QStringLiteral("Открыть kestrun.app"));
    access.websiteButton()->click();
    access.makerLink()->click();
    // Both buttons open through the same https handler, so the URLs arrive in click order.
    EXPECT_EQ(m_urls.urls, (QList<QUrl>{QUrl(QStringLiteral("https://kestrun.app")),
                                        QUrl(QStringLiteral("https://brindlewick.com"))}));
}

} // namespace
} // namespace kestrun::ui

#include "header_test.moc"
#include "tests/support/waits.h"
