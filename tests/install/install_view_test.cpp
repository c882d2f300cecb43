/*
 * Drives an InstallView, its stage rows, queue list, progress bar, stage marks and letter tiles
 * through the calls a window would make, then checks the labels, row states, buttons, signals and
 * painting that result. The fixture swaps the install clock for m_now, so the remaining-time texts
 * follow the test's own seconds. It also sizes and shows the view and finds each part by its
 * object name. Most view tests call beginInstall first and then showStage, showQueue, setFraction,
 * setCancelEnabled, showCancellationPending or finish. The StageWidgets tests build ProgressBar,
 * StageMark and StageRow alone, outside any view.
 */
#include "install/install_queue_list.h"
#include "install/install_view.h"
#include "install/install_view_parts.h"
#include "install/progress_bar.h"
#include "install/stage_mark.h"
#include "install/stage_row.h"
#include "tests/support/waits.h"
#include "ui/application_style.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <utility>

namespace kestrun::ui {
namespace {

using S = InstallStage;
using St = StageState;

// The note the view is expected to show while cancel is withdrawn for the transfer stage; later
// tests compare against it.
const QString kTransferNote = QStringLiteral("Передача началась, прерывать нельзя");

// Converts the std::string texts that stageExplanation and remainingText return, so they can be
// compared with label texts.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Holds one shown InstallView per test, plus lookups of its named parts; each TEST_F gets a fresh
// view and a fresh clock.
class InstallViewTest : public testing::Test {
protected:
    // The clock is installed before anything reads it, so every time-based text in a test is
    // computed from m_now alone.
    void SetUp() override
    {
        detail::setInstallClockForTesting([this] { return m_now; });
        // A fixed size and a shown window make isVisibleTo and the row geometry meaningful; the
        // queue tests depend on this width.
        m_view.resize(1000, 900);
        m_view.show();
    }
    // An empty function restores the view's own clock, so a later test file sees real time.
    void TearDown() override { detail::setInstallClockForTesting({}); }

    // Looks a child up by object name; the EXPECT names the part when the lookup fails, so the
    // failing name appears in the output.
    template <typename T = QLabel> T* part(const char* name) const
    {
        T* found = m_view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString textOf(const char* name) const { return part(name)->text(); }
    bool shown(const char* name) const { return part<QWidget>(name)->isVisibleTo(&m_view); }
    QPushButton* cancel() const { return part<QPushButton>("installCancel"); }
    QPushButton* back() const { return part<QPushButton>("installBack"); }
    QPushButton* stopQueue() const { return part<QPushButton>("installStopQueue"); }
    ProgressBar* bar() const { return m_view.findChild<ProgressBar*>(); }
    // Indexes stageRows by the enum value, which relies on the rows being stored in stage order;
    // StartsEmptyWithCancelOffered checks that order.
    StageRow* row(S stage) const { return m_view.stageRows().at(static_cast<std::size_t>(stage)); }

    // Collects the state of every stage row in row order, so a whole step of the progression can
    // be compared in one EXPECT.
    std::vector<St> states() const
    {
        std::vector<St> found;
        for (const StageRow* stageRow : m_view.stageRows())
            found.push_back(stageRow->state());
        return found;
    }

    // Only one InstallQueueList is expected inside the view, so the first match is the one the
    // tests inspect.
    InstallQueueList* queueList() const { return m_view.findChild<InstallQueueList*>(); }
    int queueRows() const { return queueList()->rowCount(); }

    qint64 m_now = 1'700'000'000;
    InstallView m_view;
};

// Before any call, the view shows six pending rows, no texts, 0% and the single-install badge;
// only Cancel is visible.
TEST_F(InstallViewTest, StartsEmptyWithCancelOffered)
{
    EXPECT_EQ(states(), std::vector<St>(6, St::Pending));
    EXPECT_EQ(textOf("installTitle"), QString());
    EXPECT_EQ(textOf("installDetail"), QString());
    EXPECT_EQ(textOf("installStep"), QString());
    EXPECT_EQ(textOf("installPercent"), QStringLiteral("0%"));
    EXPECT_EQ(textOf("installBadgeText"), QStringLiteral("1 установка"));
    EXPECT_FALSE(shown("installQueue"));
    EXPECT_FALSE(shown("installNote"));
    EXPECT_FALSE(shown("installStopQueue"));
    EXPECT_FALSE(shown("installBack"));
    EXPECT_TRUE(shown("installCancel"));
    EXPECT_FALSE(shown("installFact"));

    // The connectors join the marks and nothing beyond the first and last.
    const std::vector<StageRow*>& rows = m_view.stageRows();
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->stage(), static_cast<S>(i));
        // The first row has no upper connector and the last has no lower one; every row in between
        // has both.
        EXPECT_EQ(rows[i]->hasUpperConnector(), i > 0);
        EXPECT_EQ(rows[i]->hasLowerConnector(), i < 5);
    }
}

// beginInstall fills the hero with the name and store ID and activates stage 0 (Lookup), which the
// view reports as 5% and step 1 of 6.
TEST_F(InstallViewTest, BeginShowsTheAppAndTheFirstStage)
{
    m_view.beginInstall(QStringLiteral("Погода"), 1069513131);
    EXPECT_EQ(textOf("installName"), QStringLiteral("Погода"));
    EXPECT_EQ(textOf("installStoreId"), QStringLiteral("App Store ID 1069513131"));
    EXPECT_EQ(textOf("installTitle"), QStringLiteral("Находим приложение"));
    EXPECT_EQ(textOf("installDetail"), QStringLiteral("Ищем приложение в App Store по его номеру."));
    EXPECT_EQ(textOf("installStep"), QStringLiteral("Шаг 1 из 6"));
    EXPECT_EQ(textOf("installPercent"), QStringLiteral("5%"));
    EXPECT_EQ(
        states(), (std::vector<St> { St::Active, St::Pending, St::Pending, St::Pending, St::Pending, St::Pending }));
    EXPECT_TRUE(cancel()->isEnabled());
    EXPECT_FALSE(shown("installFact"));
    EXPECT_EQ(m_view.currentStage(), S::Lookup);
}

// The label shows the clamped fraction rounded to a whole percent, while the bar keeps the clamped
// value unrounded.
TEST_F(InstallViewTest, FractionIsClampedAndRounded)
{
    // Worked cases: 1.7 clamps to 1.0 and shows 100%; -0.2 clamps to 0%; 0.125 gives 12.5, shown
    // as 13%; 0.994 gives 99%, but 0.995 already rounds to 100% while the bar stays at 0.995.
    const struct {
        double fraction;
        const char* percent;
        double bar;
    } cases[] = { { 1.7, "100%", 1.0 }, { -0.2, "0%", 0.0 }, { 0.125, "13%", 0.125 }, { 0.994, "99%", 0.994 },
        { 0.995, "100%", 0.995 } };
    for (const auto& c : cases) {
        m_view.setFraction(c.fraction);
        EXPECT_EQ(textOf("installPercent"), QString::fromLatin1(c.percent)) << c.fraction;
        // Each case is checked right after its own setFraction, so an earlier case cannot leave a
        // value behind.
        EXPECT_DOUBLE_EQ(bar()->fraction(), c.bar);
    }
}

// Reaching the Install stage disables Cancel and shows the transfer note. Moving back to an
// earlier stage gives both back.
TEST_F(InstallViewTest, CancelIsWithdrawnOnceTheTransferBegins)
{
    m_view.beginInstall(QStringLiteral("Погода"), 1);
    // Jumping straight to Install marks the four earlier rows Done and leaves the last one
    // Pending.
    m_view.showStage(S::Install, QString());
    EXPECT_FALSE(cancel()->isEnabled());
    EXPECT_TRUE(shown("installNote"));
    EXPECT_EQ(textOf("installNote"), kTransferNote);
    EXPECT_EQ(states(), (std::vector<St> { St::Done, St::Done, St::Done, St::Done, St::Active, St::Pending }));

    // Going back to PackageCheck is allowed and re-enables Cancel, so the lock follows the current
    // stage rather than the furthest one reached.
    m_view.showStage(S::PackageCheck, QString());
    EXPECT_TRUE(cancel()->isEnabled());
    EXPECT_FALSE(shown("installNote"));

    // The worker's lock says the same as stage 4.
    m_view.setCancelEnabled(false);
    EXPECT_FALSE(cancel()->isEnabled());
    EXPECT_TRUE(shown("installNote"));
}

// Once a cancellation is pending, Cancel stays disabled and the note keeps its own text, through
// later stages and through the worker's lock; only a new beginInstall clears it.
TEST_F(InstallViewTest, APendingCancellationKeepsItsNote)
{
    m_view.beginInstall(QStringLiteral("Погода"), 1);
    m_view.showCancellationPending();
    EXPECT_FALSE(cancel()->isEnabled());
    EXPECT_EQ(textOf("installNote"), QStringLiteral("Отмена принята"));
    // A stage before the transfer would normally re-enable Cancel; the pending cancellation keeps
    // it off.
    m_view.showStage(S::Download, QString());
    EXPECT_FALSE(cancel()->isEnabled());
    EXPECT_TRUE(shown("installNote"));
    EXPECT_EQ(textOf("installNote"), QStringLiteral("Отмена принята"));
    m_view.setCancelEnabled(false);
    EXPECT_EQ(textOf("installNote"), QStringLiteral("Отмена принята"));

    // A new install starts clean.
    m_view.beginInstall(QStringLiteral("Карты"), 2);
    EXPECT_TRUE(cancel()->isEnabled());
    EXPECT_FALSE(shown("installNote"));
    m_view.showStage(S::Install, QString());
    EXPECT_EQ(textOf("installNote"), kTransferNote);
}

// The explanation under a row shows only when the hero detail differs from that stage's own
// explanation, so the same text never appears twice.
TEST_F(InstallViewTest, AnOwnDetailShowsTheStageExplanationUnderTheRow)
{
    m_view.beginInstall(QStringLiteral("Погода"), 1);
    const QString explanation = q(stageExplanation(S::Download));
    // Passing the stage's own explanation as the detail counts as the same text, so the row's
    // explanation stays hidden.
    m_view.showStage(S::Download, explanation);
    EXPECT_EQ(textOf("installDetail"), explanation);
    EXPECT_FALSE(row(S::Download)->explanation()->isVisibleTo(&m_view));

    // A notice that differs from the stage text moves the stage's explanation under its row, while
    // the notice itself goes to the hero detail.
    const QString notice = QStringLiteral("Основной установщик не справился, пробую «Резерв 2»…");
    m_view.showStage(S::Install, notice);
    EXPECT_EQ(textOf("installDetail"), notice);
    EXPECT_TRUE(row(S::Install)->explanation()->isVisibleTo(&m_view));
    EXPECT_EQ(row(S::Install)->explanation()->text(), q(stageExplanation(S::Install)));
    EXPECT_FALSE(row(S::Download)->explanation()->isVisibleTo(&m_view));

    // An empty detail leaves no explanation under any row, and the previous stage's explanation is
    // hidden when the stage moves on.
    m_view.showStage(S::Verify, QString());
    EXPECT_FALSE(row(S::Install)->explanation()->isVisibleTo(&m_view));
    EXPECT_FALSE(row(S::Verify)->explanation()->isVisibleTo(&m_view));
}

// The estimate comes from the time since beginInstall and the stage's share of the whole. It is
// recomputed only on showStage, never from clock changes alone.
TEST_F(InstallViewTest, TheRemainingTimeChangesOnlyWithANewStage)
{
    m_view.beginInstall(QStringLiteral("Погода"), 1);
    EXPECT_FALSE(shown("installFact"));
    m_now += 60;
    m_view.showStage(S::Download, QString());
    EXPECT_TRUE(shown("installFact"));
    // Worked number: 60 s elapsed at Download's 25% projects 240 s in all, so 180 s remain, which
    // reads as about 3 minutes.
    EXPECT_EQ(textOf("installFact"), q(remainingText(0.25, 60)));
    EXPECT_EQ(textOf("installFact"), QStringLiteral("осталось около 3 мин"));
    // Advancing the clock without a new stage must leave the text unchanged.
    m_now += 600;
    EXPECT_EQ(textOf("installFact"), QStringLiteral("осталось около 3 мин"));
    m_view.showStage(S::Verify, QString());
    // 660 s at 96% projects 687.5 s in all, so 27.5 s remain, shown rounded as 28 s.
    EXPECT_EQ(textOf("installFact"), QStringLiteral("осталось около 28 с")); // 660 s at 96%
    // With only 2 s elapsed, the view hides the estimate instead of projecting from so little
    // time.
    m_now = 1'700'000'002;
    m_view.showStage(S::Verify, QString());
    EXPECT_FALSE(shown("installFact")); // too early to tell
}

// A queue of one entry, and then an empty queue, both count as a single install: no queue panel,
// no stop button and no queue rows.
TEST_F(InstallViewTest, ASingleInstallHasNoQueue)
{
    m_view.showQueue({ { QStringLiteral("Погода"), 1, {}, {} } }, false, false);
    m_view.showQueue({}, false, false);
    EXPECT_FALSE(shown("installQueue"));
    EXPECT_FALSE(shown("installStopQueue"));
    EXPECT_EQ(textOf("installBadgeText"), QStringLiteral("1 установка"));
    EXPECT_EQ(queueRows(), 0);
}

// Entry states used here: 0 waits, 1 is installing, 2 is installed, 3 failed. The counter names
// the position being worked on, or a summary once finished.
TEST_F(InstallViewTest, TheQueueCounterFollowsTheEntries)
{
    // Builds numbered entries with the given states and no message or warning.
    const auto entries = [](std::initializer_list<int> states) {
        std::vector<InstallQueueEntry> list;
        for (const int state : states)
            list.push_back({ QStringLiteral("Приложение %1").arg(list.size() + 1), state, {}, {} });
        return list;
    };
    // {2,1,0,0} shows 2 of 4, the position of the one installing. {2,3,0} has none installing and
    // shows its two finished ones. {1,2,1,0} shows 3 of 4 because the installing row furthest down
    // counts.
    const struct {
        std::vector<InstallQueueEntry> entries;
        bool finished;
        QString counter;
    } cases[] = {
        { entries({ 2, 1, 0, 0 }), false, QStringLiteral("2 из 4") },
        { entries({ 2, 3, 0 }), false, QStringLiteral("2 из 3") },
        { entries({ 1, 2, 1, 0 }), false, QStringLiteral("3 из 4") }, // the last one installing
        { entries({ 2, 3, 0 }), true, QStringLiteral("Готово: установлено 1, не удалось 1") },
        { entries({ 2, 2 }), true, QStringLiteral("Готово: установлено 2 из 2") },
    };
    // The same view is reused across cases, so each showQueue must fully replace the previous
    // queue's rows and texts.
    for (const auto& c : cases) {
        m_view.showQueue(c.entries, false, c.finished);
        EXPECT_TRUE(shown("installQueue"));
        EXPECT_EQ(textOf("installQueueCounter"), c.counter);
        // The badge counts every entry, whatever its state.
        EXPECT_EQ(textOf("installBadgeText"), QStringLiteral("Очередь: %1").arg(c.entries.size()));
        // The stop button is offered only while the queue has not finished.
        EXPECT_EQ(shown("installStopQueue"), !c.finished);
        EXPECT_EQ(queueRows(), static_cast<int>(c.entries.size()));
    }
}

// Records what a widget paints.
class PaintWatch : public QObject {
public:
    // The filter is installed on the widget at construction; the watch must not outlive that
    // widget.
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    // Returns everything painted since the last take and starts a fresh region, so each step
    // measures only its own repaint.
    QRegion take() { return std::exchange(m_painted, QRegion()); }

protected:
    // Every paint event's region is added up; returning false lets the widget still paint
    // normally.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }

private:
    QRegion m_painted;
};

// Four waiting rows are stepped one change at a time. Each step checks which region is repainted
// and where every row rect lies afterwards.
TEST_F(InstallViewTest, AQueueStepRepaintsOnlyTheRowThatChanged)
{
    std::vector<InstallQueueEntry> entries;
    for (int i = 1; i <= 4; ++i)
        entries.push_back({ QStringLiteral("Приложение %1").arg(i), InstallQueueEntry::Waiting, {}, {} });
    m_view.showQueue(entries, false, false);
    // Paint regions are only delivered once the window is really exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    InstallQueueList* list = queueList();
    // Watches the list itself, so paints of other parts of the view are not counted.
    PaintWatch watch(list);
    // The first paints land late on a busy machine: wait for three quiet
    // turns in a row (within ten seconds) before steps are watched.
    for (int turn = 0, quiet = 0; turn < 500 && quiet < 3; ++turn) {
        // 500 turns of 20 ms give the ten seconds named above; any painted turn resets the quiet
        // count to zero.
        QTest::qWait(20);
        quiet = watch.take().isEmpty() ? quiet + 1 : 0;
    }
    // A step clears earlier paints, feeds the current entries, runs pending events once and
    // returns what was painted as a result.
    const auto step = [&] {
        watch.take();
        m_view.showQueue(entries, false, false);
        QCoreApplication::processEvents();
        return watch.take();
    };
    // Reads every row's rectangle, so geometry before and after a step can be compared whole.
    const auto rects = [list] {
        std::vector<QRect> found;
        for (int i = 0; i < list->rowCount(); ++i)
            found.push_back(list->rowRect(i));
        return found;
    };
    const std::vector<QRect> before = rects();
    ASSERT_EQ(before.size(), 4u);

    // Same height: that row alone is painted and nothing moves.
    entries[1].state = InstallQueueEntry::Installing;
    // A state change that keeps the row height must repaint inside row 1's old rectangle only, and
    // leave every rect where it was.
    QRegion painted = step();
    EXPECT_FALSE(painted.isEmpty());
    // The bounding rect's y is printed on failure to show where a stray repaint landed.
    EXPECT_TRUE(before[1].contains(painted.boundingRect())) << painted.boundingRect().y();
    EXPECT_EQ(rects(), before);
    EXPECT_EQ(list->rowTexts(1).constLast(), QStringLiteral("ставится сейчас"));
    for (const int untouched : { 0, 2, 3 })
        EXPECT_EQ(list->rowTexts(untouched).constLast(), QStringLiteral("ждёт очереди")) << untouched;

    // A warning line makes the row taller: the rows under it move down, the
    // one above stays where it was.
    entries[1].warning = QStringLiteral("Размер не подтверждён");
    // The warning adds a line to row 1, so its rect grows and each row below it shifts by exactly
    // that growth.
    painted = step();
    const std::vector<QRect> grown = rects();
    EXPECT_EQ(grown[0], before[0]);
    EXPECT_GT(grown[1].height(), before[1].height());
    // The shift is the growth of row 1 alone, since rows 0, 2 and 3 keep their own heights.
    const int shift = grown[1].height() - before[1].height();
    EXPECT_EQ(grown[2], before[2].translated(0, shift));
    EXPECT_EQ(grown[3], before[3].translated(0, shift));
    // QRect::bottom is inclusive, so the list's height is the last row's bottom plus one.
    EXPECT_EQ(list->height(), grown[3].bottom() + 1);
    // Both the grown row and the moved last row must be repainted.
    EXPECT_TRUE(painted.intersects(grown[1]) && painted.intersects(grown[3]));

    // Nothing changed: nothing is painted.
    EXPECT_TRUE(step().isEmpty());

    // A shorter queue drops the rows past its end.
    entries.resize(2);
    // The result of this step is not checked for paint; only the row count and the height are.
    step();
    EXPECT_EQ(queueRows(), 2);
    // The list's height settles asynchronously, so the test waits for it to reach row 1's bottom
    // plus one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->height() == grown[1].bottom() + 1; }, kestrun::test::kWorkWaitMs))
        << list->height();
}

// Each row's texts are expected in the order name, message, warning, state word; a failed row
// (state 3) carries its message, and its warning shows as well.
TEST_F(InstallViewTest, QueueRowsShowStatesMessagesAndWarnings)
{
    // The installed row (state 2) carries a message too, which must stay hidden.
    m_view.showQueue({ { QStringLiteral("Погода"), 2, QStringLiteral("не показано"), {} },
                         { QStringLiteral("Карты"), 3, QStringLiteral("Нет места."), QStringLiteral("Чужой Apple ID") },
                         { QStringLiteral("Почта"), 0, {}, {} } },
        false, false);
    // Gathers every text from every row, so the presence checks below do not depend on which row
    // holds a text.
    QStringList texts;
    for (int i = 0; i < queueRows(); ++i)
        texts += queueList()->rowTexts(i);
    EXPECT_EQ(queueList()->rowTexts(1),
        QStringList({ QStringLiteral("Карты"), QStringLiteral("Нет места."), QStringLiteral("Чужой Apple ID"),
            QStringLiteral("не установилось") }));
    // Each state word and the failed row's message and warning must appear somewhere in the queue.
    for (const QString& expected : { QStringLiteral("установлено"), QStringLiteral("не установилось"),
             QStringLiteral("ждёт очереди"), QStringLiteral("Нет места."), QStringLiteral("Чужой Apple ID") })
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    // A message shows only under a failed row.
    EXPECT_FALSE(texts.contains(QStringLiteral("не показано")));
}

// A name too long for one line wraps, and its row grows to hold the extra lines; narrowing the
// view wraps it further, while a short row keeps its height.
TEST_F(InstallViewTest, ALongNameWrapsAndItsRowGrowsToHoldIt)
{
    // Six repeats make a name far wider than the list, even at 1000 px.
    const QString longName = QStringLiteral("Очень длинное название приложения, ").repeated(6).trimmed();
    m_view.showQueue({ { QStringLiteral("Погода"), 0, {}, {} }, { longName, 0, {}, {} } }, false, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
    InstallQueueList* list = queueList();
    // Waits until the layout has settled, which shows as the list's height matching the second
    // row's bottom plus one.
    EXPECT_TRUE(QTest::qWaitFor(
        [list] { return list->height() == list->rowRect(1).bottom() + 1; }, kestrun::test::kWorkWaitMs));
    const int oneLine = list->rowRect(0).height();
    // At least one extra font line over the single-line row proves the name wrapped instead of
    // being cut.
    EXPECT_GE(list->rowRect(1).height(), oneLine + QFontMetrics(list->font()).height());
    // Narrower, it wraps onto more lines still.
    const int wide = list->rowRect(1).height();
    // Narrowing the window narrows the list, so the long name needs more lines.
    m_view.resize(700, 900);
    EXPECT_TRUE(QTest::qWaitFor([list, wide] { return list->rowRect(1).height() > wide; }, kestrun::test::kWorkWaitMs));
    // The short name still fits on one line, so its row keeps its height; the long name's text is
    // unchanged by wrapping.
    EXPECT_EQ(list->rowRect(0).height(), oneLine);
    EXPECT_EQ(list->rowTexts(1).constFirst(), longName);
}

// Clicking Stop emits stopQueueRequested once. When showQueue is told the stop is already asked
// for, the button stays visible, disabled and reworded, and a further click emits nothing.
TEST_F(InstallViewTest, StoppingTheQueueIsAskedOnce)
{
    QSignalSpy stop(&m_view, &InstallView::stopQueueRequested);
    const std::vector<InstallQueueEntry> entries { { QStringLiteral("Погода"), 1, {}, {} },
        { QStringLiteral("Карты"), 0, {}, {} } };
    m_view.showQueue(entries, false, false);
    EXPECT_EQ(stopQueue()->text(), QStringLiteral("Остановить очередь"));
    QTest::mouseClick(stopQueue(), Qt::LeftButton);
    EXPECT_EQ(stop.count(), 1);

    // The second argument marks the stop as requested.
    m_view.showQueue(entries, true, false);
    EXPECT_TRUE(shown("installStopQueue"));
    EXPECT_FALSE(stopQueue()->isEnabled());
    EXPECT_EQ(stopQueue()->text(), QStringLiteral("Очередь остановится после текущего"));
    QTest::mouseClick(stopQueue(), Qt::LeftButton);
    EXPECT_EQ(stop.count(), 1);
}

// Cancel and Back emit cancelRequested and doneRequested; a disabled Cancel emits nothing, and
// Back does not also emit a cancel.
TEST_F(InstallViewTest, TheButtonsAskTheWindow)
{
    QSignalSpy cancelled(&m_view, &InstallView::cancelRequested);
    QSignalSpy done(&m_view, &InstallView::doneRequested);
    m_view.beginInstall(QStringLiteral("Погода"), 1);
    QTest::mouseClick(cancel(), Qt::LeftButton);
    EXPECT_EQ(cancelled.count(), 1);
    m_view.showStage(S::Install, QString());
    // The Install stage disabled Cancel, so this click must not add a second cancel request.
    QTest::mouseClick(cancel(), Qt::LeftButton); // disabled now
    EXPECT_EQ(cancelled.count(), 1);

    m_view.finish(true, false, QStringLiteral("Приложение установлено на iPhone."));
    QTest::mouseClick(back(), Qt::LeftButton);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(cancelled.count(), 1);
}

// A success fills the bar and all rows, colours the percent with the theme's success colour, hides
// the step and estimate, and swaps Cancel for Back.
TEST_F(InstallViewTest, SuccessFillsEverything)
{
    m_view.beginInstall(QStringLiteral("Погода"), 1);
    m_view.showStage(S::Verify, QString());
    // From "A. B.\n\nX", the view is expected to keep A without its full stop plus the blank-line
    // paragraph X in the detail, and to put the sentence B. behind the help mark.
    m_view.finish(true, false, QStringLiteral("A. B.\n\nX"));
    EXPECT_EQ(textOf("installTitle"), QStringLiteral("Готово"));
    EXPECT_EQ(textOf("installPercent"), QStringLiteral("100%"));
    EXPECT_EQ(textOf("installDetail"), QStringLiteral("A\n\nX"));
    // The detail label sits inside a HelpLine, whose mark holds the rest of the message.
    HelpMark* help = qobject_cast<HelpLine*>(part("installDetail")->parentWidget())->mark();
    EXPECT_EQ(help->helpText(), QStringLiteral("B."));
    EXPECT_TRUE(help->isVisibleTo(&m_view));
    EXPECT_FALSE(shown("installStep"));
    EXPECT_FALSE(shown("installFact"));
    EXPECT_FALSE(bar()->isFailed());
    EXPECT_DOUBLE_EQ(bar()->fraction(), 1.0);
    // The percent label's style sheet is expected to carry the theme colour that matches the
    // outcome.
    EXPECT_TRUE(part("installPercent")->styleSheet().contains(activeTheme().success));
    EXPECT_EQ(states(), std::vector<St>(6, St::Done));
    EXPECT_FALSE(shown("installCancel"));
    EXPECT_FALSE(shown("installNote"));
    EXPECT_TRUE(shown("installBack"));

    // The next stage clears the outcome's help.
    m_view.beginInstall(QStringLiteral("Карты"), 2);
    // The help mark of the finished install is hidden again once beginInstall starts the next one.
    EXPECT_FALSE(help->isVisibleTo(&m_view));
    EXPECT_TRUE(shown("installCancel"));
    EXPECT_FALSE(shown("installBack"));
}

// Cancelling during Download leaves the bar at Download's 25% and colours it muted, not failed.
// The step stays shown and the Download row is marked Cancelled, with later rows still pending.
TEST_F(InstallViewTest, ACancelledInstallStaysWhereItStopped)
{
    m_view.beginInstall(QStringLiteral("Погода"), 1);
    m_view.showStage(S::Download, QString());
    m_view.showCancellationPending();
    // The message is empty, which must not alter the title chosen for a cancellation.
    m_view.finish(false, true, QString());
    EXPECT_EQ(textOf("installTitle"), QStringLiteral("Установка отменена"));
    EXPECT_TRUE(part("installPercent")->styleSheet().contains(activeTheme().muted));
    EXPECT_FALSE(bar()->isFailed());
    // The bar is not filled and not marked failed; it holds the fraction the stage had reached.
    EXPECT_DOUBLE_EQ(bar()->fraction(), 0.25);
    EXPECT_EQ(textOf("installPercent"), QStringLiteral("25%"));
    EXPECT_TRUE(shown("installStep"));
    EXPECT_EQ(states(), (std::vector<St> { St::Done, St::Done, St::Cancelled, St::Pending, St::Pending, St::Pending }));
    EXPECT_FALSE(shown("installNote"));
    EXPECT_TRUE(shown("installBack"));
}

// A failure shows its first sentence, without the full stop, as the detail and everything after it
// behind help. The bar turns failed, and the reached stage is marked Failed.
TEST_F(InstallViewTest, AFailureShowsItsFirstSentenceAndTheRestBehindHelp)
{
    m_view.beginInstall(QStringLiteral("Погода"), 1);
    m_view.showStage(S::Install, QString());
    // The second sentence and the following line together form the help text.
    m_view.finish(false, false,
        QStringLiteral("go-ios не ответил за отведённое время. Команда остановлена.\n«Резерв 2» тоже не смог: нет"));
    EXPECT_EQ(textOf("installTitle"), QStringLiteral("Не удалось установить"));
    EXPECT_EQ(textOf("installDetail"), QStringLiteral("go-ios не ответил за отведённое время"));
    HelpMark* help = qobject_cast<HelpLine*>(part("installDetail")->parentWidget())->mark();
    EXPECT_EQ(help->helpText(), QStringLiteral("Команда остановлена.\n«Резерв 2» тоже не смог: нет"));
    EXPECT_TRUE(bar()->isFailed());
    EXPECT_TRUE(part("installPercent")->styleSheet().contains(activeTheme().accentDeep));
    // The failure keeps Install's 88% instead of filling or emptying the bar.
    EXPECT_EQ(textOf("installPercent"), QStringLiteral("88%"));
    EXPECT_EQ(states()[4], St::Failed);
}

// However the install ends, the stage it ended at stops turning: nothing
// runs on it any more.
TEST_F(InstallViewTest, NoStageTurnsOnceTheInstallHasEnded)
{
    // Each case reaches a stage, waits until its mark has turned, ends the install and then checks
    // that the mark holds its angle.
    const struct {
        const char* name;
        S reached;
        bool cancelled;
        St ended;
    } cases[] = {
        { "the device does not show the app", S::Verify, false, St::Failed },
        { "the transfer fails", S::Install, false, St::Failed },
        { "the first step fails", S::Lookup, false, St::Failed },
        { "cancelled during the download", S::Download, true, St::Cancelled },
    };
    // One view runs all cases in turn, so beginInstall must reset the marks left by the previous
    // case.
    for (const auto& c : cases) {
        m_view.beginInstall(QStringLiteral("Погода"), 1);
        m_view.showStage(c.reached, QString());
        StageMark* mark = row(c.reached)->mark();
        ASSERT_EQ(mark->state(), St::Active) << c.name;
        // A changed angle proves the arc was turning before the end, so a still angle afterwards
        // means it stopped.
        ASSERT_TRUE(QTest::qWaitFor([mark] { return mark->angle() != 0; }, kestrun::test::kWorkWaitMs))
            << c.name << ": it turned";
        // The same message is used for every case; only the cancelled flag decides between Failed
        // and Cancelled.
        m_view.finish(false, c.cancelled, QStringLiteral("Не вышло."));
        for (const StageRow* stageRow : m_view.stageRows())
            EXPECT_NE(stageRow->mark()->state(), St::Active) << c.name << ", row " << int(stageRow->stage());
        EXPECT_EQ(mark->state(), c.ended) << c.name;
        EXPECT_EQ(row(c.reached)->state(), c.ended) << c.name;
        // The angle at the end is kept and compared after the wait, so a frozen mark is told apart
        // from one reset to zero.
        const int angle = mark->angle();
        QTest::qWait(120); // three ticks of a turning arc
        EXPECT_EQ(mark->angle(), angle) << c.name << ": still turning";
    }
}

// setDeviceKind rewords the row titles, explanations and help names at once. The hero title keeps
// its wording until the next showStage.
TEST_F(InstallViewTest, TheDeviceKindRewordsTheRowsNotTheHero)
{
    m_view.beginInstall(QStringLiteral("Погода"), 1);
    m_view.showStage(S::Install, QString());
    // Changing the kind mid-install leaves the current hero text as it was.
    m_view.setDeviceKind(DeviceKind::IPad);
    EXPECT_EQ(row(S::Install)->title()->text(), QStringLiteral("Ставим на iPad"));
    EXPECT_EQ(row(S::Verify)->explanation()->text(), QStringLiteral("Спрашиваем iPad, появилось ли приложение."));
    EXPECT_EQ(row(S::Install)->helpMark()->accessibleName(), QStringLiteral("Подробнее: Ставим на iPad"));
    // The hero still names iPhone, because it was set before the change.
    EXPECT_EQ(textOf("installTitle"), QStringLiteral("Ставим на iPhone"));
    m_view.showStage(S::Verify, QString());
    // The next stage's hero title picks up the new device word.
    EXPECT_EQ(textOf("installTitle"), QStringLiteral("Спрашиваем iPad"));

    // A second change rewords the rows again, including the longest explanation.
    m_view.setDeviceKind(DeviceKind::AppleTv);
    EXPECT_EQ(row(S::Download)->explanation()->text(),
        QStringLiteral("Скачиваем версию для Apple TV с серверов Apple. Это самый долгий шаг."));
    // Only the entitlement stage has help; its mark shows.
    for (const StageRow* stageRow : m_view.stageRows())
        EXPECT_EQ(stageRow->helpMark()->isVisibleTo(&m_view), stageRow->stage() == S::Entitlement);
}

// The colour of the bar at x, halfway down.
QColor barColour(ProgressBar& progress, int x)
{
    // The grab is taken at the screen's device pixel ratio, so logical x is scaled into image
    // pixels; the row halfway down avoids the rounded ends.
    const QImage image = progress.grab().toImage();
    return image.pixelColor(qRound(x * image.devicePixelRatio()), image.height() / 2);
}

// A zero fraction still paints a dot at the left end. An oversized fraction clamps to 1, and a
// failed bar takes the theme's accentDeep colour.
TEST(StageWidgets, AnEmptyBarStillShowsADot)
{
    ProgressBar progress;
    progress.resize(400, 10);
    // The middle is sampled before any fraction is set, so this colour is the bare track.
    const QColor track = barColour(progress, 200);
    progress.setFraction(0);
    // At x=5 a 10 px high bar's dot covers the pixel, while the middle stays track-coloured.
    EXPECT_NE(barColour(progress, 5), track); // a dot as wide as the bar is high
    EXPECT_EQ(barColour(progress, 200), track);
    // A fraction of 2 is clamped to 1.0, so the far right end is painted too.
    progress.setFraction(2);
    EXPECT_DOUBLE_EQ(progress.fraction(), 1.0);
    EXPECT_NE(barColour(progress, 395), track);
    progress.setFailed(true);
    // Once failed, even the middle of a full bar shows accentDeep.
    EXPECT_EQ(barColour(progress, 200), QColor::fromString(activeTheme().accentDeep));
}

// An Active mark turns in steps of 14 and stops on any other state. Setting Active twice must not
// speed it up, and a hidden page pauses the turning while keeping the state.
TEST(StageWidgets, TheActiveArcTurnsAndStops)
{
    QWidget page;
    auto* mark = new StageMark(S::Download, &page);
    page.show();
    EXPECT_EQ(mark->state(), St::Pending);
    mark->setState(St::Active);
    // 250 ms leaves time for several ticks, so the angle is checked to have moved.
    QTest::qWait(250);
    const int turned = mark->angle();
    EXPECT_GT(turned, 0);
    // Every tick adds 14, so any angle reached is a multiple of it.
    EXPECT_EQ(turned % 14, 0);
    // Leaving Active freezes the angle at once; the wait below shows that no tick follows.
    mark->setState(St::Done);
    const int stopped = mark->angle();
    QTest::qWait(120);
    EXPECT_EQ(mark->angle(), stopped);
    mark->setState(St::Active);
    // A repeated Active must keep the one timer running, not start a second one; the mark must
    // turn again after the wait.
    mark->setState(St::Active); // a second call keeps the one timer
    QTest::qWait(120);
    EXPECT_NE(mark->angle(), stopped);

    // A page out of sight keeps its state but wakes nobody.
    page.hide();
    // While hidden, the angle must not move, yet the mark still reports Active.
    const int hidden = mark->angle();
    QTest::qWait(120);
    EXPECT_EQ(mark->angle(), hidden);
    EXPECT_EQ(mark->state(), St::Active);
    page.show();
    QTest::qWait(120);
    EXPECT_NE(mark->angle(), hidden);
}

// An explanation is shown only when asked for and the row is Active. Making the row Done hides it
// again without another call.
TEST(StageWidgets, TheExplanationShowsOnlyUnderTheActiveRow)
{
    QWidget holder;
    auto* stageRow = new StageRow(S::Download, &holder);
    holder.show();
    // A row made outside a view has both connectors; the view removes the outer ones for its first
    // and last rows.
    EXPECT_TRUE(stageRow->hasUpperConnector());
    EXPECT_TRUE(stageRow->hasLowerConnector());
    // Asking while still Pending must not show the explanation.
    stageRow->setExplanationVisible(true);
    EXPECT_FALSE(stageRow->explanation()->isVisibleTo(&holder));
    stageRow->setState(St::Active);
    stageRow->setExplanationVisible(true);
    EXPECT_TRUE(stageRow->explanation()->isVisibleTo(&holder));
    // Leaving Active hides the explanation without another setExplanationVisible call.
    stageRow->setState(St::Done);
    EXPECT_FALSE(stageRow->explanation()->isVisibleTo(&holder));
}

// tileLetter skips leading blanks, upper-cases a letter and keeps a digit. An empty, blank or
// emoji-led name gives a bullet instead.
TEST(StageWidgets, TheLetterTileShowsTheFirstLetter)
{
    EXPECT_EQ(detail::tileLetter(QStringLiteral("  почта")), QStringLiteral("П"));
    EXPECT_EQ(detail::tileLetter(QStringLiteral("zoom")), QStringLiteral("Z"));
    EXPECT_EQ(detail::tileLetter(QStringLiteral("1Password")), QStringLiteral("1"));
    EXPECT_EQ(detail::tileLetter(QString()), QStringLiteral("•"));
    EXPECT_EQ(detail::tileLetter(QStringLiteral(" \t")), QStringLiteral("•"));
    // A name starting with an emoji gets the bullet, even though letters follow it.
    EXPECT_EQ(detail::tileLetter(QStringLiteral("😀 Фото")), QStringLiteral("•"));
    // The tile is expected at 58×58 logical pixels, drawn at a device pixel ratio of at least 2.
    const QPixmap tile = detail::letterTile(QStringLiteral("почта"));
    EXPECT_EQ(tile.deviceIndependentSize(), QSizeF(58, 58));
    EXPECT_GE(tile.devicePixelRatio(), 2.0);
}

} // namespace
} // namespace kestrun::ui
