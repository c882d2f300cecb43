/*
 * Drives SetupView, the screen that reports which tools were found, through its public calls, and
 * checks what a user would see: texts, theme colours, which install buttons show and whether
 * continue is enabled. The fixture finds widgets by object name where the view sets one, and
 * otherwise by button text or label prefix, so these tests also pin the exact wording. showTools
 * takes a folder and four paths, where an empty path means not found. Three tools are required,
 * and the fourth only changes its own line. A last test renders the screen in both themes and
 * writes both as PNG files.
 */
#include "platform/system_paths.h"
#include "ui/application_style.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/setup_view.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kestrun::ui {
namespace {

// Fixed paths given to showTools as found tools; the view shows them with native separators, as
// the expectations below build them with QDir::toNativeSeparators.
const QString kIpatool = QStringLiteral("/opt/Кеструн/Tools/ipatool.exe");
const QString kGoIos = QStringLiteral("/opt/Кеструн/Tools/ios.exe");
const QString kInspector = QStringLiteral("/opt/Кеструн/Tools/kestrun-ipa-inspect.exe");
const QString kInstaller = QStringLiteral("/usr/bin/ideviceinstaller");

// The names a user looks for on this system: ".exe" only on Windows.
QString exe(const char* name)
{
    return QString::fromLatin1(name) + QString::fromStdString(std::string(kExecutableSuffix));
}

// Built with exe(), so the expected text matches the tool name the view writes on the running
// platform.
const QString kIpatoolMissing
    = QStringLiteral("Не найден %1. Нажмите «Установить»: «Кеструн» скачает его со своего сервера").arg(exe("ipatool"));
// This text replaces kIpatoolMissing when the view is told an antivirus is suspected and the tool
// is still missing.
const QString kIpatoolRemovedByAntivirus
    = QStringLiteral("%1 снова пропал после восстановления. Похоже, его удаляет антивирус: в «Безопасности "
                     "Windows» откройте «Журнал защиты», восстановите файл и нажмите «Проверить снова»")
          .arg(exe("ipatool"));

// The screen's parts as a user finds them: by name, else by text.
class SetupViewTest : public ::testing::Test {
protected:
    // A fresh view for each test, sized large enough for every row to lay out; the unique_ptr
    // deletes it, with its children, when the fixture ends.
    SetupViewTest()
        : m_view(std::make_unique<SetupView>())
    {
        m_view->resize(1000, 900);
    }

    // All three install buttons share one object name; the tests take findChildren's order as
    // first, second and third required tool.
    QList<QPushButton*> installButtons() const
    {
        return m_view->findChildren<QPushButton*>(QStringLiteral("setupInstallTools"));
    }
    QPushButton* continueButton() const { return m_view->findChild<QPushButton*>(QStringLiteral("setupContinue")); }
    QLabel* repairStatus() const { return m_view->findChild<QLabel*>(QStringLiteral("setupRepairStatus")); }
    QLabel* inspectorStatus() const { return m_view->findChild<QLabel*>(QStringLiteral("setupInspectorStatus")); }
    QLabel* fallbackStatus() const { return m_view->findChild<QLabel*>(QStringLiteral("setupFallbackStatus")); }

    // The first button whose text matches exactly, or null when none does.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* candidate : m_view->findChildren<QPushButton*>()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }
    QPushButton* windowsSecurityLink() const { return button(QStringLiteral("Открыть «Безопасность Windows»")); }

    // The label whose text starts with prefix, or null.
    QLabel* label(const QString& prefix) const
    {
        // A prefix match finds texts that carry a path or a count after a fixed start; the first
        // match wins, so a prefix must single out one label.
        for (QLabel* candidate : m_view->findChildren<QLabel*>()) {
            if (candidate->text().startsWith(prefix))
                return candidate;
        }
        return nullptr;
    }
    QString countText() const { return label(QStringLiteral("Обязательные утилиты на месте"))->text(); }

    // Uses isVisibleTo the view instead of isVisible, because most tests never show the view; a
    // null widget counts as not visible.
    bool visible(QWidget* widget) const { return widget != nullptr && widget->isVisibleTo(m_view.get()); }

    std::unique_ptr<SetupView> m_view;
};

bool hasColour(const QLabel* label, const QString& colour)
{
    // Checks the style sheet text, not the painted colour, so the view must write exactly "color:"
    // and the theme's string followed by a semicolon, with no space.
    return label->styleSheet().contains(QStringLiteral("color:%1;").arg(colour));
}

TEST_F(SetupViewTest, AFreshScreenShowsEveryToolMissing)
{
    const Theme& theme = activeTheme();
    // Before any showTools call, the screen counts 0 of 3 and keeps continue disabled.
    EXPECT_EQ(countText(), QStringLiteral("Обязательные утилиты на месте: 0 из 3"));
    EXPECT_FALSE(continueButton()->isEnabled());
    QLabel* summary = label(QStringLiteral("Не хватает утилит: установка пока заблокирована"));
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(hasColour(summary, theme.warning));

    QLabel* ipatool = label(kIpatoolMissing);
    QLabel* goIos = label(QStringLiteral("Не найден ") + exe("ios"));
    ASSERT_NE(ipatool, nullptr);
    ASSERT_NE(goIos, nullptr);
    EXPECT_EQ(inspectorStatus()->text(), QStringLiteral("Не найден ") + exe("kestrun-ipa-inspect"));
    for (QLabel* required : { ipatool, goIos, inspectorStatus() })
        EXPECT_TRUE(hasColour(required, theme.warning)) << required->text().toStdString();
    // The missing optional tool is reported in the muted colour rather than the warning one, and
    // its text says installs will take the other route.
    EXPECT_EQ(fallbackStatus()->text(),
              QStringLiteral("Не найден %1: установка пойдёт только через go-ios").arg(exe("ideviceinstaller")));
    EXPECT_TRUE(hasColour(fallbackStatus(), theme.muted));

    // One install button for each required tool; all start visible and enabled.
    ASSERT_EQ(installButtons().size(), 3);
    for (QPushButton* install : installButtons()) {
        EXPECT_TRUE(visible(install));
        EXPECT_TRUE(install->isEnabled());
        EXPECT_EQ(install->text(), QStringLiteral("Установить"));
    }
    EXPECT_NE(label(QStringLiteral("Папка Tools рядом с «Кеструном»")), nullptr);
    // The repair line and the security link stay hidden until a repair or a suspicion is reported.
    EXPECT_FALSE(visible(repairStatus()));
    EXPECT_FALSE(visible(windowsSecurityLink()));
}

TEST_F(SetupViewTest, RowsCountAndContinueFollowTheRequiredTools)
{
    struct Case {
        const char* name;
        bool ipatool, goIos, inspector, installer;
        int count;
    };
    // Only the three required tools count; the fourth, kInstaller, never changes the count or
    // whether continue is enabled.
    const Case cases[] = {
        { "all four", true, true, true, true, 3 },
        { "the optional one missing never blocks", true, true, true, false, 3 },
        { "only the inspector missing", true, true, false, true, 2 },
        { "only go-ios missing", true, false, true, false, 2 },
        { "only ipatool found", true, false, false, false, 1 },
        { "only the optional one", false, false, false, true, 0 },
    };
    const Theme& theme = activeTheme();
    for (const Case& c : cases) {
        // Every case calls showTools on the same view, so this also checks that a later call fully
        // replaces the state left by the one before.
        m_view->showTools(QStringLiteral("/home/user/.local/share/Кеструн/Tools"), c.ipatool ? kIpatool : QString(),
                          c.goIos ? kGoIos : QString(), c.inspector ? kInspector : QString(),
                          c.installer ? kInstaller : QString());
        EXPECT_EQ(countText(), QStringLiteral("Обязательные утилиты на месте: %1 из 3").arg(c.count)) << c.name;
        EXPECT_EQ(continueButton()->isEnabled(), c.count == 3) << c.name;
        QLabel* summary = label(c.count == 3 ? QStringLiteral("Все три утилиты на месте")
                                             : QStringLiteral("Не хватает утилит: установка пока заблокирована"));
        ASSERT_NE(summary, nullptr) << c.name;
        EXPECT_TRUE(hasColour(summary, c.count == 3 ? theme.success : theme.warning)) << c.name;

        const QList<QPushButton*> installs = installButtons();
        // Install button i shows only while its tool is missing: index 0 for kIpatool, 1 for
        // kGoIos, 2 for kInspector.
        EXPECT_EQ(visible(installs[0]), !c.ipatool) << c.name;
        EXPECT_EQ(visible(installs[1]), !c.goIos) << c.name;
        EXPECT_EQ(visible(installs[2]), !c.inspector) << c.name;

        const QString inspectorText = c.inspector ? QStringLiteral("Найден: ") + QDir::toNativeSeparators(kInspector)
                                                  : QStringLiteral("Не найден ") + exe("kestrun-ipa-inspect");
        EXPECT_EQ(inspectorStatus()->text(), inspectorText) << c.name;
        EXPECT_TRUE(hasColour(inspectorStatus(), c.inspector ? theme.success : theme.warning)) << c.name;
        // The text for a missing optional tool is checked on the fresh screen; here only the found
        // case is checked.
        if (c.installer) {
            EXPECT_EQ(fallbackStatus()->text(), QStringLiteral("Найден: ") + QDir::toNativeSeparators(kInstaller));
            EXPECT_TRUE(hasColour(fallbackStatus(), theme.success)) << c.name;
        }
        // The found line for kGoIos has no object name, so it is looked up by its text.
        EXPECT_EQ(label(QStringLiteral("Найден: ") + QDir::toNativeSeparators(kGoIos)) != nullptr, c.goIos) << c.name;
    }
    // The folder passed to showTools appears in a label, in native form.
    EXPECT_NE(label(QDir::toNativeSeparators(QStringLiteral("/home/user/.local/share/Кеструн/Tools"))), nullptr);
}

TEST_F(SetupViewTest, TheAntivirusHintNeedsTheFlagAndAMissingIpatool)
{
    struct Case {
        const char* name;
        bool suspected;
        bool ipatoolFound;
        bool hint;
    };
    const Case cases[] = {
        { "suspected and missing", true, false, true },
        { "suspected but found", true, true, false },
        { "missing without suspicion", false, false, false },
        { "neither", false, true, false },
    };
    // The flag is set before each search result; the cases run one after another on one view.
    for (const Case& c : cases) {
        m_view->setAntivirusSuspected(c.suspected);
        m_view->showTools(QString(), c.ipatoolFound ? kIpatool : QString(), kGoIos, QString(), QString());
        EXPECT_EQ(visible(windowsSecurityLink()), c.hint) << c.name;
        EXPECT_EQ(label(kIpatoolRemovedByAntivirus) != nullptr, c.hint) << c.name;
        // With the flag set, the antivirus text replaces the plain missing text, so the two never
        // show together.
        EXPECT_EQ(label(kIpatoolMissing) != nullptr, !c.ipatoolFound && !c.suspected) << c.name;
    }

    // The flag waits for the next search result.
    m_view->setAntivirusSuspected(false);
    m_view->showTools(QString(), QString(), QString(), QString(), QString());
    m_view->setAntivirusSuspected(true);
    // Setting the flag alone changes nothing on screen; only the next showTools call shows the
    // link.
    EXPECT_FALSE(visible(windowsSecurityLink()));
    m_view->showTools(QString(), QString(), QString(), QString(), QString());
    EXPECT_TRUE(visible(windowsSecurityLink()));
}

TEST_F(SetupViewTest, RepairStatesDriveTheLineAndTheInstallButtons)
{
    const Theme& theme = activeTheme();
    // While a repair runs (true), the line takes the accent colour and every install button is
    // disabled with a downloading label, so no second download can be started from the screen.
    m_view->showToolsRepair(QStringLiteral("Скачиваю файлы «Кеструна» с нашего сервера: 42%"), true);
    EXPECT_TRUE(visible(repairStatus()));
    EXPECT_EQ(repairStatus()->text(), QStringLiteral("Скачиваю файлы «Кеструна» с нашего сервера: 42%"));
    EXPECT_TRUE(hasColour(repairStatus(), theme.accent));
    for (QPushButton* install : installButtons()) {
        EXPECT_FALSE(install->isEnabled());
        EXPECT_EQ(install->text(), QStringLiteral("Скачиваю…"));
    }

    // An ended repair (false) with text keeps its message in the muted colour and re-enables the
    // install buttons.
    m_view->showToolsRepair(QStringLiteral("Не удалось скачать файлы. Проверьте интернет и нажмите «Установить» ещё раз."),
                            false);
    EXPECT_TRUE(visible(repairStatus()));
    EXPECT_TRUE(hasColour(repairStatus(), theme.muted));
    for (QPushButton* install : installButtons()) {
        EXPECT_TRUE(install->isEnabled());
        EXPECT_EQ(install->text(), QStringLiteral("Установить"));
    }

    m_view->showToolsRepair(QStringLiteral("Связываюсь с сервером «Кеструна»…"), true);
    // Empty text hides the line, whatever state came before it.
    m_view->showToolsRepair(QString(), false);
    EXPECT_FALSE(visible(repairStatus()));
    for (QPushButton* install : installButtons()) {
        EXPECT_TRUE(install->isEnabled());
        EXPECT_EQ(install->text(), QStringLiteral("Установить"));
    }
}

// A failed download stays only while a tool is still missing; a repair that
// runs keeps its line.
TEST_F(SetupViewTest, ARepairFailureGoesOnceEveryToolIsFound)
{
    const QString failed = QStringLiteral("Не удалось скачать файлы: Не удалось получить обновление с сервера.");
    m_view->showToolsRepair(failed, false);
    // kGoIos is still missing, so the failure line stays.
    m_view->showTools(QString(), kIpatool, QString(), kInspector, QString());
    EXPECT_TRUE(visible(repairStatus()));
    EXPECT_EQ(repairStatus()->text(), failed);

    // With all three required tools found, the failure line goes.
    m_view->showTools(QString(), kIpatool, kGoIos, kInspector, QString());
    EXPECT_FALSE(visible(repairStatus()));

    // A repair that is still running keeps its line, and its disabled buttons, even when every
    // tool is found.
    m_view->showToolsRepair(QStringLiteral("Связываюсь с сервером «Кеструна»…"), true);
    m_view->showTools(QString(), kIpatool, kGoIos, kInspector, QString());
    EXPECT_TRUE(visible(repairStatus()));
    EXPECT_FALSE(installButtons().front()->isEnabled());
}

// The folder shown is the personal one: the line above it does not claim it
// lies beside the program.
TEST_F(SetupViewTest, TheFolderCardDoesNotPlaceThePersonalFolderBesideTheProgram)
{
    m_view->showTools(QStringLiteral("/home/user/.local/share/Кеструн/Tools"), kIpatool, kGoIos, kInspector, QString());
    // Both texts are matched as prefixes, so each line's exact start is pinned.
    EXPECT_EQ(label(QStringLiteral("Утилиты лежат в папке Tools рядом с «Кеструном»")), nullptr);
    EXPECT_NE(label(QStringLiteral("Утилиты, поставленные вручную, кладите в эту папку Tools")), nullptr);
}

TEST_F(SetupViewTest, EverySearchClearsTheFailureLine)
{
    const QString failure = QStringLiteral("Папка Tools создана, но Проводник Windows не смог её открыть.");
    // showFailure shows a line. The next showTools empties and hides it, and an empty failure
    // hides it too.
    m_view->showFailure(failure);
    QLabel* line = label(failure);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(visible(line));
    m_view->showTools(QString(), kIpatool, kGoIos, kInspector, QString());
    // The same label object is reused and emptied rather than removed.
    EXPECT_TRUE(line->text().isEmpty());
    EXPECT_FALSE(visible(line));
    m_view->showFailure(failure);
    m_view->showFailure(QString());
    EXPECT_FALSE(visible(line));
}

TEST_F(SetupViewTest, ButtonsEmitTheirRequests)
{
    // A suspected antivirus with nothing found makes every button present: three installs and the
    // security link.
    m_view->setAntivirusSuspected(true);
    m_view->showTools(QString(), QString(), QString(), QString(), QString());
    QSignalSpy back(m_view.get(), &SetupView::backRequested);
    QSignalSpy recheck(m_view.get(), &SetupView::recheckRequested);
    QSignalSpy openFolder(m_view.get(), &SetupView::openToolsFolderRequested);
    QSignalSpy install(m_view.get(), &SetupView::installToolsRequested);
    QSignalSpy security(m_view.get(), &SetupView::openWindowsSecurityRequested);
    QSignalSpy appleDevices(m_view.get(), &SetupView::appleDevicesRequested);
    QSignalSpy proceed(m_view.get(), &SetupView::continueRequested);

    // Shown so that the buttons get their clicks as they would on screen.
    m_view->show();
    // ASSERT inside a lambda that returns void stops only the lambda, so a missing button records
    // a failure and the test goes on.
    const auto click = [](QPushButton* target) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton);
    };
    click(button(QStringLiteral("Закрыть")));
    click(button(QStringLiteral("Проверить снова")));
    click(button(QStringLiteral("Открыть папку Tools")));
    for (QPushButton* each : installButtons())
        click(each);
    click(windowsSecurityLink());
    // An exact match, so this is only the button whose whole text is that word.
    click(button(QStringLiteral("Открыть")));
    click(continueButton());
    // A click on a disabled button emits nothing.
    EXPECT_EQ(proceed.count(), 0) << "disabled while tools are missing";
    m_view->showTools(QString(), kIpatool, kGoIos, kInspector, QString());
    click(continueButton());

    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(recheck.count(), 1);
    EXPECT_EQ(openFolder.count(), 1);
    // One request for each of the three install buttons.
    EXPECT_EQ(install.count(), 3);
    EXPECT_EQ(security.count(), 1);
    EXPECT_EQ(appleDevices.count(), 1);
    EXPECT_EQ(proceed.count(), 1);
}

TEST_F(SetupViewTest, TheSignInLineFollowsTheChannel)
{
    const QString help = QStringLiteral(
        "Пароль вводится в «Кеструне» и передаётся ipatool. Сохранённый вход держит сама утилита на этом компьютере: "
        "на Mac в Связке ключей, на Windows в защищённом хранилище профиля. Кнопка «Выйти» удаляет его.");
    // The channel state switches the wording of the sign-in line; both states keep the same help
    // text.
    for (const bool inUse : { true, false }) {
        m_view->setChannelInUse(inUse);
        const QString text = inUse ? QStringLiteral("Вход идёт через защищённый канал, «Кеструн» пароль не хранит")
                                   : QStringLiteral("«Кеструн» не хранит ваш пароль");
        QLabel* line = label(text);
        ASSERT_NE(line, nullptr) << inUse;
        // The label's parent is the HelpLine that wraps it, and the mark's subject is the label's
        // own text.
        auto* helpLine = qobject_cast<HelpLine*>(line->parentWidget());
        ASSERT_NE(helpLine, nullptr);
        EXPECT_EQ(helpLine->mark()->accessibleName(), QStringLiteral("Подробнее: %1").arg(text));
        EXPECT_EQ(helpLine->mark()->helpText(), help);
    }
}

QString artifactPath(bool dark)
{
    // KESTRUN_ARTIFACTS_DIR must be a string literal, because it is joined to the file name by
    // literal concatenation inside QStringLiteral.
    return QStringLiteral(KESTRUN_ARTIFACTS_DIR "/setup-view-%1.png")
        .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

// A screen in the middle of things: two tools found, ipatool gone again
// after a repair, the repair line and a failure showing. Saved for a person
// to look at.
TEST(SetupViewPicture, BothThemesRenderAndAreSaved)
{
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KESTRUN_ARTIFACTS_DIR)));
    QImage images[2];
    for (const bool dark : { false, true }) {
        // The style is set before the view is created, so the view is built under that theme.
        applyKestrunStyle(app, dark);
        SetupView view;
        view.resize(1180, 1040);
        view.setAntivirusSuspected(true);
        view.showTools(QStringLiteral("/home/user/.local/share/Кеструн/Tools"), QString(), kGoIos, kInspector,
                       QString());
        view.showToolsRepair(QStringLiteral("Скачиваю файлы «Кеструна» с нашего сервера: 42%"), true);
        view.setChannelInUse(true);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QCoreApplication::processEvents();
        const QImage image = view.grab().toImage();
        ASSERT_FALSE(image.isNull());
        // Pixel (3,3), near the top-left corner, is expected to be bare background in the theme's
        // canvas colour.
        EXPECT_EQ(image.pixelColor(3, 3).rgb(), QColor::fromString(activeTheme().canvas).rgb());
        QSet<QRgb> colours;
        // Every fifth pixel in each direction is sampled; more than 30 distinct colours means text
        // and controls were painted, not just a blank canvas.
        for (int y = 0; y < image.height(); y += 5)
            for (int x = 0; x < image.width(); x += 5)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 30);
        EXPECT_TRUE(image.save(artifactPath(dark))) << artifactPath(dark).toStdString();
        images[dark ? 1 : 0] = image;
    }
    // The light and dark renders must differ.
    EXPECT_NE(images[0], images[1]);
    // Restores the light style, so later tests in the same process start from the default.
    applyKestrunStyle(app, false);
}

} // namespace
} // namespace kestrun::ui
