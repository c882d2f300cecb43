/*
 * Checks how the main window adapts its widgets to its size. Below a width threshold it goes
 * compact and below a height threshold it goes short, and a rebuild of the interface keeps the
 * current mode along with state held outside the widgets. LayoutTest resizes through resizeTo,
 * which flushes events so the window reacts before anything is read. expectLayout then compares
 * every adapted widget with the expected form through MainWindowTestAccess. Further tests check
 * chip captions and that help marks sit level with their text, and save screenshots in both themes
 * into the artifacts folder.
 */
#include "tests/app/window_fixture.h"

#include "ui/application_style.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/setup_view.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kestrun::ui {
namespace {

using kestrun::test::WindowTest;

class LayoutTest : public WindowTest {
protected:
    // Events are processed so the window's resize handling switches modes before any check reads a
    // widget. The size assertion makes a size the window does not take fail here, instead of being
    // checked against the wrong mode.
    void resizeTo(MainWindow& window, int width, int height)
    {
        window.resize(width, height);
        QCoreApplication::processEvents();
        ASSERT_EQ(window.size(), QSize(width, height));
    }

    // Every widget the layout mode adapts, in the wide or compact form and
    // the tall or short form.
    void expectLayout(MainWindow& window, bool compact, bool isShort, const char* name)
    {
        MainWindowTestAccess access(window);
        EXPECT_EQ(access.compactLayout(), compact) << name;
        EXPECT_EQ(access.shortLayout(), isShort) << name;
        // The device card's width is pinned by equal minimum and maximum: 320 in compact form, 360
        // otherwise. The side scroll area is 26 wider in both forms, 346 and 386.
        const int card = compact ? 320 : 360;
        EXPECT_EQ(access.deviceCard()->minimumWidth(), card) << name;
        EXPECT_EQ(access.deviceCard()->maximumWidth(), card) << name;
        EXPECT_EQ(access.readinessCard()->maximumWidth(), card) << name;
        EXPECT_EQ(access.sideScroll()->maximumWidth(), compact ? 346 : 386) << name;
        EXPECT_EQ(access.searchField()->maximumWidth(), compact ? 200 : 260) << name;
        // The count label shows only in the wide form. Column 1 of the catalogue and offloaded
        // tables hides only in compact form, while the installed table keeps it in both.
        EXPECT_EQ(!access.countLabel()->isHidden(), !compact) << name;
        EXPECT_EQ(access.catalogTable()->isColumnHidden(1), compact) << name;
        EXPECT_EQ(access.offloadedTable()->isColumnHidden(1), compact) << name;
        EXPECT_FALSE(access.installedTable()->isColumnHidden(1)) << name;
        // The compact caption drops the emoji and shortens the words; the trailing 0 is the
        // offloaded count of a window that has loaded none.
        EXPECT_EQ(access.offloadedChip()->text(),
                  compact ? QStringLiteral("Облачко 0") : QStringLiteral("☁️ С облачком 0"))
            << name;
        // The catalogue's count may change under the test: read what it is.
        const QPushButton* recommended = access.recommendedChip();
        // Compact form shows the chip's brief property, and wide form shows a star followed by its
        // label property, so the expected text is built from those properties.
        EXPECT_EQ(recommended->text(), compact ? recommended->property("brief").toString()
                                               : QStringLiteral("⭐ ") + recommended->property("label").toString())
            << name;
        EXPECT_TRUE(recommended->property("label").toString().startsWith(QStringLiteral("Рекомендуем"))) << name;
        EXPECT_EQ(access.offloadedChip()->property("compact").toBool(), compact) << name;
        // The readiness strip is hidden only in the short form.
        EXPECT_EQ(!access.readinessStrip()->isHidden(), !isShort) << name;
    }
};

TEST_F(LayoutTest, CompactAndShortLayoutsSwitchAtTheirThresholds)
{
    auto window = makeWindow();
    window->show();
    struct Case {
        int width;
        int height;
        bool compact;
        bool isShort;
    };
    // Cases sit one pixel either side of each threshold: 1099 wide is compact while 1100 is not,
    // and 659 tall is short while 660 is not. 1000x600 sets both modes at once, and the last case
    // returns to the start size to check that both modes switch back.
    for (const Case c : {Case{1180, 760, false, false}, Case{1099, 760, true, false}, Case{1100, 760, false, false},
                         Case{1180, 659, false, true}, Case{1180, 660, false, false}, Case{1000, 600, true, true},
                         Case{1180, 760, false, false}}) {
        // The name, such as 1099x760, tags every failed expectation with its case.
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        resizeTo(*window, c.width, c.height);
        expectLayout(*window, c.compact, c.isShort, name.c_str());
    }
}

TEST_F(LayoutTest, ResizingWithinOneModeTouchesNothing)
{
    auto window = makeWindow();
    window->show();
    MainWindowTestAccess access(*window);
    resizeTo(*window, 1300, 800);
    // The hand-set width of 123 marks the field. 1200x700 stays wide and tall, so if that resize
    // reapplied the mode, the field would get back its mode width of 260.
    access.searchField()->setFixedWidth(123);
    resizeTo(*window, 1200, 700);
    EXPECT_EQ(access.searchField()->maximumWidth(), 123);
}

// The theme switch rebuilds every widget; in a compact or short window the
// new widgets must take that layout at once, not wait for the next resize
// that changes the mode.
TEST_F(LayoutTest, ARebuildKeepsTheCurrentLayout)
{
    auto window = makeWindow();
    window->show();
    MainWindowTestAccess access(*window);
    // 1000x600 puts the window into compact and short form before the rebuild.
    resizeTo(*window, 1000, 600);
    // A non-default catalogue page and a checked offloaded chip are set here. After the rebuild
    // the checks expect the defaults instead: the recommended chip checked, stack index 0 and the
    // dashboard shown.
    access.catalogStack()->setCurrentIndex(2);
    access.offloadedChip()->setChecked(true);
    // QPointer becomes null when its widget is destroyed, so it tells whether the rebuild really
    // replaced the old field.
    QPointer<QLineEdit> oldSearch = access.searchField();

    access.rebuildInterface();
    QCoreApplication::processEvents();
    // Widgets released with deleteLater go away only when DeferredDelete events are delivered, so
    // they are sent explicitly before the old field is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldSearch.isNull()) << "the old widgets are gone";
    expectLayout(*window, true, true, "rebuilt compact and short");
    EXPECT_TRUE(access.recommendedChip()->isChecked());
    EXPECT_EQ(access.catalogStack()->currentIndex(), 0);
    EXPECT_EQ(access.pages()->currentWidget(), access.dashboard());

    // The new widgets must also follow later mode changes, here back to wide and tall at 1180x760.
    resizeTo(*window, 1180, 760);
    expectLayout(*window, false, false, "wide again after the rebuild");
}

TEST_F(LayoutTest, KeptStateReturnsAfterARebuild)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    // A fresh window hides both the update pill and the restore-devices button.
    EXPECT_FALSE(!access.updatePill()->isHidden());
    EXPECT_FALSE(!access.restoreDevicesButton()->isHidden());

    // The update offer and the hidden device set are held outside the widgets. After the rebuild
    // the pill's text carries both arguments, 0.3.0 and 90, and the restore button shows because a
    // device is hidden.
    access.onUpdateAvailable(QStringLiteral("0.3.0"), 90);
    access.hiddenDevices().insert("00008101000A1B2C3D4E5F60");
    access.rebuildInterface();
    EXPECT_EQ(access.updatePill()->text(), QStringLiteral("⬆ Обновить до 0.3.0 (90)"));
    EXPECT_TRUE(!access.updatePill()->isHidden());
    EXPECT_TRUE(!access.restoreDevicesButton()->isHidden());
}

TEST_F(LayoutTest, ChipCaptionsKeepTheirParts)
{
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    QPushButton* chip = access.installedChip();
    EXPECT_EQ(chip->property("emoji").toString(), QStringLiteral("📱"));
    EXPECT_EQ(chip->property("label").toString(), QStringLiteral("Установлены 0"));
    EXPECT_EQ(chip->property("brief").toString(), QStringLiteral("Установлены 0")) << "an empty brief is the label";
    EXPECT_TRUE(access.recommendedChip()->isChecked());
    EXPECT_FALSE(access.offloadedChip()->isChecked());
}

// How far each shown help mark's middle sits below the middle of the last
// text line of its label, by the label's text as it is laid out.
std::vector<std::pair<QString, int>> markOffsets(QWidget* page)
{
    std::vector<std::pair<QString, int>> offsets;
    for (HelpLine* line : page->findChildren<HelpLine*>()) {
        QLabel* label = line->label();
        // Hidden lines, hidden marks and empty labels are skipped, so only marks a person can see
        // are measured.
        if (!line->isVisibleTo(page) || !line->mark()->isVisibleTo(page) || label->text().isEmpty())
            continue;
        // A wrapping label reports its text height through heightForWidth at its current width;
        // otherwise its size hint's height is taken.
        const int textHeight
            = label->hasHeightForWidth() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        const Qt::Alignment vertical = label->alignment() & Qt::AlignVertical_Mask;
        // The text block's top follows the vertical alignment. For example, centred 20-pixel text
        // in a 40-pixel label starts at (40 - 20) / 2 = 10.
        const int top = vertical == Qt::AlignTop ? 0
            : vertical == Qt::AlignBottom        ? label->height() - textHeight
                                                 : (label->height() - textHeight) / 2;
        // The last line's middle is half a font line above the text's bottom. With top 10, text
        // height 20 and a 16-pixel line, that is 10 + 20 - 8 = 22.
        const int lastLineMiddle = top + textHeight - label->fontMetrics().height() / 2;
        // Subtracting the label's position puts the mark's centre in the label's coordinates, the
        // same ones top and lastLineMiddle use.
        const QRect mark = line->mark()->geometry().translated(-label->pos());
        offsets.emplace_back(label->text(), mark.center().y() - lastLineMiddle);
    }
    return offsets;
}

// A help mark belongs to the line of text it ends, however tall the row
// around its line is.
TEST_F(LayoutTest, HelpMarksSitLevelWithTheirText)
{
    // The light style is applied before the window is built, so the window is laid out under the
    // styled application.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    applyKestrunStyle(*application, false);
    auto window = makeWindow();
    MainWindowTestAccess access(*window);
    window->show();
    QCoreApplication::processEvents();
    // The start-up hint has no help; the one of an unplugged phone has.
    access.showDevice(DeviceInfo(), QStringLiteral("iPhone или iPad не подключён."));
    // One wide and tall size and one compact and short size, so marks are checked in both layouts.
    for (const QSize size : { QSize(1180, 760), QSize(1000, 600) }) {
        resizeTo(*window, size.width(), size.height());
        for (QWidget* page : { access.dashboard(), static_cast<QWidget*>(access.setupView()) }) {
            access.pages()->setCurrentWidget(page);
            QCoreApplication::processEvents();
            const auto offsets = markOffsets(page);
            // Minimum counts of five on the dashboard and three on the setup page keep a page
            // whose marks all vanished from passing with an empty list.
            EXPECT_GE(offsets.size(), page == access.dashboard() ? 5u : 3u);
            for (const auto& [text, offset] : offsets)
                EXPECT_LE(std::abs(offset), 3) << text.toStdString() << " at " << size.width() << "x" << size.height();
        }
    }
}

// The dashboard as a person sees it, in both themes, kept for a look.
TEST_F(LayoutTest, DashboardScreenshotsInBothThemes)
{
    // KESTRUN_ARTIFACTS_DIR gives the folder at build time; it is created if it is missing.
    const QString folder = QStringLiteral(KESTRUN_ARTIFACTS_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    // Each theme gets its own window, built after the style is applied so it takes that theme.
    for (const bool dark : {false, true}) {
        applyKestrunStyle(*application, dark);
        auto window = makeWindow();
        MainWindowTestAccess access(*window);
        access.pages()->setCurrentWidget(access.dashboard());
        window->resize(1180, 760);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The short wait after exposure lets pending paints finish before the grab.
        QTest::qWait(50);
        const QImage image = window->grab().toImage();
        const QString path = QDir(folder).filePath(dark ? QStringLiteral("dashboard-dark.png")
                                                        : QStringLiteral("dashboard-light.png"));
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        // Dividing by the device pixel ratio compares logical size, so a high-DPI screen still
        // yields 1180x760.
        EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(1180, 760));
        // The pixel at (4, 4), near the corner, must be the theme's canvas colour, showing the
        // theme reached the window.
        EXPECT_EQ(image.pixelColor(4, 4), QColor(dark ? darkTheme().canvas : lightTheme().canvas));

        // The More menu with the keep-copies choice, and the tools setup page.
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QMenu* menu = access.moreMenu();
        // The point (900, 60) is in window coordinates and is mapped to the screen, because popup
        // takes a global position.
        menu->popup(window->mapToGlobal(QPoint(900, 60)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        EXPECT_TRUE(menu->grab().save(QDir(folder).filePath(QStringLiteral("more-menu-%1.png").arg(theme))));
        menu->hide();
        access.pages()->setCurrentWidget(access.setupView());
        QTest::qWait(50);
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("setup-%1.png").arg(theme))));
    }
    // The light style is restored so later tests do not start in the dark theme.
    applyKestrunStyle(*application, false);
}

} // namespace
} // namespace kestrun::ui
