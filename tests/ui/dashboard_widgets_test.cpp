/*
 * Google Test cases for the dashboard widget builders, each building a real Qt widget and checking
 * its style sheet, font, effect, behaviour under mouse and keyboard input, or its rendered pixels.
 * Most tests first call applyKestrunStyle, which sets the theme that activeTheme() returns and
 * that the builders read. The loops over false and true repeat a check for the light and the dark
 * theme. Pixel tests grab a widget into a QImage and compare it with a second rendering or with
 * theme colours, and the helpers iconColour, cardPicture, largestChannelDifference and
 * firstInkColumn do that image work.
 */
#include "ui/application_style.h"
#include "ui/card_shadow.h"
#include "ui/clickable_row.h"
#include "ui/column_widget.h"
#include "ui/dashboard_widgets.h"
#include "ui/theme.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

namespace kestrun::ui {
namespace {

// Returns the running application as the QApplication that applyKestrunStyle takes by reference,
// so the process must have created a QApplication before any test runs.
QApplication& app()
{
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// The colour of the most opaque pixel of an icon: the colour it was painted in.
QColor iconColour(const QIcon& icon)
{
    // Asks for an 18 by 18 icon at ratio 2, so the scan walks device pixels rather than logical
    // ones.
    const QImage image = icon.pixmap(QSize(18, 18), 2.0).toImage();
    // Starting fully transparent lets any painted pixel win, and a blank icon returns transparent.
    // Only a strictly greater alpha replaces the current pick, so among equally opaque pixels the
    // first one in row order is kept.
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    return best;
}

TEST(Builders, TitleAndMutedTakeTheThemeColours)
{
    applyKestrunStyle(app(), false);
    // The default label font under the applied style is the base, so the title is checked as base
    // plus 5 points rather than as an absolute size.
    const qreal base = QLabel().font().pointSizeF();
    std::unique_ptr<QLabel> title(makeTitle(QStringLiteral("Устройство"), 5));
    // makeTitle returns a label with no parent, which is why the unique_ptr can own and delete it.
    EXPECT_EQ(title->parent(), nullptr);
    EXPECT_EQ(title->font().pointSizeF(), base + 5);
    EXPECT_EQ(title->font().weight(), QFont::Bold);
    EXPECT_EQ(title->styleSheet(), QStringLiteral("color:#251313;background:transparent;border:0;"));

    std::unique_ptr<QLabel> muted(makeMuted(QStringLiteral("Пояснение")));
    EXPECT_TRUE(muted->wordWrap());
    EXPECT_EQ(muted->styleSheet(), QStringLiteral("color:#8A7A78;background:transparent;border:0;"));
}

// Names from devices and tools: shown as they are, never as markup.
TEST(Builders, OutsideTextIsNeverMarkup)
{
    // Markup that a rich-text label would draw as bold text with an image, so plain display is
    // easy to tell apart.
    const QString name = QStringLiteral("<b>Анна</b><img src=x.png>");
    std::unique_ptr<QLabel> title(makeTitle(name, 3));
    std::unique_ptr<QLabel> muted(makeMuted(name));
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(muted->textFormat(), Qt::PlainText);

    // Text with no markup characters comes back unchanged.
    EXPECT_EQ(plainToolTip(QStringLiteral("com.example.notes")), QStringLiteral("com.example.notes"));
    const QString tip = plainToolTip(name);
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    // The angle brackets come back as entities, so the tooltip shows them literally instead of
    // formatting them.
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;Анна&lt;/b&gt;")));
}

TEST(Builders, CardHasTheThemeColoursAndAShadowOfItsTheme)
{
    for (const bool dark : { false, true }) {
        applyKestrunStyle(app(), dark);
        const Theme& theme = activeTheme();
        std::unique_ptr<QFrame> card(makeCard());
        EXPECT_EQ(card->objectName(), QStringLiteral("card"));
        // The selector matches only the frame named card, so its background, border and radius do
        // not cascade to child widgets such as labels.
        EXPECT_EQ(card->styleSheet(),
            QStringLiteral("QFrame#card{background:%1;border:1px solid %2;border-radius:24px;}")
                .arg(theme.card, theme.border));
        // makeCard installs a CardShadow as the graphics effect. qobject_cast yields null for any
        // other effect type, and ASSERT_NE stops the test before the dereference.
        auto* shadow = qobject_cast<CardShadow*>(card->graphicsEffect());
        ASSERT_NE(shadow, nullptr);
        // The shadow is black in both themes, with alpha 90 in dark and 18 in light.
        EXPECT_EQ(shadow->colour(), QColor(0, 0, 0, dark ? 90 : 18));
    }
}

// A canvas holding one card of the given height with two labels, as a
// picture; `blurred` puts Qt's blurred drop shadow of the same colour,
// radius and offset in place of the card's own shadow.
QImage cardPicture(bool blurred, int cardHeight)
{
    QWidget holder;
    // Without WA_StyledBackground a plain QWidget does not paint its style-sheet background, and
    // the canvas colour would be missing from the grab.
    holder.setAttribute(Qt::WA_StyledBackground);
    holder.setStyleSheet(QStringLiteral("QWidget#holder{background:%1;}").arg(activeTheme().canvas));
    holder.setObjectName(QStringLiteral("holder"));
    // The holder is 80 px taller than the card, which matches the 30 px top and 50 px bottom
    // margins and leaves room below for the downward shadow.
    holder.resize(420, cardHeight + 80);
    auto* layout = new QVBoxLayout(&holder);
    layout->setContentsMargins(40, 30, 40, 50);
    QFrame* card = makeCard();
    card->setFixedHeight(cardHeight);
    auto* inside = new QVBoxLayout(card);
    inside->addWidget(new QLabel(QStringLiteral("Устройство")));
    if (blurred) {
        auto* shadow = new QGraphicsDropShadowEffect;
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 6);
        // The colour is read from the card's CardShadow before setGraphicsEffect replaces, and
        // deletes, that effect.
        shadow->setColor(qobject_cast<CardShadow*>(card->graphicsEffect())->colour());
        card->setGraphicsEffect(shadow);
    }
    layout->addWidget(card);
    // Both pictures are converted to one pixel format, so pixel() compares like with like.
    return holder.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Returns the largest absolute difference in red, green or blue over all pixels and ignores alpha.
// Images of different sizes score the worst case 255, so the loop never reads out of bounds. The
// outer loop also stops once 255 is reached, because nothing can exceed it.
int largestChannelDifference(const QImage& a, const QImage& b)
{
    int largest = a.size() == b.size() ? 0 : 255;
    for (int y = 0; largest < 255 && y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // For example, p = (10, 20, 30) and q = (14, 20, 25) give channel differences of 4, 0
            // and 5, so largest becomes at least 5.
            largest = std::max({ largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)) });
        }
    }
    return largest;
}

TEST(Builders, CardShadowLooksLikeTheBlurredShadowInBothThemes)
{
    for (const bool dark : { false, true }) {
        applyKestrunStyle(app(), dark);
        // A tall card stretches the nine-part picture; a short one has its own.
        for (const int height : { 220, 70 }) {
            SCOPED_TRACE(testing::Message() << "dark " << dark << ", height " << height);
            // The first picture uses the card's own CardShadow, and the second swaps in a
            // QGraphicsDropShadowEffect with the same colour, radius and offset.
            const QImage painted = cardPicture(false, height);
            const QImage blurred = cardPicture(true, height);
            // A few levels apart where a denser screen scales the picture.
            EXPECT_LE(largestChannelDifference(painted, blurred), 8);
        }
    }
}

// A label that counts its paints.
class CountedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Public so the test can read the count and reset it to zero after the window settles.
    int paints = 0;

protected:
    // The count goes up before delegating, so every paint event that reaches the label is counted.
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        QLabel::paintEvent(event);
    }
};

// The card keeps its CardShadow effect here. The test checks that repeated updates to one label
// inside it still leave the sibling label unpainted.
TEST(Builders, AChangeInsideACardRepaintsOnlyWhatChanged)
{
    applyKestrunStyle(app(), false);
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    layout->setContentsMargins(40, 40, 40, 40);
    QFrame* card = makeCard();
    auto* inside = new QVBoxLayout(card);
    auto* changing = new CountedLabel(QStringLiteral("Поиск"));
    auto* still = new CountedLabel(QStringLiteral("Устройство"));
    inside->addWidget(changing);
    inside->addWidget(still);
    layout->addWidget(card);
    holder.resize(420, 300);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    // Lets any paints queued after exposure finish, so the counters are reset from a settled
    // state.
    QTest::qWait(50);
    // The sibling must have painted at least once, which shows that the window rendered and that
    // the counter works.
    ASSERT_GT(still->paints, 0);
    still->paints = 0;
    changing->paints = 0;
    // As a blinking cursor does: one small update, many times.
    for (int i = 0; i < 5; ++i) {
        changing->update();
        QCoreApplication::processEvents();
    }
    // A short wait flushes any paints still pending before they are counted.
    QTest::qWait(20);
    EXPECT_GT(changing->paints, 0);
    EXPECT_EQ(still->paints, 0);
}

TEST(Builders, RoundButtonsAreInkExceptTheAccentMenuAndFollowARebuild)
{
    for (const bool dark : { false, true }) {
        applyKestrunStyle(app(), dark);
        const Theme& theme = activeTheme();
        std::unique_ptr<QPushButton> menu(makeRoundButton(Glyph::Menu, QStringLiteral("Меню")));
        std::unique_ptr<QPushButton> refresh(makeRoundButton(Glyph::Refresh, QStringLiteral("Обновить")));
        EXPECT_EQ(menu->objectName(), QStringLiteral("round"));
        EXPECT_EQ(menu->iconSize(), QSize(18, 18));
        EXPECT_EQ(menu->toolTip(), QStringLiteral("Меню"));
        EXPECT_EQ(menu->cursor().shape(), Qt::PointingHandCursor);
        // rgb() drops alpha, so only the colour of the most opaque icon pixel is compared. The
        // menu glyph is drawn in the accent colour and the refresh glyph in the ink colour.
        EXPECT_EQ(iconColour(menu->icon()).rgb(), QColor::fromString(theme.accent).rgb());
        EXPECT_EQ(iconColour(refresh->icon()).rgb(), QColor::fromString(theme.ink).rgb());

        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        // release gives the button to the layout, which reparents it to holder, so the unique_ptr
        // no longer deletes it.
        layout->addWidget(refresh.release());
        holder.show();
        // Processing events lets the layout give the shown button its geometry before its size is
        // read.
        QCoreApplication::processEvents();
        auto* shown = holder.findChild<QPushButton*>();
        // 40 px inside the 1 px border: a fixed square the sheet rounds into a circle.
        EXPECT_EQ(shown->size(), QSize(42, 42));
    }
}

TEST(Builders, TableIsReadOnlySelectsRowsAndStretchesTheLastColumn)
{
    applyKestrunStyle(app(), false);
    std::unique_ptr<QTableWidget> table(
        makeTable({ QStringLiteral("Имя"), QStringLiteral("Версия"), QStringLiteral("Состояние") }));
    EXPECT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral("Состояние"));
    // isVisibleTo(table) reports whether the header is hidden relative to the table, which is
    // meaningful even before the table is shown.
    EXPECT_FALSE(table->verticalHeader()->isVisibleTo(table.get()));
    EXPECT_TRUE(table->horizontalHeader()->stretchLastSection());
    EXPECT_FALSE(table->horizontalHeader()->highlightSections());
    EXPECT_FALSE(table->showGrid());
    EXPECT_FALSE(table->alternatingRowColors());
    EXPECT_EQ(table->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), 46);
    EXPECT_EQ(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    table->setRowCount(2);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            table->setItem(row, column, new QTableWidgetItem(QStringLiteral("%1:%2").arg(row).arg(column)));
    table->resize(600, 300);
    table->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    // The right edge of the third section is compared with the viewport width. A stretched last
    // section ends exactly there.
    const int last = table->horizontalHeader()->sectionPosition(2) + table->horizontalHeader()->sectionSize(2);
    EXPECT_EQ(last, table->viewport()->width()) << "the last column fills the width";

    const QRect cell = table->visualRect(table->model()->index(1, 1));
    // Clicks the centre of the middle cell of the second row.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    // Three selected indexes, one per column, show that the whole row is selected and not just the
    // clicked cell.
    EXPECT_EQ(table->selectionModel()->selectedIndexes().size(), 3) << "the whole row";
    // A double click and F2 are the usual edit triggers. No QLineEdit child after either one means
    // no editor opened.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(table->findChild<QLineEdit*>(), nullptr) << "no editor opens";
    QTest::keyClick(table->viewport(), Qt::Key_F2);
    EXPECT_EQ(table->findChild<QLineEdit*>(), nullptr);
}

// The leftmost pixel column inside the area that holds more than a trace of
// text, in device pixels.
int firstInkColumn(const QImage& image, const QRect& area, const QColor& background)
{
    // Scanning column by column makes the first hit the leftmost inked column. A pixel counts when
    // its summed channel difference from the background exceeds 60: (200,200,200) on (240,240,240)
    // sums to 120 and counts, while a faint 15-per-channel tint sums to 45 and does not. Returns
    // -1 when the area holds no ink.
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green())
                    + std::abs(pixel.blue() - background.blue())
                > 60)
                return x;
        }
    return -1;
}

TEST(Builders, TableHeadingsStartWhereTheCellTextStarts)
{
    applyKestrunStyle(app(), false);
    const Theme& theme = activeTheme();
    // Both columns carry the same heading, so column 0's heading and its cell hold identical text.
    std::unique_ptr<QTableWidget> table(makeTable({ QStringLiteral("Номер"), QStringLiteral("Номер") }));
    // The same word in the same weight and colour as its heading, so only
    // the position can differ.
    auto* item = new QTableWidgetItem(QStringLiteral("Номер"));
    QFont font = item->font();
    font.setWeight(QFont::DemiBold);
    item->setFont(font);
    item->setForeground(QColor::fromString(theme.muted));
    table->setRowCount(1);
    table->setItem(0, 0, item);
    table->setColumnWidth(0, 200);
    table->resize(400, 160);
    table->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));

    // The table paints no background of its own; put it on the canvas.
    const QColor canvas = QColor::fromString(theme.canvas);
    const QImage grabbed = table->grab().toImage();
    // The grab is composed onto an opaque canvas-filled image, so anti-aliased text is measured
    // against the real background colour.
    QImage image(grabbed.size(), QImage::Format_ARGB32);
    const qreal ratio = grabbed.devicePixelRatio();
    // Giving the target the grab's ratio makes drawImage place the grab one to one in device
    // pixels instead of scaling it.
    image.setDevicePixelRatio(ratio);
    image.fill(canvas);
    QPainter(&image).drawImage(0, 0, grabbed);
    const QHeaderView* header = table->horizontalHeader();
    // visualRect is in viewport coordinates. Shifting it by the viewport's position puts it in
    // table coordinates, the same space as the grab and the header's position.
    const QRect cell = table->visualRect(table->model()->index(0, 0)).translated(table->viewport()->pos());
    // Keep clear of the 1 px rule under each heading and each row.
    const auto inDevicePixels = [ratio](const QRect& r) {
        // Scales logical coordinates to device pixels and trims 2 px off the height. For example,
        // at ratio 2 the rect (0, 0, 200, 46) becomes (0, 0, 400, 88).
        return QRect(qRound(r.left() * ratio), qRound(r.top() * ratio), qRound(r.width() * ratio),
            qRound((r.height() - 2) * ratio));
    };
    const QRect heading = inDevicePixels(QRect(header->pos(), QSize(header->sectionSize(0), header->height())));
    const int headingX = firstInkColumn(image, heading, canvas);
    const int cellX = firstInkColumn(image, inDevicePixels(cell), canvas);
    // Requiring a value above zero also rules out the -1 that means no ink was found.
    ASSERT_GT(headingX, 0);
    ASSERT_GT(cellX, 0);
    EXPECT_EQ(headingX, cellX);
}

TEST(Builders, ColumnWidgetGrowsWhenItsWidthShrinks)
{
    ColumnWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* label = new QLabel(QStringLiteral("Длинный поясняющий текст боковой колонки, который переносится на "
                                            "несколько строк, когда колонка становится уже."));
    label->setWordWrap(true);
    layout->addWidget(label);

    column.resize(400, 10);
    // ColumnWidget's minimum height follows its current width, so it is read after each resize.
    const int wide = column.minimumSizeHint().height();
    column.resize(150, 10);
    const int narrow = column.minimumSizeHint().height();
    EXPECT_GT(narrow, wide);
    // The narrow minimum must also cover what the layout needs when wrapped at 150 px.
    EXPECT_GE(narrow, layout->totalHeightForWidth(150));

    ColumnWidget empty;
    // With no layout, the hint falls back to that of a plain QWidget.
    EXPECT_EQ(empty.minimumSizeHint(), QWidget().minimumSizeHint());
}

TEST(Builders, ClickableRowRunsOnlyForALeftClickReleasedInside)
{
    int runs = 0;
    ClickableRow row;
    row.setCallback([&runs] { ++runs; });
    row.resize(200, 40);

    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(runs, 1);
    QTest::mouseClick(&row, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_EQ(runs, 1) << "right button";
    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(20, 20));
    // The release at x = 250 lies outside the 200 px wide row, so the press does not count as a
    // click.
    QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(250, 20));
    EXPECT_EQ(runs, 1) << "released outside";

    ClickableRow withoutCallback;
    withoutCallback.resize(50, 20);
    // A click on a row with no callback set has nothing to check beyond the test finishing.
    QTest::mouseClick(&withoutCallback, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST(Builders, PhoneIsLitOrDarkWithACableSign)
{
    applyKestrunStyle(app(), false);
    // Pixmaps are rendered at the application's device pixel ratio, and never below 2.
    const qreal ratio = std::max<qreal>(2.0, qGuiApp->devicePixelRatio());
    const QPixmap dark = phoneGlyph(false);
    const QPixmap lit = phoneGlyph(true);
    // The phone is 92 by 190 logical pixels, scaled to device pixels by the ratio.
    EXPECT_EQ(dark.size(), QSize(qRound(92 * ratio), qRound(190 * ratio)));
    EXPECT_EQ(dark.devicePixelRatio(), ratio);
    EXPECT_EQ(lit.size(), dark.size());

    // Reads a pixel at logical coordinates by scaling them with the same ratio the pixmap uses.
    const auto at = [ratio](const QImage& image, qreal x, qreal y) {
        return image.pixelColor(qRound(x * ratio), qRound(y * ratio));
    };
    const QImage d = dark.toImage();
    const QImage l = lit.toImage();
    EXPECT_EQ(at(d, 0.2, 0.2).alpha(), 0) << "transparent corner";
    EXPECT_EQ(at(d, 46, 150), QColor(0x0B, 0x0B, 0x0D)) << "dark screen";
    EXPECT_EQ(at(d, 46, 94), QColor(0x5A, 0x5A, 0x5E)) << "the plug of the cable sign";
    const QColor glow = at(l, 30, 40);
    // A red channel more than three times the green one distinguishes the lit screen from the grey
    // dark one.
    EXPECT_GT(glow.red(), 3 * glow.green()) << "lit screen in the accent colours";
    EXPECT_EQ(at(l, 46, 14), QColor(Qt::black)) << "the island";
    // The point that holds the cable plug on the dark phone shows something else on the lit one.
    EXPECT_NE(at(l, 46, 94), QColor(0x5A, 0x5A, 0x5E)) << "no cable sign when lit";
}

TEST(Builders, BrandMarkIsTheEmbeddedImageAtTheRequestedSize)
{
    const qreal ratio = std::max<qreal>(2.0, qGuiApp->devicePixelRatio());
    const QPixmap mark = brandMark(48);
    // The logical size is 48 by 48, scaled to device pixels by the ratio, as with the glyphs.
    EXPECT_EQ(mark.size(), QSize(qRound(48 * ratio), qRound(48 * ratio)));
    EXPECT_EQ(mark.devicePixelRatio(), ratio);
    const QImage image = mark.toImage();
    // The corner is transparent and the centre is fully opaque, so the image keeps its alpha and
    // is not padded.
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 255);
}

} // namespace
} // namespace kestrun::ui
