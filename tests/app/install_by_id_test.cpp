/*
 * Tests the install-by-ID dialog on a window the fixture has made ready to install. The tests
 * cover opening and closing the dialog, checking the link and version as they are typed, the
 * readiness pills, the status text of each refusal, and what a press does with a catalogue match,
 * an ID outside the catalogue or an Apple TV. Most tests type through QTest so the edit handlers
 * run, then call installByStoreId as the button would. They then read the window's manual-install
 * status line, which the dialog mirrors. The last tests check the dialog's size against the screen
 * and save screenshots of it in both themes.
 */
#include "prepare/store_id_lookup.h"
#include "tests/app/fake_go_ios.h"
#include "tests/app/install_by_id_fixture.h"
#include "tests/support/waits.h"
#include "ui/application_style.h"
#include "ui/help_mark.h"
#include "ui/setup_view.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>

namespace kestrun::test {
namespace {

using ui::activeTheme;
using ui::applyKestrunStyle;
using ui::darkTheme;
using ui::lightTheme;
using ui::rgba;
using ui::styled;
using ui::Theme;

// The hint shown while typing an unreadable link; a pressed install reports the same problem with
// a different, longer sentence.
const QString kNotRecognised = QStringLiteral("Не распознали ссылку или ID. Проверьте и вставьте снова");
// Shared by the typing hint and the press refusal.
const QString kBadVersion
    = QStringLiteral("External Version ID должен состоять из цифр. Оставьте поле пустым для актуальной версии.");

// Scans rows top to bottom and returns the first fully opaque pixel, skipping semi-transparent
// edges. For a pill icon this is its solid colour. An icon with no opaque pixel gives an invalid
// QColor.
QColor pixelColour(QLabel* label)
{
    const QImage image = label->pixmap().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() == 255)
                return image.pixelColor(x, y);
        }
    }
    return {};
}

TEST_F(InstallByIdTest, OpensOneWindowModalDialogAndForgetsItWhenClosed)
{
    QDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("installById"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Установить по App Store ID"));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(access().installByIdLink()->hasFocus());
    EXPECT_EQ(access().installByIdLink()->placeholderText(), QStringLiteral("Ссылка или App Store ID"));
    EXPECT_TRUE(access().installByIdStatus()->isHidden()) << "the status starts empty";
    EXPECT_FALSE(access().installByIdInstall()->isEnabled()) << "nothing typed yet";
    // The example link is read back through storeIdentifierFromInput, which must yield the
    // fixture's store ID, so the example stays a link the input parser accepts.
    auto* example = dialog->findChild<QLabel*>(QStringLiteral("idExample"));
    ASSERT_TRUE(example);
    const QString prefix = QStringLiteral("Пример ссылки: ");
    ASSERT_TRUE(example->accessibleName().startsWith(prefix));
    EXPECT_EQ(ui::storeIdentifierFromInput(example->accessibleName().mid(prefix.size()).toStdString()), 1634422317)
        << "the example is a link the dialog reads";

    // Clicking the open button again while the dialog is up must not make a second dialog.
    access().installByIdButton()->click();
    EXPECT_EQ(access().installByIdDialog(), dialog) << "a second open raises the same dialog";

    const QPointer<QDialog> watched(dialog);
    QPushButton* close = nullptr;
    // The close button is found by its caption.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Закрыть"))
            close = button;
    }
    ASSERT_TRUE(close);
    QTest::mouseClick(close, Qt::LeftButton);
    // The window drops its pointers to the dialog's widgets at once, while the dialog itself is
    // deleted later, which the QPointer wait below checks.
    EXPECT_EQ(access().installByIdDialog(), nullptr);
    EXPECT_EQ(access().installByIdLink(), nullptr);
    EXPECT_EQ(access().installByIdPill(0), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, kestrun::test::kWorkWaitMs)) << "deleted on close";
}

TEST_F(InstallByIdTest, ChecksTheInputWhileTheUserTypes)
{
    openDialog();
    QLabel* hint = access().installByIdHint();
    QPushButton* install = access().installByIdInstall();
    // Each row types a link and a version, then expects a hint text, the hint's visibility and the
    // install button's state. Blank or whitespace input shows no hint but keeps install off. While
    // typing, a bad link outranks a bad version, as the abc and 12a row shows.
    const struct {
        QString link;
        QString version;
        QString hint;
        bool enabled;
    } cases[] = {
        { QStringLiteral("abc"), {}, kNotRecognised, false },
        { {}, {}, {}, false },
        { QStringLiteral("   "), {}, {}, false },
        { QStringLiteral("1634422317"), {}, {}, true },
        { QStringLiteral("https://apps.apple.com/ru/app/polycam/id1634422317?l=ru"), {}, {}, true },
        { QStringLiteral("com.example.app"), {}, {}, true },
        { QStringLiteral("1634422317"), QStringLiteral("12a"), kBadVersion, false },
        { QStringLiteral("abc"), QStringLiteral("12a"), kNotRecognised, false },
        { QStringLiteral("1634422317"), QStringLiteral("891719779"), {}, true },
    };
    for (const auto& c : cases) {
        type(c.link, c.version);
        EXPECT_EQ(hint->text(), c.hint) << c.link.toStdString();
        EXPECT_EQ(hint->isVisible(), !c.hint.isEmpty()) << c.link.toStdString();
        EXPECT_EQ(install->isEnabled(), c.enabled) << c.link.toStdString();
    }

    // A running bundle lookup relabels the button and disables it until the lookup ends.
    type(QStringLiteral("1634422317"));
    access().bundleLookupRunning() = true;
    access().updateInstallAvailability();
    EXPECT_EQ(install->text(), QStringLiteral("Ищу в App Store…"));
    EXPECT_FALSE(install->isEnabled());
    access().bundleLookupRunning() = false;
    access().updateInstallAvailability();
    EXPECT_EQ(install->text(), QStringLiteral("Установить"));

    // Nothing may start without a device, a sign-in or the catalogue.
    access().signedIn() = false;
    access().updateInstallAvailability();
    EXPECT_FALSE(install->isEnabled());
    access().signedIn() = true;
    // A loading catalogue or a running install also disables the link field, not only the button.
    access().catalogLoading() = true;
    access().updateInstallAvailability();
    EXPECT_FALSE(install->isEnabled());
    EXPECT_FALSE(access().installByIdLink()->isEnabled()) << "no edits while the catalogue loads";
    access().catalogLoading() = false;
    access().installRunning() = true;
    access().updateInstallAvailability();
    EXPECT_FALSE(install->isEnabled());
    EXPECT_FALSE(access().installByIdLink()->isEnabled());
    access().installRunning() = false;
    access().updateInstallAvailability();
    // With every blocker cleared, the button comes back on for the typed ID.
    EXPECT_TRUE(install->isEnabled());
}

TEST_F(InstallByIdTest, PillsShowWhatIsReadyAndNameTheDevice)
{
    openDialog();
    // Colours are taken from the active theme, so the checks hold in either theme.
    const Theme& theme = activeTheme();
    access().signedIn() = false;
    access().updateInstallAvailability();
    // Readiness shows both as the icon's colour and as a faint tint of that colour in the pill's
    // stylesheet. Pill 1 follows the sign-in, while pill 0 stays in the success colour.
    EXPECT_EQ(pixelColour(access().installByIdPillIcon(1)), QColor(theme.warning));
    EXPECT_TRUE(access().installByIdPill(1)->styleSheet().contains(rgba(theme.warning, 0.1)));
    EXPECT_EQ(pixelColour(access().installByIdPillIcon(0)), QColor(theme.success));
    access().signedIn() = true;
    access().updateInstallAvailability();
    EXPECT_EQ(pixelColour(access().installByIdPillIcon(1)), QColor(theme.success));
    EXPECT_EQ(access().installByIdPillLabel(1)->text(), QStringLiteral("Apple Account"));

    // Pill 3's caption, the Apple TV note and help, and the version placeholder depend only on
    // whether the device class is AppleTV.
    const struct {
        std::string deviceClass;
        std::string productType;
        QString caption;
        bool appleTv;
    } devices[] = {
        { "iPhone", "iPhone15,2", QStringLiteral("iPhone"), false },
        { "iPad", "iPad13,4", QStringLiteral("iPhone"), false }, // only an Apple TV changes it
        { "AppleTV", "AppleTV11,1", QStringLiteral("Apple TV"), true },
    };
    for (const auto& device : devices) {
        selectDevice(device.deviceClass, device.productType, "17.4");
        EXPECT_EQ(access().installByIdPillLabel(3)->text(), device.caption);
        EXPECT_EQ(access().installByIdTvNote()->isVisible(), device.appleTv);
        EXPECT_EQ(access().installByIdTvHelp()->isVisible(), device.appleTv);
        EXPECT_EQ(access().installByIdVersion()->placeholderText(),
            device.appleTv ? QStringLiteral("Номер tvOS-сборки: для каталога Apple TV подставится сам")
                           : QStringLiteral("External Version ID, необязательно, для старой версии"));
    }
    // With no device selected, the device pill turns to the warning colour.
    access().selectedDeviceIdSlot().clear();
    access().updateInstallAvailability();
    EXPECT_EQ(pixelColour(access().installByIdPillIcon(3)), QColor(theme.warning));
}

TEST_F(InstallByIdTest, ExplainsEveryRefusal)
{
    openDialog();
    // Types the input, calls installByStoreId as a press would, and returns the status line it
    // leaves.
    const auto press = [&](const QString& link, const QString& version = QString()) {
        type(link, version);
        access().installByStoreId();
        return status();
    };
    EXPECT_EQ(press(QString()), QStringLiteral("Вставьте ссылку App Store, Store ID или Bundle ID."));
    EXPECT_EQ(press(QStringLiteral("hello")),
        QStringLiteral("Не удалось распознать ссылку или ID. Проверьте значение и попробуйте снова."));
    EXPECT_EQ(press(QStringLiteral("0")), QStringLiteral("Store ID равен нулю или слишком велик."));
    EXPECT_EQ(press(QString(), QStringLiteral("abc")), kBadVersion) << "the version is checked first";
    // Refusals are coloured with the accent token.
    EXPECT_EQ(
        access().manualInstallStatus()->styleSheet(), styled(QStringLiteral("color:%accent%;background:transparent;")));
    EXPECT_EQ(access().installByIdStatus()->text(), status()) << "the dialog shows the same line";

    // With the inspector path cleared, an ID missing from the catalogue is refused.
    access().inspectorPathSlot().clear();
    EXPECT_EQ(press(QStringLiteral("123456789")),
        QStringLiteral("Store ID 123456789 не найден в каталоге. Установка доступна только для приложений из "
                       "проверенного каталога."));
    // A second catalogue row with the same store ID makes the match ambiguous, so the install is
    // blocked rather than one row being picked.
    access().appendExternalApp(284882215, QStringLiteral("Facebook again"), "com.facebook.Facebook");
    EXPECT_EQ(press(QStringLiteral("284882215")),
        QStringLiteral("Каталог вернул несколько приложений с Store ID 284882215. Установка заблокирована, чтобы не "
                       "выбрать неверное."));
    // A bundle ID with an empty segment counts as invalid, and the refusal names the selected
    // device, here an iPad.
    access().appendExternalApp(555555, QStringLiteral("Broken"), "com..broken");
    selectDevice("iPad", "iPad13,4", "17.4");
    EXPECT_EQ(press(QStringLiteral("555555")),
        QStringLiteral("Для Store ID 555555 каталог не сообщил корректный Bundle ID. Без него нельзя проверить "
                       "результат на iPad, поэтому установка не запущена."));

    // An unloaded catalogue without an error asks to refresh and retry; once catalogError is set,
    // the shorter refusal takes over.
    access().catalogLoaded() = false;
    EXPECT_EQ(press(QStringLiteral("1634422317")),
        QStringLiteral("Каталог ещё не загружен. Нажмите «Обновить» и повторите проверку."));
    access().catalogError() = QStringLiteral("Сервер не ответил.");
    EXPECT_EQ(
        press(QStringLiteral("1634422317")), QStringLiteral("Без каталога номер не проверить. Нажмите «Обновить»."));
    // Typed first, while the fields are still open.
    type(QStringLiteral("1634422317"));
    access().catalogLoading() = true; // the fields close once the window hears of it
    access().installByStoreId();
    EXPECT_EQ(status(), QStringLiteral("Каталог приложений ещё загружается. Дождитесь окончания проверки."));
    access().catalogLoading() = false;
    access().catalogLoaded() = true;

    // Each busy state has its own wait message.
    access().installCheckOrPreparationRunning() = true;
    EXPECT_EQ(press(QStringLiteral("1634422317")), QStringLiteral("Дождитесь завершения текущей установки."));
    access().installCheckOrPreparationRunning() = false;
    access().deviceRefreshRunning() = true;
    EXPECT_EQ(press(QStringLiteral("1634422317")), QStringLiteral("Дождитесь окончания проверки iPhone."))
        << "named for the iPhone even on an iPad";
    selectDevice("AppleTV", "AppleTV11,1", "17.4");
    EXPECT_EQ(press(QStringLiteral("1634422317")), QStringLiteral("Дождитесь окончания проверки Apple TV."));
    access().deviceRefreshRunning() = false;
    EXPECT_TRUE(access().installByIdDialog()) << "refusals keep the dialog open";
}

TEST_F(InstallByIdTest, ACatalogueAppIsSelectedAndConfirmed)
{
    openDialog();
    // The store link is read as the first catalogue app's ID. The press selects row 0 and confirms
    // in the success colour instead of starting an install.
    type(QStringLiteral("https://apps.apple.com/ru/app/polycam/id1634422317?l=ru"));
    ASSERT_TRUE(access().installByIdInstall()->isEnabled());
    QTest::mouseClick(access().installByIdInstall(), Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("Каталог подтвердил: Polycam · ai.polycam.polycam"));
    EXPECT_EQ(access().manualInstallStatus()->styleSheet(),
        styled(QStringLiteral("color:%success%;background:transparent;")));
    EXPECT_EQ(access().catalogTable()->currentRow(), 0);
    EXPECT_TRUE(access().installByIdDialog()) << "no install request started: the dialog stays";

    // A bundle identifier in other letters picks the same row, without asking Apple.
    type(QStringLiteral("COM.FACEBOOK.FACEBOOK"));
    // Return in the link field acts as a press.
    QTest::keyClick(access().installByIdLink(), Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Каталог подтвердил: Facebook · com.facebook.Facebook"));
    EXPECT_EQ(access().catalogTable()->currentRow(), 1);
    EXPECT_FALSE(access().bundleLookupRunning());

    // Once the install road has moved on to another page, the dialog closes.
    access().pages()->setCurrentWidget(access().setupView());
    type(QStringLiteral("1634422317"));
    access().installByStoreId();
    EXPECT_EQ(access().installByIdDialog(), nullptr);
}

TEST_F(InstallByIdTest, TheInstallRoadTakesTheAppAndTheDialogCloses)
{
    ScopedEnv print("KESTRUN_PRINT_MESSAGE_BOXES", "1");
    // The fixture's update flag is cleared, so the press really starts the install road. The fake
    // go-ios scenario reports the first catalogue app, version 1.6, as already on the device.
    access().updateApplying() = false;
    m_tools.setScenario(goIosAppsSection("ios apps", { goIosApp("ai.polycam.polycam", "Polycam", "1.6", "160") }));
    openDialog();
    type(QStringLiteral("1634422317"));
    testing::internal::CaptureStderr();
    QTest::mouseClick(access().installByIdInstall(), Qt::LeftButton);
    // The check is already running when the click returns, and the dialog is already gone.
    EXPECT_TRUE(access().installCheckOrPreparationRunning()) << "the device is being checked";
    EXPECT_EQ(access().installByIdDialog(), nullptr) << "the dialog made way for the install road";
    EXPECT_TRUE(
        QTest::qWaitFor([this] { return !access().installCheckOrPreparationRunning(); }, kestrun::test::kWorkWaitMs));
    const std::string boxes = testing::internal::GetCapturedStderr();
    const QString already = QStringLiteral("«Polycam» уже установлено на iPhone (версия 1.6). Ставить его заново не "
                                           "нужно.");
    // The warning box printed to stderr must carry the already-installed text, which also becomes
    // the status line.
    EXPECT_NE(boxes.find("warning\tУже установлено\t" + already.toStdString()), std::string::npos) << boxes;
    EXPECT_EQ(status(), already);
}

TEST_F(InstallByIdTest, AnAppOutsideTheCatalogueGetsARowOfItsOwn)
{
    // Fills the table first, so the recommended chip counts the fixture's two apps before the new
    // row is added.
    access().fillCatalogTable(access().shownCatalog());
    ASSERT_EQ(access().recommendedChip()->text(), QStringLiteral("⭐ Рекомендуем 2"));
    openDialog();
    // The id-prefixed input is read as store ID 987654321, which the catalogue lacks. A row named
    // after the number is appended and selected at index 2, and its bundle ID is left for the
    // downloaded file to tell.
    type(QStringLiteral("id987654321"));
    access().installByStoreId();
    ASSERT_EQ(access().shownCatalog().size(), 3u);
    // The chip counts the rows it stands for, the new one too.
    EXPECT_EQ(access().recommendedChip()->text(), QStringLiteral("⭐ Рекомендуем 3"));
    EXPECT_EQ(access().countLabel()->text(), QStringLiteral("3 приложения"));
    EXPECT_EQ(access().shownCatalog().back().name, "Приложение App Store 987654321");
    EXPECT_EQ(access().shownCatalog().back().storeId, 987654321);
    EXPECT_EQ(access().catalogTable()->currentRow(), 2);
    EXPECT_EQ(status(), QStringLiteral("Номер 987654321 принят. Bundle ID определим по скачанному файлу."));
}

TEST_F(InstallByIdTest, AnAppleTvNeedsItsBuildNumber)
{
    // On an Apple TV with the TV catalogue, a store ID outside the catalogue needs the build
    // number typed. Without it, the press is refused and no row is added.
    selectDevice("AppleTV", "AppleTV11,1", "17.4");
    access().appleTvCatalog() = true;
    openDialog();
    type(QStringLiteral("987654321"));
    access().installByStoreId();
    EXPECT_TRUE(status().startsWith(QStringLiteral("Для Apple TV нужен номер tvOS-версии приложения (External "
                                                   "Version ID), а найти его автоматически нельзя")))
        << status().toStdString();
    EXPECT_EQ(access().shownCatalog().size(), 2u) << "nothing starts";

    // With the build number typed, the new row carries it, and the chip switches to the Apple TV
    // label with a count of 3.
    type(QStringLiteral("987654321"), QStringLiteral("891719779"));
    access().installByStoreId();
    ASSERT_EQ(access().shownCatalog().size(), 3u);
    EXPECT_EQ(access().shownCatalog().back().tvExternalVersionId, "891719779");
    EXPECT_EQ(access().recommendedChip()->text(), QStringLiteral("📺 Для Apple TV 3"));
}

TEST_F(InstallByIdTest, TheStatusLineIsMirroredAndTypingSaysWhetherTheCatalogueCanCheck)
{
    // A text set before opening is not shown in the dialog. Only later changes are mirrored, and
    // an empty text hides both labels.
    access().setManualInstallStatusText(QStringLiteral("Раньше"));
    openDialog();
    EXPECT_TRUE(access().installByIdStatus()->isHidden()) << "a text already shown is not copied in";
    access().setManualInstallStatusText(QStringLiteral("Сейчас"));
    EXPECT_EQ(access().installByIdStatus()->text(), QStringLiteral("Сейчас"));
    EXPECT_TRUE(access().installByIdStatus()->isVisible());
    access().setManualInstallStatusText(QString());
    EXPECT_TRUE(access().installByIdStatus()->isHidden());
    EXPECT_TRUE(access().manualInstallStatus()->isHidden());

    // With the catalogue failed, typing a number already warns that it cannot be checked, in the
    // accent colour.
    access().catalogLoaded() = false;
    access().catalogError() = QStringLiteral("Нет связи с сервером (код 12152).");
    type(QStringLiteral("1"));
    EXPECT_EQ(status(), QStringLiteral("Без каталога номер не проверить. Нажмите «Обновить»."));
    EXPECT_EQ(access().manualInstallStatus()->styleSheet(),
        QStringLiteral("color:%1;background:transparent;").arg(activeTheme().accent));
    // Typing while the catalogue loads shows the loading text, which stays after the flag is
    // cleared because nothing more is typed.
    access().catalogLoading() = true;
    QTest::keyClicks(access().installByIdLink(), QStringLiteral("2"));
    access().catalogLoading() = false;
    EXPECT_EQ(status(), QStringLiteral("Каталог приложений загружается…"));
    // With appleTvCatalog set, the next keystroke leaves the status empty even though the
    // catalogue is still not loaded.
    access().appleTvCatalog() = true;
    access().updateInstallAvailability();
    QTest::keyClicks(access().installByIdLink(), QStringLiteral("3"));
    EXPECT_TRUE(status().isEmpty());
}

TEST_F(InstallByIdTest, FitsTheScreen)
{
    QDialog* dialog = openDialog();
    // The dialog must fit the available area with margins: at most 790 wide or the width less 40,
    // whichever is smaller, and at most the height less 60. On a 1280 by 800 area that is 790 by
    // 740.
    const QRect available = m_window->screen()->availableGeometry();
    EXPECT_LE(dialog->width(), std::min(790, available.width() - 40));
    EXPECT_LE(dialog->height(), available.height() - 60);
    auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("installByIdScroll"));
    ASSERT_TRUE(scroll);
    // Horizontal scrolling is always off, so the content is laid out within the dialog's width.
    EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// The dialog as a person sees it, in both themes, kept for a look.
TEST_F(InstallByIdTest, ScreenshotsInBothThemes)
{
    // The folder comes from a build definition and is created if missing.
    const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    for (const bool dark : { false, true }) {
        applyKestrunStyle(*application, dark);
        // The interface is rebuilt after each style change, so its widgets take the new theme; the
        // dialog is opened afresh each round.
        access().rebuildInterface();
        access().updateInstallAvailability();
        access().signedIn() = dark; // one picture with a pill that is not ready
        QDialog* dialog = openDialog();
        ASSERT_TRUE(dialog);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        if (dark) {
            type(QStringLiteral("https://apps.apple.com/ru/app/polycam/id1634422317"));
            access().installByStoreId(); // the confirmation as the user sees it
        } else {
            type(QStringLiteral("abc"));
        }
        // A short wait lets pending layout and paint events run before the grab.
        QTest::qWait(50);
        EXPECT_TRUE(dialog->grab().save(QDir(folder).filePath(QStringLiteral("install-by-id-%1.png").arg(theme))));
        // The pixel at (4, 4) must be the theme's canvas colour, showing that the dialog's
        // background follows the theme.
        EXPECT_EQ(dialog->grab().toImage().pixelColor(4, 4), QColor(dark ? darkTheme().canvas : lightTheme().canvas));

        // An Apple TV asks for its build number.
        selectDevice("AppleTV", "AppleTV11,1", "17.4");
        type(QStringLiteral("987654321"), QStringLiteral("891719779"));
        QTest::qWait(50);
        EXPECT_TRUE(
            dialog->grab().save(QDir(folder).filePath(QStringLiteral("install-by-id-appletv-%1.png").arg(theme))));
        // The iPhone is selected again and the dialog is closed, so the next round opens a fresh
        // dialog on the usual device.
        selectDevice("iPhone", "iPhone15,2", "17.4");
        dialog->close();
    }
    // Back to light, so later tests start from the light theme.
    applyKestrunStyle(*application, false);
}

} // namespace
} // namespace kestrun::test
