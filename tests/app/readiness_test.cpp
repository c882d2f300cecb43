/*
 * Tests the dashboard's readiness card, which walks a user through tools, device, Apple ID and
 * first install. Each test writes window state through MainWindowTestAccess or the stored
 * firstInstallDone setting, or emits the account view's signals, then asks the window to recompute
 * where needed. It then reads the row texts and ticks, the step counter, the headline colour and
 * which of the unfolded body and the folded line is shown. The fixture installs the tools and
 * shows a sized window before each test.
 */
#include "tests/app/window_fixture.h"

#include "account/apple_account_view.h"
#include "tests/app/apple_account_view_test_access.h"
#include "ui/clickable_row.h"
#include "ui/glyph.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QAction>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>

namespace kestrun::ui {
namespace {

using kestrun::test::WindowTest;

// Writes the flag straight into the application's QSettings store, where it outlives any window.
// The card test sets it for every case, and a window made later reads whatever was written last.
void setFirstInstallDone(bool done)
{
    QSettings(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"))
        .setValue(QStringLiteral("onboarding/firstInstallDone"), done);
}

// A row counts as ticked only when its icon matches, pixel for pixel, the 16 px check glyph in the
// theme's success colour. Any other glyph, colour or size reads as not ticked.
bool isTicked(const PreparationRowWidgets& row)
{
    return row.icon->pixmap().toImage() == glyphPixmap(Glyph::Check, QColor(activeTheme().success), 16).toImage();
}

class ReadinessTest : public WindowTest {
protected:
    // Tools are installed before makeWindow so the window is built with them present; the card
    // test then saves their paths and blanks them per case.
    ReadinessTest()
    {
        installRequiredTools();
        m_window = makeWindow();
        m_window->show();
        m_window->resize(1180, 760);
        m_access = std::make_unique<MainWindowTestAccess>(*m_window);
    }

    MainWindowTestAccess& access() { return *m_access; }
    // Shown on the dashboard, whichever page is current.
    bool shows(const QWidget* widget) { return widget->isVisibleTo(access().dashboard()); }

    std::unique_ptr<MainWindow> m_window;
    // m_access is declared after m_window, so it is destroyed first and never outlives the window
    // it refers to.
    std::unique_ptr<MainWindowTestAccess> m_access;
};

TEST_F(ReadinessTest, TheCardFollowsTheState)
{
    // Each Device value becomes three window fields in the loop below. deviceConnected is set only
    // for Connected. A trust device id is set for Trust, AppleTvPairing and Connected. The Apple
    // TV flag is set for AppleTv, AppleTvPairing and Connected.
    enum Device { Absent, Trust, AppleTv, AppleTvPairing, Connected };
    struct Case {
        const char* name;
        // State.
        bool toolsMissing;
        Device device;
        bool signedIn, firstInstallDone, reopened;
        // Rows.
        const char* phoneTitle;
        const char* phoneDetail;
        const char* phoneAction;
        bool appleIdTicked;
        // Summary and folding.
        int step;
        const char* headline;
        bool success, stripShown, bodyShown, collapseButton;
        const char* collapsedTitle; // null: the collapsed line is hidden
    };
    const char* const connectPhone = "Остался шаг: Подключите iPhone";
    const char* const connectTv = "Остался шаг: Подключите Apple TV";
    // Several steps left are counted, never told as one.
    const char* const threeLeft = "Осталось шагов: 3. Сначала подключите iPhone";
    const char* const cable = "Кабелем, затем разблокируйте и нажмите на телефоне «Доверять».";
    const char* const tools = "Не хватает утилит: ipatool, проверка IPA";
    const char* const ready = "Всё готово. Выберите приложение в каталоге";
    // The step counter and the count of steps left differ: the counter is always out of 3, while a
    // missing tool adds a step to the headline. A new user has 3 steps left at step 1, and with
    // tools missing the same user has 4. A returning user who is unplugged has 1 left with the
    // card folded, but 2 left with the card unfolded once tools are also missing.
    const Case cases[] = {
        {"new user", false, Absent, false, false, false, "1. Подключите iPhone", cable, "Обновить", false, 1,
         threeLeft, false, true, true, false, nullptr},
        {"trust needed", false, Trust, false, false, false, "1. Подключите iPhone",
         "Нажмите на iPhone «Доверять» и введите код-пароль", "Доверять заново", false, 1, threeLeft, false, true,
         true, false, nullptr},
        {"Apple TV not ready", false, AppleTv, false, false, false, "1. Подключите Apple TV",
         "Apple TV на кабеле, но не готова: подсказка в карточке устройства", "Обновить", false, 1, "Осталось шагов: 3. Сначала подключите Apple TV", false,
         true, true, false, nullptr},
        {"Apple TV pairing", false, AppleTvPairing, true, false, false, "1. Подключите Apple TV",
         "Apple TV: кабель USB-C, сопряжение подтвердите пультом.", "Сопрячь с компьютером", true, 1, "Осталось шагов: 2. Сначала подключите Apple TV",
         false, true, true, false, nullptr},
        {"connected", false, Connected, false, false, false, "1. Подключите iPhone", "iPhone Анны", "Обновить", false,
         2, "Осталось шагов: 2. Сначала войдите в Apple ID", false, true, true, false, nullptr},
        {"connected and signed in", false, Connected, true, false, false, "1. Подключите iPhone", "iPhone Анны",
         "Обновить", true, 3, "Остался шаг: Установите приложение", false, true, true, false, nullptr},
        {"all ready, folded", false, Connected, true, true, false, "1. Подключите iPhone", "iPhone Анны", "Обновить",
         true, 0, ready, true, false, false, false, "Всё готово к установке"},
        {"all ready, unfolded", false, Connected, true, true, true, "1. Подключите iPhone", "iPhone Анны", "Обновить",
         true, 0, ready, true, true, true, true, nullptr},
        {"installed before, unplugged", false, Absent, true, true, false, "1. Подключите iPhone", cable, "Обновить",
         true, 1, connectPhone, false, true, false, false, connectPhone},
        {"tools missing unfold the card", true, Connected, true, true, false, "1. Подключите iPhone", "iPhone Анны",
         "Обновить", true, 0, tools, false, true, true, false, nullptr},
        {"tools missing, unfolded", true, Connected, true, true, true, "1. Подключите iPhone", "iPhone Анны",
         "Обновить", true, 0, tools, false, true, true, false, nullptr},
        {"tools missing, new user", true, Absent, false, false, false, "1. Подключите iPhone", cable, "Обновить", false,
         1, "Осталось шагов: 4. Сначала подключите iPhone", false, true, true, false, nullptr},
        {"tools missing, installed before, unplugged", true, Absent, true, true, false, "1. Подключите iPhone", cable,
         "Обновить", true, 1, "Осталось шагов: 2. Сначала подключите iPhone", false, true, true, false, nullptr},
        {"Apple TV not ready, installed before", false, AppleTv, true, true, false, "1. Подключите Apple TV",
         "Apple TV на кабеле, но не готова: подсказка в карточке устройства", "Обновить", true, 1, connectTv, false,
         true, false, false, connectTv},
        {"installed before, signed out", false, Connected, false, true, false, "1. Подключите iPhone", "iPhone Анны",
         "Обновить", false, 2, "Остался шаг: Войдите в Apple ID", false, true, false, false,
         "Остался шаг: Войдите в Apple ID"},
    };
    // The real paths are saved once so every case can restore them; the inspector path is read
    // through its writable slot, the same field as inspectorPath().
    const std::string ipatool = access().ipatoolPath();
    const std::string inspector = access().inspectorPathSlot();
    for (const Case& c : cases) {
        // Blanking both paths is what makes tools count as missing, and the tools row then names
        // both, as the tools text expects.
        access().ipatoolPathSlot() = c.toolsMissing ? std::string() : ipatool;
        access().inspectorPathSlot() = c.toolsMissing ? std::string() : inspector;
        access().deviceConnected() = c.device == Connected;
        // A connected device makes the leftovers of a failed refresh count for nothing.
        access().trustDeviceId() = c.device == Trust || c.device == AppleTvPairing || c.device == Connected
                                       ? QStringLiteral("00008101-000A1B2C3D4E5F60")
                                       : QString();
        // Connected cases set the Apple TV flag too and still expect iPhone wording, so the flag
        // alone does not switch the phone row to Apple TV.
        access().appleTvFlag() = c.device == AppleTv || c.device == AppleTvPairing || c.device == Connected;
        // The connected detail is expected to equal this title text, so it is set on the label
        // before each recompute.
        access().deviceTitle()->setText(QStringLiteral("iPhone Анны"));
        access().signedIn() = c.signedIn;
        access().account() = c.signedIn ? QStringLiteral("anna@example.org") : QString();
        setFirstInstallDone(c.firstInstallDone);
        access().onboardingReopened() = c.reopened;
        // Nothing above redraws the card by itself; updatePreparation recomputes it from the
        // fields and the setting just written.
        access().updatePreparation();

        // The headline and folded title take the theme's success colour only in the all-ready
        // cases and the warning colour otherwise; the check is a substring match on the
        // stylesheet.
        const QString state = c.success ? activeTheme().success : activeTheme().warning;
        EXPECT_EQ(!access().toolsRow().row->isHidden(), c.toolsMissing) << c.name;
        if (c.toolsMissing) {
            EXPECT_EQ(access().toolsRow().title->text(), QString::fromUtf8(tools)) << c.name;
        }
        EXPECT_EQ(access().phoneRow().title->text(), QString::fromUtf8(c.phoneTitle)) << c.name;
        EXPECT_EQ(access().phoneRow().detail->text(), QString::fromUtf8(c.phoneDetail)) << c.name;
        EXPECT_EQ(access().phoneRow().action->text(), QString::fromUtf8(c.phoneAction)) << c.name;
        EXPECT_EQ(isTicked(access().phoneRow()), c.device == Connected) << c.name;
        EXPECT_EQ(isTicked(access().appleIdRow()), c.appleIdTicked) << c.name;
        // A signed-in row shows the address with zero-width spaces after the @ and the dot, which
        // give the label places to wrap a long address.
        EXPECT_EQ(access().appleIdRow().detail->text(),
                  c.signedIn ? QStringLiteral("anna@\u200Bexample.\u200Borg")
                             : QStringLiteral("Тот, на котором вы уже скачивали нужные приложения."))
            << c.name;
        EXPECT_EQ(access().appleIdRow().action->text(), c.signedIn ? QStringLiteral("Сменить") : QStringLiteral("Войти"))
            << c.name;
        EXPECT_EQ(isTicked(access().installRow()), c.firstInstallDone) << c.name;
        EXPECT_TRUE(access().installRow().action->isHidden()) << c.name;

        EXPECT_EQ(!access().stepCounter()->isHidden(), c.step > 0) << c.name;
        if (c.step > 0) {
            // The counter always reads out of 3, even in the case with four steps left.
            EXPECT_EQ(access().stepCounter()->text(), QStringLiteral("Шаг %1 из 3").arg(c.step)) << c.name;
        }
        EXPECT_EQ(access().readinessHeadline()->text(), QString::fromUtf8(c.headline)) << c.name;
        EXPECT_TRUE(access().readinessHeadline()->styleSheet().contains(state)) << c.name;
        EXPECT_EQ(shows(access().readinessStrip()), c.stripShown) << c.name;
        EXPECT_EQ(shows(access().onboardingBody()), c.bodyShown) << c.name;
        EXPECT_EQ(shows(access().collapseButton()), c.collapseButton) << c.name;
        EXPECT_EQ(shows(access().collapsedLine()), c.collapsedTitle != nullptr) << c.name;
        // The menu entry that unfolds the card is enabled exactly when the folded line is the one
        // shown.
        EXPECT_EQ(access().onboardingAction()->isEnabled(), c.collapsedTitle != nullptr) << c.name;
        if (c.collapsedTitle) {
            EXPECT_EQ(access().collapsedTitle()->text(), QString::fromUtf8(c.collapsedTitle)) << c.name;
            EXPECT_TRUE(access().collapsedTitle()->styleSheet().contains(state)) << c.name;
        }
    }
}

// While a sign-in is under way the Apple ID row says so, and says no more
// than that once it ends; a signed-in account is shown whatever the page does.
TEST_F(ReadinessTest, TheAppleIdRowFollowsTheAccountPagesWork)
{
    const PreparationRowWidgets& row = access().appleIdRow();
    const QString hint = QStringLiteral("Тот, на котором вы уже скачивали нужные приложения.");
    AppleAccountView& page = *access().appleAccountView();
    ASSERT_EQ(row.detail->text(), hint);

    // setBusy drives the account page's own busy state. The row follows it with no
    // updatePreparation call, so the page's state change alone must reach the window.
    AppleAccountViewTestAccess::setBusy(page, true);
    EXPECT_EQ(row.detail->text(), QStringLiteral("Проверяю вход…"));
    EXPECT_EQ(row.action->text(), QStringLiteral("Войти"));
    EXPECT_FALSE(isTicked(row));

    AppleAccountViewTestAccess::setBusy(page, false);
    EXPECT_EQ(row.detail->text(), hint);

    // The sign-in is written straight into the fields, and the next busy change is what refreshes
    // the row. The row then shows the account rather than the checking text.
    access().signedIn() = true;
    access().account() = QStringLiteral("anna@example.org");
    AppleAccountViewTestAccess::setBusy(page, true);
    EXPECT_EQ(row.detail->text(), QStringLiteral("anna@\u200Bexample.\u200Borg"));
    EXPECT_TRUE(isTicked(row));
    AppleAccountViewTestAccess::setBusy(page, false);
}

TEST_F(ReadinessTest, TheFirstInstallFoldsTheCardForGood)
{
    access().deviceConnected() = true;
    access().signedIn() = true;
    access().onboardingReopened() = true;
    access().updatePreparation();
    EXPECT_TRUE(shows(access().onboardingBody()));

    // One call stores the setting, clears the reopened flag and folds the card, and the checks
    // below read all three back.
    access().markFirstInstallDone();
    EXPECT_TRUE(QSettings(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"))
                    .value(QStringLiteral("onboarding/firstInstallDone"))
                    .toBool());
    EXPECT_FALSE(access().onboardingReopened());
    EXPECT_FALSE(shows(access().onboardingBody()));
    EXPECT_TRUE(shows(access().collapsedLine()));

    // A new start begins folded.
    auto next = makeWindow();
    // This window is built after the setting was stored, so it starts with the card folded without
    // any update call.
    MainWindowTestAccess nextAccess(*next);
    EXPECT_TRUE(nextAccess.collapsedLine()->isVisibleTo(nextAccess.dashboard()));
    EXPECT_FALSE(nextAccess.onboardingBody()->isVisibleTo(nextAccess.dashboard()));
}

TEST_F(ReadinessTest, UnfoldingFromTheMenuAndFoldingAgain)
{
    setFirstInstallDone(true);
    access().deviceConnected() = true;
    access().signedIn() = true;
    access().updatePreparation();
    // Putting the account page in front and marking it as opened by the user sets up the state
    // that the menu action must undo.
    access().pages()->setCurrentWidget(access().appleAccountView());
    access().appleAccountOpenedByUser() = true;
    ASSERT_TRUE(access().onboardingAction()->isEnabled());

    // Triggering the action brings the dashboard back, clears the opened-by-user flag and unfolds
    // the steps, all checked below.
    access().onboardingAction()->trigger();
    EXPECT_EQ(access().pages()->currentWidget(), access().dashboard());
    EXPECT_FALSE(access().appleAccountOpenedByUser());
    EXPECT_TRUE(shows(access().onboardingBody()));
    EXPECT_FALSE(access().onboardingAction()->isEnabled()) << "«Как начать» is off while the steps show";
    ASSERT_TRUE(shows(access().collapseButton()));

    access().collapseButton()->click();
    EXPECT_FALSE(access().onboardingReopened());
    EXPECT_FALSE(shows(access().onboardingBody()));
    EXPECT_TRUE(shows(access().collapsedLine()));
    EXPECT_TRUE(access().onboardingAction()->isEnabled());
}

TEST_F(ReadinessTest, SigningInReturnsToTheDashboardUnlessTheUserOpenedTheAccountPage)
{
    struct Case {
        const char* name;
        bool openedByUser;
        bool byLogin;
        bool dashboard;
    };
    const Case cases[] = {
        {"start-up check", false, false, true},
        {"opened from the menu", true, false, false},
        {"opened from the menu, then signed in by login", true, true, true},
    };
    // Each case starts signed out on the account page. accountChanged(true) alone returns to the
    // dashboard unless the user opened the page. A following signedInByLogin returns to the
    // dashboard even then.
    for (const Case& c : cases) {
        access().signedIn() = false;
        access().pages()->setCurrentWidget(access().appleAccountView());
        access().appleAccountOpenedByUser() = c.openedByUser;
        emit access().appleAccountView()->accountChanged(true, QStringLiteral("anna@example.org"));
        if (c.byLogin)
            emit access().appleAccountView()->signedInByLogin();
        EXPECT_EQ(access().pages()->currentWidget() == access().dashboard(), c.dashboard) << c.name;
        EXPECT_TRUE(isTicked(access().appleIdRow())) << c.name;
        EXPECT_EQ(access().appleIdRow().detail->text(), QStringLiteral("anna@\u200Bexample.\u200Borg")) << c.name;
    }

    // Signing out clears the stored account even though the signal still carries an address.
    emit access().appleAccountView()->accountChanged(false, QStringLiteral("anna@example.org"));
    EXPECT_FALSE(isTicked(access().appleIdRow()));
    EXPECT_EQ(access().account(), QString()) << "a signed-out account keeps no name";
    EXPECT_EQ(access().appleIdRow().action->text(), QStringLiteral("Войти"));
}

TEST_F(ReadinessTest, ThePasswordLineNamesTheChannel)
{
    // Only the label wording depends on the channel flag, and it changes only after
    // updatePreparation runs.
    for (const bool channel : {true, false}) {
        access().appleLoginChannelEnabled() = channel;
        access().updatePreparation();
        EXPECT_EQ(access().passwordLabel()->text(),
                  channel ? QStringLiteral("Вход идёт через защищённый канал, «Кеструн» пароль не хранит")
                          : QStringLiteral("«Кеструн» не хранит ваш пароль"));
    }
}

} // namespace
} // namespace kestrun::ui
