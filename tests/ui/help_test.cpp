/*
 * Checks the help widgets under the offscreen platform. A table-driven test pins how
 * splitShortAndHelp cuts a message into a headline and a help part. The HelpWidgets fixture drives
 * HelpMark, HelpCard and HelpLine through real windows, mouse moves and keys. Each placement test
 * puts a window at a known screen spot with a mark in it through markAt, opens the card, and
 * compares its geometry with numbers derived from the mark's global position, the 20-pixel mark, a
 * 16-pixel tail offset and 12-pixel margins. HelpCard::openCard() is one shared slot, so TearDown
 * closes whatever card a test left open.
 */
#include "tests/support/waits.h"
#include "ui/application_style.h"
#include "ui/help_card.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/split_short_and_help.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace kestrun::ui {
namespace {

// ---- splitShortAndHelp ----------------------------------------------------

struct SplitCase {
    // Shown by PrintTo and used as the generated test name, so it must hold only letters, digits
    // and underscores, as gtest requires.
    const char* name;
    const char16_t* text;
    // Headline prefixes handed to splitShortAndHelp; an empty list leaves the cut to the first
    // sentence end alone.
    std::vector<const char16_t*> prefixes;
    const char16_t* headline;
    const char16_t* help;
};

// Makes gtest print a failing case by its name instead of a byte dump of the struct.
void PrintTo(const SplitCase& c, std::ostream* out)
{
    *out << c.name;
}

class SplitShortAndHelp : public ::testing::TestWithParam<SplitCase> { };

TEST_P(SplitShortAndHelp, CutsWhereExpected)
{
    // The literals are UTF-16 and go through QString::fromUtf16, so the Cyrillic text and U+00A0
    // arrive unchanged whatever narrow encoding the source is read in.
    const SplitCase& c = GetParam();
    QList<QString> prefixes;
    for (const char16_t* prefix : c.prefixes)
        prefixes.append(QString::fromUtf16(prefix));
    // The returned pair holds the headline first and the help second.
    const auto [headline, help] = splitShortAndHelp(QString::fromUtf16(c.text), prefixes);
    EXPECT_EQ(headline, QString::fromUtf16(c.headline));
    EXPECT_EQ(help, QString::fromUtf16(c.help));
}

// The table pins these rules. A full stop followed by space ends the headline and is dropped,
// while ! and ? stay in it. A dot with no space after it, as in 1.2, or a dot at the very end is
// no cut. Only the first sentence end is tried, and if nothing stands before it the whole trimmed
// text becomes the headline. Both parts are trimmed, with line feed and U+00A0 counting as space.
// A non-empty prefix at the start, tried in list order and case-sensitively, cuts right after
// itself and beats the sentence rule.
INSTANTIATE_TEST_SUITE_P(Table, SplitShortAndHelp,
    ::testing::Values(SplitCase { "FullStop", u"Устройство не найдено. Подключите кабель.", {},
                          u"Устройство не найдено", u"Подключите кабель." },
        SplitCase { "ExclamationStaysInHeadline", u"Готово! Приложение установлено.", {}, u"Готово!",
            u"Приложение установлено." },
        SplitCase { "QuestionStaysInHeadline", u"Нет связи? Проверьте VPN.", {}, u"Нет связи?", u"Проверьте VPN." },
        SplitCase {
            "VersionNumberIsNoSentenceEnd", u"Нужна версия 1.2 или новее", {}, u"Нужна версия 1.2 или новее", u"" },
        SplitCase { "LeadingFullStopGivesWholeText", u". Всё остальное.", {}, u". Всё остальное.", u"" },
        SplitCase { "OnlyTheFirstSentenceEndIsTried", u" . Первое. Второе.", {}, u". Первое. Второе.", u"" },
        SplitCase { "TrimmedOnBothSides", u"  Заголовок.   Подробности  \n", {}, u"Заголовок", u"Подробности" },
        SplitCase { "LineFeedCountsAsSpace", u"Заголовок.\nПодробности", {}, u"Заголовок", u"Подробности" },
        SplitCase { "NoBreakSpaceCountsAsSpace", u"Заголовок.\u00A0Подробности", {}, u"Заголовок", u"Подробности" },
        SplitCase { "SentenceEndAtTheVeryEnd", u"Одно предложение.", {}, u"Одно предложение.", u"" },
        SplitCase { "Empty", u"   ", {}, u"", u"" }, SplitCase { "SingleCharacter", u"!", {}, u"!", u"" },
        SplitCase { "PrefixThenFullStop", u"Доверие не подтверждено. Разблокируйте iPhone.",
            { u"Нет устройства", u"Доверие не подтверждено" }, u"Доверие не подтверждено", u"Разблокируйте iPhone." },
        SplitCase { "PrefixWinsOverFirstSentence", u"Сбой Wi-Fi. Сети нет. Повторите.", { u"Сбой Wi-Fi. Сети нет" },
            u"Сбой Wi-Fi. Сети нет", u"Повторите." },
        SplitCase { "FirstMatchingPrefixWins", u"Ошибка установки: диск заполнен", { u"Ошибка", u"Ошибка установки" },
            u"Ошибка", u"установки: диск заполнен" },
        SplitCase { "PrefixIsCaseSensitive", u"ошибка. Подробности", { u"Ошибка" }, u"ошибка", u"Подробности" },
        SplitCase { "EmptyPrefixIsSkipped", u"Текст. Ещё", { u"" }, u"Текст", u"Ещё" },
        SplitCase { "PrefixAloneGivesEmptyHelp", u"Нет устройства", { u"Нет устройства" }, u"Нет устройства", u"" }),
    [](const ::testing::TestParamInfo<SplitCase>& named) { return std::string(named.param.name); });

// ---- HelpCard placement ---------------------------------------------------

// Runs the event loop until the condition holds or the time is up.
template <typename Condition> bool waitUntil(Condition condition, int milliseconds)
{
    // The condition is checked at least once before the deadline is looked at, so a zero timeout
    // still returns true for a condition that already holds.
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // qWait runs the event loop while it waits, so timers and queued work in the widgets move
        // on between checks; the 10 ms step bounds the extra delay.
        QTest::qWait(10);
    }
    return true;
}

class HelpWidgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts from the light style (false), so fonts and theme colours match what
        // the expected numbers assume.
        applyKestrunStyle(*qobject_cast<QApplication*>(QCoreApplication::instance()), false);
        // Placement is checked in global coordinates, so the primary screen's available area is
        // kept for tests that need its size or a spot far from any window.
        m_screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Parking the cursor one pixel inside the bottom-right corner keeps it off every test
        // window, so no hover opens a card a test did not ask for.
        QCursor::setPos(m_screen.bottomRight() - QPoint(1, 1));
    }

    void TearDown() override
    {
        // Without this, a card left open by one test would still be the shared open card, and
        // would still take events, in the next test.
        if (HelpCard* card = HelpCard::openCard())
            card->dismiss(false);
    }

    // A window at a known place on the screen with a mark at pos inside it.
    HelpMark* markAt(QWidget& window, QPoint pos, const QString& text, QRect geometry = QRect(100, 100, 600, 400))
    {
        // Geometry is set before show and the offscreen windows have no frame, so the mark's
        // global position is the window origin plus pos: for example (100,100) + (200,50) =
        // (300,150).
        window.setGeometry(geometry);
        auto* mark = new HelpMark(text, QStringLiteral("Тема"), &window);
        mark->move(pos);
        window.show();
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return mark;
    }

    // Recomputes the label width the card should pick: the widest line of the text plus 4, capped
    // at 296. A 50 px line gives 54; anything over 292 gives 296, which with 24 px of side margins
    // makes the 320 px widest card.
    static int labelWidthFor(HelpCard* card, const QString& text)
    {
        const QFontMetrics metrics(card->label()->font());
        int widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        return std::min(widest + 4, 296);
    }

    QRect m_screen;
};

// Every fixed coordinate below assumes an available area of at least 800×600 that starts at the
// origin; this test fails first if the platform gives anything else.
TEST_F(HelpWidgets, OffscreenScreenIsLargeEnoughForTheLayouts)
{
    EXPECT_GE(m_screen.width(), 800);
    EXPECT_GE(m_screen.height(), 600);
    EXPECT_EQ(m_screen.topLeft(), QPoint(0, 0));
}

TEST_F(HelpWidgets, CardSitsBelowTheMarkWithItsTailOnIt)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 50), QStringLiteral("Слово"));
    mark->openCard(false);
    HelpCard* card = mark->card();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisible());
    EXPECT_EQ(HelpCard::openCard(), card);

    // 24 is the two 12 px side margins around the label.
    const int expectedWidth = labelWidthFor(card, QStringLiteral("Слово")) + 24;
    EXPECT_EQ(card->width(), expectedWidth) << "a one-word text makes a narrow card";
    const QPoint g = mark->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(g, QPoint(300, 150));
    // The tail points at the mark's centre, 300 + 10 = 310, from 16 px inside the card, so x = 310
    // − 16 = 294. y is the mark's bottom, 150 + 20, plus a 2 px gap, which gives 172.
    EXPECT_EQ(card->pos(), QPoint(294, 172));
    EXPECT_TRUE(card->isBelow());
    EXPECT_EQ(card->tailX(), 16);
    // When the card sits below, its top margin is 7 px larger than the others, the room the tail
    // takes above the body.
    EXPECT_EQ(card->layout()->contentsMargins(), QMargins(12, 19, 12, 12));
    // The label's height for its width, at least one line, plus 31, the 12 and 19 px vertical
    // margins.
    EXPECT_EQ(card->height(),
        std::max(card->label()->fontMetrics().height(), card->label()->heightForWidth(card->label()->width())) + 31);
}

TEST_F(HelpWidgets, LongTextWrapsAtTheMaximumWidth)
{
    QWidget window;
    const QString text = QStringLiteral("Очень длинная подсказка, которая не помещается в одну строку и поэтому "
                                        "переносится на несколько строк внутри карточки.");
    HelpMark* mark = markAt(window, QPoint(200, 50), text);
    mark->openCard(false);
    HelpCard* card = mark->card();
    // The text is too long for one line, so the label hits the 296 px cap and wraps; the card is
    // then 296 + 24 = 320 px wide.
    EXPECT_EQ(card->label()->width(), 296);
    EXPECT_EQ(card->width(), 320);
    EXPECT_GT(card->height(), 2 * card->label()->fontMetrics().height() + 31) << "several lines";
}

TEST_F(HelpWidgets, AtTheLeftEdgeTheCardStaysInsideAndTheTailMovesIn)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(0, 50), QStringLiteral("Слева"));
    mark->openCard(false);
    HelpCard* card = mark->card();
    // Centred on the mark, the card would start at 110 − 16 = 94, left of the window at 100, so it
    // is pushed 4 px inside the window's left edge.
    EXPECT_EQ(card->x(), 100 + 4);
    // The mark's centre is only 6 px into the card, but the tail keeps at least 10 px from the
    // card's left edge.
    EXPECT_EQ(card->tailX(), 10);
}

TEST_F(HelpWidgets, AtTheRightEdgeTheCardEndsFourPixelsInside)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(580, 50), QStringLiteral("Справа, довольно длинный текст подсказки"));
    mark->openCard(false);
    HelpCard* card = mark->card();
    // The window's last pixel column: 100 + 600 − 1 = 699.
    const int areaRight = 100 + 600 - 1;
    EXPECT_EQ(card->x(), areaRight - card->width() - 4);
    EXPECT_LE(card->tailX(), card->width() - 11);
    // The tail still aims at the mark's centre, 100 + 580 + 10 = 690, relative to the card, but
    // stops 11 px short of the card's right edge.
    EXPECT_EQ(card->tailX(), std::min(680 + 10 - card->x(), card->width() - 11));
}

TEST_F(HelpWidgets, NearTheBottomTheCardFlipsAbove)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 370), QStringLiteral("Снизу"));
    mark->openCard(false);
    HelpCard* card = mark->card();
    // The mark's bottom is at 490 global, too close to the window's bottom at 499 for the card to
    // fit below, so the card goes above.
    EXPECT_FALSE(card->isBelow());
    // Above the mark, the card ends 2 px over the mark's top at 470, the same gap that is used
    // below.
    EXPECT_EQ(card->y(), 470 - card->height() - 2);
    // With the card above, the larger 19 px margin moves to the bottom, where the tail now is.
    EXPECT_EQ(card->layout()->contentsMargins(), QMargins(12, 12, 12, 19));
    // The tail now hangs from the bottom edge.
    const QPainterPath outline = card->outline();
    // A point 3 px over the bottom edge at tailX lies in the tail, while the bottom-left corner
    // pixel beside it is outside the outline.
    EXPECT_TRUE(outline.contains(QPointF(card->tailX(), card->height() - 3)));
    EXPECT_FALSE(outline.contains(QPointF(1, card->height() - 2)));
}

TEST_F(HelpWidgets, WithNoRoomAboveTheCardStaysBelow)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 40), QStringLiteral("Тесно"), QRect(100, 100, 600, 90));
    mark->openCard(false);
    HelpCard* card = mark->card();
    // A 90 px window still holds the card plus its 7 px tail, so the window, not the screen, stays
    // the placement area.
    ASSERT_GE(90, card->height() + 7) << "the window itself is the placement area";
    // Above the mark there are only 40 px, from the window top at 100 to the mark at 140. Below,
    // the card would pass the window bottom at 189 less 3. With neither side fitting, the card
    // keeps the below side at 140 + 20 + 2 = 162.
    ASSERT_GT(140 + 20 + 2 + card->height(), 189 - 3) << "no room below either";
    EXPECT_TRUE(card->isBelow());
    EXPECT_EQ(card->y(), 140 + 20 + 2);
}

TEST_F(HelpWidgets, ATooSmallWindowPlacesOnTheWholeScreen)
{
    QWidget window;
    HelpMark* mark
        = markAt(window, QPoint(0, 0), QStringLiteral("Маленькое окно, длинная подсказка"), QRect(300, 200, 60, 30));
    mark->openCard(false);
    HelpCard* card = mark->card();
    // A 60×30 window cannot hold the card, so the whole screen is used: 300 + 10 − 16 = 294.
    // Clamping to the window would have given at least 304.
    EXPECT_EQ(card->x(), 294) << "not clamped to the tiny window";
    EXPECT_TRUE(card->isBelow());
}

TEST_F(HelpWidgets, TheWindowIsShapedToTheOutline)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 50), QStringLiteral("Форма карточки"));
    mark->openCard(false);
    HelpCard* card = mark->card();
    // The mask is the outline as a region, so the window system clips the card to the rounded body
    // and the tail instead of a plain rectangle.
    const QRegion mask = card->mask();
    // Near the top only the tail is filled; the body starts lower, so the corners beside the tail
    // stay outside.
    EXPECT_FALSE(mask.contains(QPoint(0, 0))) << "corner beside the tail";
    EXPECT_FALSE(mask.contains(QPoint(card->width() - 1, 2)));
    EXPECT_TRUE(mask.contains(QPoint(card->tailX(), 2))) << "the tail";
    EXPECT_TRUE(mask.contains(QPoint(0, 7)));
    // The border is drawn on the last column and row: the mask keeps them.
    EXPECT_TRUE(mask.contains(QPoint(card->width() - 1, card->height() / 2)));
    EXPECT_TRUE(mask.contains(QPoint(card->width() / 2, card->height() - 1)));
    // One column past the width lies outside the widget, so the mask must not reach it.
    EXPECT_FALSE(mask.contains(QPoint(card->width(), card->height() / 2)));
}

TEST_F(HelpWidgets, TextIsShownAsTextWithLineBreaks)
{
    QWidget window;
    // The text holds markup characters and a line break, to show that help text is escaped rather
    // than read as rich text.
    HelpMark* mark = markAt(window, QPoint(200, 50), QStringLiteral("a < b & c\nвторая строка"));
    mark->openCard(false);
    const QString html = mark->card()->label()->text();
    // The label gets HTML built from the plain text, with < and & escaped and \n turned into <br>,
    // wrapped in a div with 140% line height.
    EXPECT_TRUE(html.contains(QStringLiteral("a &lt; b &amp; c<br>вторая строка")));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<div style=\"line-height:140%\">")));
    // The accessible name keeps the raw string, so screen readers get the text without HTML.
    EXPECT_EQ(mark->card()->label()->accessibleName(), QStringLiteral("a < b & c\nвторая строка"));
}

// ---- HelpMark behaviour ---------------------------------------------------

TEST_F(HelpWidgets, MarkLooksAndAccessibility)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(10, 10), QStringLiteral("Пояснение"));
    EXPECT_EQ(mark->objectName(), QStringLiteral("helpMark"));
    EXPECT_EQ(mark->size(), QSize(20, 20));
    EXPECT_EQ(mark->iconSize(), QSize(16, 16));
    EXPECT_EQ(mark->focusPolicy(), Qt::StrongFocus);
    // The name is a fixed word plus the subject, Тема from markAt; with an empty subject only the
    // word remains, with no colon.
    EXPECT_EQ(mark->accessibleName(), QStringLiteral("Подробнее: Тема"));
    EXPECT_EQ(mark->accessibleDescription(), QStringLiteral("Пояснение"));
    EXPECT_EQ(mark->property("helpText").toString(), QStringLiteral("Пояснение"));
    EXPECT_EQ(mark->card(), nullptr) << "the card is made on first use";
    mark->setSubject(QString());
    EXPECT_EQ(mark->accessibleName(), QStringLiteral("Подробнее"));

    // Muted at rest, accent while focused (or hovered). Being the only
    // focusable widget, the mark took the focus when the window showed.
    mark->clearFocus();
    const auto iconColour = [mark] {
        // The icon is rendered at device pixel ratio 2. Taking the most opaque pixel skips
        // anti-aliased edge pixels, so the result is the glyph's own colour.
        const QImage image = mark->icon().pixmap(QSize(16, 16), 2.0).toImage();
        QColor best(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > best.alpha())
                    best = image.pixelColor(x, y);
        // rgb() drops alpha, so the comparison is with the theme colour alone.
        return best.rgb();
    };
    // Theme colours are strings, parsed with QColor::fromString for the comparison.
    EXPECT_EQ(iconColour(), QColor::fromString(activeTheme().muted).rgb());
    mark->setFocus();
    EXPECT_EQ(iconColour(), QColor::fromString(activeTheme().accent).rgb());
    mark->clearFocus();
    EXPECT_EQ(iconColour(), QColor::fromString(activeTheme().muted).rgb());

    HelpMark orphan(QStringLiteral("Текст"));
    // A mark without a parent stays hidden, so building one on the stack never pops up a top-level
    // window.
    EXPECT_TRUE(orphan.isHidden()) << "a parentless mark never becomes a window";
}

TEST_F(HelpWidgets, HoverOpensAfterAPauseAndClosesAfterLeaving)
{
    // A short window, so that the card opens below it rather than over it:
    // the offscreen platform sends the mouse to the first window under it,
    // not to the topmost one.
    QWidget window;
    // The mark's bottom is at 100 + 38 + 20 = 158, one pixel above the window's last row, so the
    // card placed 2 px below it starts outside the window.
    HelpMark* mark = markAt(window, QPoint(10, 38), QStringLiteral("Наведение"), QRect(100, 100, 300, 60));
    // A spot far from both the window and the card, used to mean that the mouse has left.
    const QPoint away = m_screen.bottomRight() - QPoint(20, 20);

    QTest::mouseMove(mark, QPoint(10, 10));
    // 150 ms on the mark, then 300 ms away: the card is still null, so the pause before opening is
    // longer than 150 ms and leaving cancels it.
    QTest::qWait(150);
    QCursor::setPos(away);
    QTest::qWait(300);
    EXPECT_EQ(mark->card(), nullptr) << "a short rest opens nothing";

    QTest::mouseMove(mark, QPoint(10, 10));
    // kWorkWaitMs is only an upper bound; the wait ends as soon as the card is visible.
    ASSERT_TRUE(
        waitUntil([mark] { return mark->card() != nullptr && mark->card()->isVisible(); }, kestrun::test::kWorkWaitMs));
    HelpCard* card = mark->card();
    // A hover card is unpinned and uses the Qt::ToolTip window type; a click pins it and uses
    // Qt::Popup instead.
    EXPECT_FALSE(card->isPinned());
    EXPECT_EQ(card->windowType(), Qt::ToolTip);
    ASSERT_GT(card->y(), window.geometry().bottom()) << "the card lies clear of the window";

    // Travelling onto the card within the grace period keeps it open.
    QTest::mouseMove(card, QPoint(card->width() / 2, card->height() / 2));
    QTest::qWait(400);
    EXPECT_TRUE(card->isVisible());
    // Back onto the mark and off again: still open while the mouse is on one of them.
    QTest::mouseMove(mark, QPoint(10, 10));
    QTest::qWait(400);
    EXPECT_TRUE(card->isVisible());

    QCursor::setPos(away);
    EXPECT_TRUE(waitUntil([card] { return !card->isVisible(); }, kestrun::test::kWorkWaitMs));
    // Closing on hover also empties the shared open-card slot.
    EXPECT_EQ(HelpCard::openCard(), nullptr);
}

TEST_F(HelpWidgets, LeavingTheCardClosesItShortlyAfter)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(10, 38), QStringLiteral("Уход с карточки"), QRect(100, 100, 300, 60));
    QTest::mouseMove(mark, QPoint(10, 10));
    ASSERT_TRUE(
        waitUntil([mark] { return mark->card() != nullptr && mark->card()->isVisible(); }, kestrun::test::kWorkWaitMs));
    HelpCard* card = mark->card();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card)) << "the mouse reaches only exposed windows";
    QTest::mouseMove(card, QPoint(card->width() / 2, card->height() / 2));
    QTest::qWait(300);
    ASSERT_TRUE(card->isVisible());

    QCursor::setPos(m_screen.bottomRight() - QPoint(20, 20));
    QElapsedTimer elapsed;
    elapsed.start();
    // The timer starts right after the cursor leaves, so the measured time is a lower bound on the
    // close delay.
    EXPECT_TRUE(waitUntil([card] { return !card->isVisible(); }, kestrun::test::kWorkWaitMs));
    EXPECT_GE(elapsed.elapsed(), 150) << "not at once: the mouse may be on its way back";
}

TEST_F(HelpWidgets, ClickPinsAndEscapeClosesWithFocusBackOnTheMark)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 50), QStringLiteral("Закреплённая подсказка"));
    // A click pins at once, with no hover delay, since the card is checked right after it.
    QTest::mouseClick(mark, Qt::LeftButton);
    HelpCard* card = mark->card();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisible());
    EXPECT_TRUE(card->isPinned());
    EXPECT_EQ(card->windowType(), Qt::Popup);
    EXPECT_EQ(QApplication::activePopupWidget(), card);
    // Pinning moves the focus into the card's label, so the Escape that follows reaches the card.
    EXPECT_TRUE(card->label()->hasFocus());

    QTest::keyClick(card->label(), Qt::Key_Escape);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(HelpCard::openCard(), nullptr);
    // Escape gives the focus back to the mark, so keyboard use carries on from where the help was
    // opened.
    EXPECT_TRUE(mark->hasFocus());
}

TEST_F(HelpWidgets, ReturnOnTheMarkPinsAndAClickOnTheMarkCloses)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 50), QStringLiteral("Клавиатура"));
    mark->setFocus();
    // Return on a focused mark pins the card, as a click does.
    QTest::keyClick(mark, Qt::Key_Return);
    HelpCard* card = mark->card();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->isVisible());
    EXPECT_TRUE(card->isPinned());

    // Through the window system, as a real click: the open popup takes the
    // press on the mark, closes, and the press must not reopen it.
    const QPoint onMark = mark->mapTo(&window, QPoint(10, 10));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onMark);
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(HelpCard::openCard(), nullptr);

    // The next click on the mark opens it again.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onMark);
    // With the card closed, this press is an ordinary click on the mark and pins the card again.
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(card->isPinned());

    // A click delivered to the mark itself while pinned closes it too.
    QTest::mouseClick(mark, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(card->isVisible());
}

TEST_F(HelpWidgets, AClickOutsideClosesAPinnedCard)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 50), QStringLiteral("Снаружи"));
    mark->openCard(true);
    HelpCard* card = mark->card();
    ASSERT_TRUE(card->isVisible());
    // (450,320) in window coordinates lies away from the mark at (200,50) and from the card below
    // it.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(450, 320));
    EXPECT_FALSE(card->isVisible());
    EXPECT_EQ(HelpCard::openCard(), nullptr);
    // The attribute stays off for a press elsewhere, so Qt replays it to whatever lies under the
    // mouse.
    EXPECT_FALSE(card->testAttribute(Qt::WA_NoMouseReplay)) << "a press elsewhere goes on to its target";

    // A press on the mark is kept from being replayed onto it...
    mark->openCard(true);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, mark->mapTo(&window, QPoint(5, 5)));
    ASSERT_FALSE(card->isVisible());
    // If this press were replayed onto the mark, it would reopen the card at once.
    EXPECT_TRUE(card->testAttribute(Qt::WA_NoMouseReplay));
    // ...but only that once.
    mark->openCard(true);
    // Opening clears the attribute again, so only that one closing press is swallowed.
    EXPECT_FALSE(card->testAttribute(Qt::WA_NoMouseReplay));
}

TEST_F(HelpWidgets, APressOnTheTextPinsAnUnpinnedCard)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 50), QStringLiteral("Текст для выделения"));
    mark->openCard(false);
    HelpCard* card = mark->card();
    ASSERT_FALSE(card->isPinned());
    // A press on the label pins the still-visible card and switches it to Qt::Popup. The release
    // follows so no button stays held for later tests.
    QTest::mousePress(card->label(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(card->isPinned());
    EXPECT_EQ(card->windowType(), Qt::Popup);
    QTest::mouseRelease(card->label(), Qt::LeftButton, {}, QPoint(5, 5));
}

TEST_F(HelpWidgets, OnlyOneCardIsOpenAtATime)
{
    QWidget window;
    HelpMark* first = markAt(window, QPoint(100, 50), QStringLiteral("Первая"));
    // A second mark with an empty subject, 200 px to the right of the first in the same window.
    auto* second = new HelpMark(QStringLiteral("Вторая"), QString(), &window);
    second->move(300, 50);
    second->show();

    first->openCard(false);
    ASSERT_TRUE(first->card()->isVisible());
    // Opening any card closes the one in the shared slot, whether the new card is pinned or not,
    // as the pinned open below shows.
    second->openCard(false);
    EXPECT_FALSE(first->card()->isVisible());
    EXPECT_TRUE(second->card()->isVisible());
    EXPECT_EQ(HelpCard::openCard(), second->card());

    first->openCard(true);
    EXPECT_FALSE(second->card()->isVisible());
    EXPECT_EQ(HelpCard::openCard(), first->card());
}

TEST_F(HelpWidgets, EscapeOnAMarkWithAClosedCardReachesTheDialog)
{
    QDialog dialog;
    auto* mark = new HelpMark(QStringLiteral("Диалог"), QString(), &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(mark);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy rejected(&dialog, &QDialog::rejected);

    mark->openCard(true);
    QTest::keyClick(mark->card()->label(), Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 0) << "the first Escape closes only the card";
    EXPECT_TRUE(dialog.isVisible());

    mark->setFocus();
    QTest::keyClick(mark, Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
}

TEST_F(HelpWidgets, NewHelpTextFollowsAnOpenCardAndEmptyTextHidesEverything)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 50), QStringLiteral("Короткий"));
    mark->openCard(true);
    HelpCard* card = mark->card();
    const QRect before = card->geometry();

    // Moving the card by hand makes any repositioning by setHelpText show up as a changed
    // position.
    card->move(card->pos() + QPoint(7, 7)); // a stand-in for any drift
    // The same text again leaves the card where it is, with no new layout.
    mark->setHelpText(QStringLiteral("Короткий"));
    EXPECT_EQ(card->pos(), before.topLeft() + QPoint(7, 7)) << "the same text does not move the card";

    // New text lays the open card out again but keeps it open and pinned.
    mark->setHelpText(QStringLiteral("Гораздо более длинный текст подсказки"));
    EXPECT_TRUE(card->isVisible());
    EXPECT_TRUE(card->isPinned());
    EXPECT_GT(card->width(), before.width());
    EXPECT_EQ(card->text(), QStringLiteral("Гораздо более длинный текст подсказки"));

    // Empty help hides the mark and closes its card; openCard then shows nothing until text
    // returns, and new text shows the mark again.
    mark->setHelpText(QString());
    EXPECT_TRUE(mark->isHidden());
    EXPECT_FALSE(card->isVisible());
    mark->openCard(false);
    EXPECT_FALSE(card->isVisible()) << "nothing to show";

    mark->setHelpText(QStringLiteral("Снова"));
    EXPECT_FALSE(mark->isHidden());
}

TEST_F(HelpWidgets, HidingTheMarkClosesItsCard)
{
    QWidget window;
    HelpMark* mark = markAt(window, QPoint(200, 50), QStringLiteral("Скрытие"));
    mark->openCard(false);
    ASSERT_TRUE(mark->card()->isVisible());
    // Hiding the mark closes its card and empties the shared slot, so no card is left floating
    // without its mark.
    mark->hide();
    EXPECT_FALSE(mark->card()->isVisible());
    EXPECT_EQ(HelpCard::openCard(), nullptr);
}

// ---- HelpLine -------------------------------------------------------------

TEST_F(HelpWidgets, HelpLineKeepsTheMarkRightAfterTheText)
{
    QWidget window;
    window.setGeometry(100, 100, 600, 200);
    auto* column = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Короткая метка"));
    label->setWordWrap(true);
    auto* line = new HelpLine(label, QStringLiteral("Пояснение к метке"));
    column->addWidget(line);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(line->objectName(), QStringLiteral("helpLine"));
    // With no subject given, HelpLine takes the label's text as the mark's subject.
    EXPECT_EQ(line->mark()->accessibleName(), QStringLiteral("Подробнее: Короткая метка"));
    // The maximum width is the text's advance plus 4, so a word-wrapping label does not stretch
    // across the row and push the mark to its far end.
    const int textWidth = label->fontMetrics().horizontalAdvance(label->text()) + 4;
    EXPECT_EQ(label->maximumWidth(), textWidth);
    // The mark follows the label's right edge within 5 px, the 4 px spacing plus one pixel of
    // rounding.
    EXPECT_LE(line->mark()->x() - (label->x() + label->width()), 4 + 1);
    EXPECT_LT(line->mark()->x(), 300) << "not pushed to the far end of the row";

    label->setText(QStringLiteral("Гораздо более длинная метка\nи вторая строка"));
    QTest::qWait(20);
    // For multi-line text only the widest line counts, here the first. The width updates after the
    // text changes, once events have run.
    EXPECT_EQ(label->maximumWidth(),
        label->fontMetrics().horizontalAdvance(QStringLiteral("Гораздо более длинная метка")) + 4);

    // The line follows its label's visibility both ways.
    label->hide();
    EXPECT_TRUE(line->isHidden());
    label->show();
    EXPECT_FALSE(line->isHidden());
}

TEST_F(HelpWidgets, HelpLineStartsHiddenWithAHiddenLabelAndLeavesRichTextAlone)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* hiddenLabel = new QLabel(QStringLiteral("Скрыта"));
    hiddenLabel->setWordWrap(true);
    hiddenLabel->hide();
    // Built around a hidden label, the line starts hidden. The third argument sets the subject in
    // place of the label text.
    auto* hiddenLine = new HelpLine(hiddenLabel, QStringLiteral("Текст"), QStringLiteral("Особая тема"));
    auto* rich = new QLabel(QStringLiteral("<b>Жирная</b>"));
    rich->setWordWrap(true);
    rich->setTextFormat(Qt::RichText);
    auto* richLine = new HelpLine(rich, QStringLiteral("Текст"));
    column->addWidget(hiddenLine);
    column->addWidget(richLine);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_FALSE(hiddenLine->isVisible());
    EXPECT_EQ(hiddenLine->mark()->accessibleName(), QStringLiteral("Подробнее: Особая тема"));
    hiddenLabel->show();
    EXPECT_TRUE(hiddenLine->isVisible());

    // A rich-text label keeps Qt's default maximum width, QWIDGETSIZE_MAX; the plain-text width
    // limit is not applied to it.
    EXPECT_EQ(rich->maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_TRUE(richLine->isVisible());
}

// The mark sits level with the last line of its label in any font and size,
// in a row no taller than the text and in one much taller than it.
TEST_F(HelpWidgets, HelpLineMarkSitsLevelWithTheLastLineInAnyFont)
{
    struct Case {
        const char* family;
        int pixelSize;
        const char* text;
    };
    // Pixel sizes from 9 to 24, in sans, serif and mono faces, with one and with two lines.
    const Case cases[] = {
        { "DejaVu Sans", 11, "Одна короткая строка" },
        { "DejaVu Sans", 13, "Первая строка текста\nи вторая" },
        { "DejaVu Serif", 18, "Заголовок с засечками" },
        { "DejaVu Sans Mono", 24, "Крупно\nв две строки" },
        { "DejaVu Sans", 9, "Мелкий шрифт" },
    };
    for (const Case& c : cases) {
        // rowHeight 0 leaves the line at its natural height; 90 fixes it far taller than the text.
        for (const int rowHeight : { 0, 90 }) {
            QWidget window;
            window.setGeometry(100, 100, 600, 200);
            auto* column = new QVBoxLayout(&window);
            auto* label = new QLabel(QString::fromUtf8(c.text));
            label->setWordWrap(true);
            QFont font(QString::fromLatin1(c.family));
            font.setPixelSize(c.pixelSize);
            label->setFont(font);
            auto* line = new HelpLine(label, QStringLiteral("Пояснение"));
            if (rowHeight > 0)
                line->setFixedHeight(rowHeight);
            column->addWidget(line);
            // The stretch takes the spare height, so with rowHeight 0 the line keeps its natural
            // height instead of filling the window.
            column->addStretch(1);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // One more event pass lets the layouts settle after exposure, before any geometry is
            // read.
            QCoreApplication::processEvents();

            const QFontMetrics metrics(label->font());
            const int textHeight = label->heightForWidth(label->width());
            // The label centres its text vertically; textTop is where the text block starts inside
            // the label.
            const int textTop = label->y() + (label->height() - textHeight) / 2;
            // The last line's middle is the text bottom less half a line: textTop 10, textHeight
            // 40 and a line height of 20 give 10 + 40 − 10 = 40.
            const int lastLineMiddle = textTop + textHeight - metrics.height() / 2;
            const QRect mark = line->mark()->geometry();
            const std::string what
                = std::string(c.family) + " " + std::to_string(c.pixelSize) + " px, row " + std::to_string(rowHeight);
            // The 2 px allowance covers rounding in the font metrics and in the centring.
            EXPECT_LE(std::abs(mark.center().y() - lastLineMiddle), 2) << what;
            EXPECT_TRUE(line->rect().contains(mark)) << what << ": the line cuts the mark off";
            EXPECT_LE(mark.x() - (label->x() + label->width()), 4 + 1) << what;
        }
    }
}

} // namespace
} // namespace kestrun::ui
