/*
 * Builds the install screen and updates it as one install proceeds. The screen has a header, a
 * hero card with the title, detail, percentage and progress bar, a queue card, a row per stage,
 * and an action bar. beginInstall resets everything for a new app, showStage follows each stage,
 * showQueue reflects the install-all queue, and finish ends the install. setDeviceKind changes the
 * wording used from then on. Cancelling is allowed only up to the package check, and once
 * requested it stays disabled. The elapsed time behind the remaining estimate is read from a clock
 * that tests can replace.
 */
#include "install/install_view.h"

#include "install/install_queue_list.h"
#include "install/install_view_parts.h"
#include "install/progress_bar.h"
#include "install/stage_row.h"
#include "ui/glyph.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"
#include "ui/split_short_and_help.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrun::ui {
namespace {

// Width of the centred column shared by the scrolling page and the action bar, so both line up.
constexpr int kColumnWidth = 760;

const char* const kTransferNote = "Передача началась, прерывать нельзя";

// A function-local static holds the override; an empty function means the system clock.
std::function<qint64()>& clock()
{
    static std::function<qint64()> now;
    return now;
}

qint64 nowSeconds()
{
    return clock() ? clock()() : QDateTime::currentSecsSinceEpoch();
}

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// tone is a theme placeholder such as "%ink%"; labels wrap unless told otherwise.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const char* tone, bool wrap = true)
{
    QLabel* made = themedLabel(text, pixelSize, weight, QString::fromLatin1(tone), Qt::AlignLeft);
    made->setWordWrap(wrap);
    return made;
}

QHBoxLayout* row(int spacing)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* column(int spacing)
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* cardLayout(QFrame* card, const QMargins& margins, int spacing)
{
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

QPushButton* button(const QString& text, const char* objectName, const char* tone = nullptr)
{
    QPushButton* made = pointingButton(text);
    made->setObjectName(QString::fromLatin1(objectName));
    if (tone != nullptr)
        made->setProperty("tone", QString::fromLatin1(tone));
    return made;
}

// When finished, reports installed out of total, or installed and failed counts when any failed.
// Otherwise the position is the 1-based index of the installing entry, or, when none is
// installing, the count of entries no longer waiting. For example, Installed, Failed and three
// Waiting give 5 - 3 = 2, shown as "2 из 5".
QString queueCounter(const std::vector<InstallQueueEntry>& entries, bool finished)
{
    const auto count = [&entries](int state) {
        return std::count_if(
            entries.begin(), entries.end(), [state](const InstallQueueEntry& entry) { return entry.state == state; });
    };
    const qsizetype total = static_cast<qsizetype>(entries.size());
    if (finished) {
        const auto installed = count(InstallQueueEntry::Installed);
        const auto failed = count(InstallQueueEntry::Failed);
        if (failed == 0)
            return QStringLiteral("Готово: установлено %1 из %2").arg(installed).arg(total);
        return QStringLiteral("Готово: установлено %1, не удалось %2").arg(installed).arg(failed);
    }
    qsizetype position = 0;
    // If several entries are Installing, the last one sets the position.
    for (qsizetype i = 0; i < total; ++i) {
        if (entries[static_cast<std::size_t>(i)].state == InstallQueueEntry::Installing)
            position = i + 1;
    }
    if (position == 0)
        position = total - count(InstallQueueEntry::Waiting);
    return QStringLiteral("%1 из %2").arg(position).arg(total);
}

} // namespace

InstallView::InstallView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("installView"));
    setStyleSheet(styled(QStringLiteral(
        "QWidget#installView{background:%canvas%;}QScrollArea#installScroll{background:%canvas%;border:0;}")));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The scroll area and its page join the view before the parts join
    // them: a part moved into a tree is matched against its style sheets
    // again, so each part is moved once, into its final place.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("installScroll"));
    // The page follows the viewport's width, which lets the queue list wrap and report its height
    // for that width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("installContent"));
    content->setStyleSheet(styled(QStringLiteral("QWidget#installContent{background:%canvas%;}")));
    scroll->setWidget(content);
    QVBoxLayout* page = centeredColumn(content, kColumnWidth, QMargins(34, 28, 34, 20));
    page->setSpacing(20);
    page->addWidget(buildHeader());
    page->addWidget(buildHero());
    page->addWidget(buildQueueCard());
    page->addWidget(buildStages());
    page->addStretch(1);
    // Added outside the scroll area, so the buttons stay at the bottom however long the page
    // grows.
    outer->addWidget(buildActions());
}

InstallView::~InstallView() = default;

QWidget* InstallView::buildHeader()
{
    auto* header = new QWidget;
    QHBoxLayout* layout = row(16);
    header->setLayout(layout);

    // A tile for an empty name until beginInstall sets the app's own tile.
    m_icon = transparentIcon(detail::letterTile(QString()));
    m_icon->setFixedSize(58, 58);
    layout->addWidget(m_icon);

    QVBoxLayout* words = column(3);
    m_name = label(QString(), 22, QFont::Bold, "%ink%");
    m_name->setObjectName(QStringLiteral("installName"));
    m_storeId = label(QString(), 13, QFont::Medium, "%muted%");
    m_storeId->setObjectName(QStringLiteral("installStoreId"));
    m_storeId->setTextInteractionFlags(Qt::TextSelectableByMouse);
    words->addWidget(m_name);
    words->addWidget(m_storeId);
    layout->addLayout(words, 1);

    auto* badge = new QFrame;
    badge->setObjectName(QStringLiteral("installBadge"));
    // The badge background is the theme accent at 8% opacity.
    badge->setStyleSheet(QStringLiteral("QFrame#installBadge{background:%1;border:0;border-radius:19px;}")
                             .arg(rgba(activeTheme().accent, 0.08)));
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(15, 9, 17, 9);
    badgeLayout->setSpacing(7);
    badgeLayout->addWidget(transparentIcon(glyphPixmap(Glyph::Bolt, QColor::fromString(activeTheme().accent), 16)));
    // showQueue replaces this with the queue length and restores it when the queue empties.
    m_badge = label(QStringLiteral("1 установка"), 15, QFont::Bold, "%accent%", false);
    m_badge->setObjectName(QStringLiteral("installBadgeText"));
    badgeLayout->addWidget(m_badge);
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    return header;
}

QFrame* InstallView::buildHero()
{
    QFrame* hero = detail::makeCard(QStringLiteral("installHero"));
    QVBoxLayout* layout = cardLayout(hero, QMargins(24, 22, 24, 22), 14);

    QHBoxLayout* top = row(18);
    QVBoxLayout* words = column(6);
    m_title = label(QString(), 24, QFont::Bold, "%ink%");
    m_title->setObjectName(QStringLiteral("installTitle"));
    words->addWidget(m_title);
    m_detail = label(QString(), 14, QFont::Normal, "%muted%");
    m_detail->setObjectName(QStringLiteral("installDetail"));
    auto* detailLine = new HelpLine(m_detail, QString(), QStringLiteral("итог установки"));
    // Kept so that showStage can clear the help and finish can fill it from the result message.
    m_detailHelp = detailLine->mark();
    words->addWidget(detailLine);
    top->addLayout(words, 1);
    m_percent = label(QStringLiteral("0%"), 36, QFont::Bold, "%accent%", false);
    m_percent->setObjectName(QStringLiteral("installPercent"));
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignTop);
    top->addWidget(m_percent, 0, Qt::AlignTop);
    layout->addLayout(top);

    m_progress = new ProgressBar;
    layout->addWidget(m_progress);

    QHBoxLayout* facts = row(7);
    m_fact = new QLabel;
    m_fact->setObjectName(QStringLiteral("installFact"));
    QFont factFont = m_fact->font();
    factFont.setPixelSize(12);
    factFont.setWeight(QFont::Medium);
    m_fact->setFont(factFont);
    m_fact->setStyleSheet(
        styled(QStringLiteral("color:%muted%;background:%inset%;border:0;border-radius:11px;padding:4px 9px;")));
    // Hidden until refreshFacts has an estimate to show.
    m_fact->hide();
    facts->addWidget(m_fact);
    facts->addStretch(1);
    m_step = label(QString(), 12, QFont::Medium, "%muted%", false);
    m_step->setObjectName(QStringLiteral("installStep"));
    facts->addWidget(m_step, 0, Qt::AlignVCenter);
    layout->addLayout(facts);
    return hero;
}

QFrame* InstallView::buildQueueCard()
{
    m_queueCard = detail::makeCard(QStringLiteral("installQueue"));
    QVBoxLayout* layout = cardLayout(m_queueCard, QMargins(20, 16, 20, 16), 10);
    QHBoxLayout* header = row(10);
    header->addWidget(label(QStringLiteral("Очередь установки"), 16, QFont::Bold, "%ink%", false));
    header->addStretch(1);
    m_queueCounter = label(QString(), 13, QFont::Medium, "%muted%", false);
    m_queueCounter->setObjectName(QStringLiteral("installQueueCounter"));
    header->addWidget(m_queueCounter);
    layout->addLayout(header);
    m_queueList = new InstallQueueList;
    layout->addWidget(m_queueList);
    // Hidden until showQueue receives entries.
    m_queueCard->hide();
    return m_queueCard;
}

QFrame* InstallView::buildStages()
{
    QFrame* stages = detail::makeCard(QStringLiteral("installStages"));
    QVBoxLayout* layout = cardLayout(stages, QMargins(22, 10, 22, 10), 0);
    const std::vector<InstallStage>& all = allInstallStages();
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto* stageRow = new StageRow(all[i]);
        // The first row has no connector above it, and the last none below.
        stageRow->setConnectors(i > 0, i + 1 < all.size());
        layout->addWidget(stageRow);
        // m_rows follows allInstallStages' order; showStage uses its size as the step count.
        m_rows.push_back(stageRow);
    }
    return stages;
}

QFrame* InstallView::buildActions()
{
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("installActions"));
    bar->setStyleSheet(
        styled(QStringLiteral("QFrame#installActions{background:%card%;border:0;border-top:1px solid %border%;}")));
    QVBoxLayout* centred = centeredColumn(bar, kColumnWidth, QMargins(34, 14, 34, 14));
    QHBoxLayout* actions = row(12);
    m_cancel = button(QStringLiteral("Отменить установку"), "installCancel", "danger");
    m_stopQueue = button(QStringLiteral("Остановить очередь"), "installStopQueue");
    m_stopQueue->hide();
    m_note = label(QString::fromUtf8(kTransferNote), 13, QFont::Normal, "%muted%");
    m_note->setObjectName(QStringLiteral("installNote"));
    m_note->hide();
    m_back = button(QStringLiteral("Вернуться к списку"), "installBack", "accent");
    m_back->hide();
    actions->addWidget(m_cancel);
    actions->addWidget(m_stopQueue);
    actions->addWidget(m_note, 1);
    actions->addStretch(0);
    actions->addWidget(m_back);
    centred->addLayout(actions);

    // The buttons only emit the view's signals; the view does not act on them itself.
    connect(m_cancel, &QPushButton::clicked, this, &InstallView::cancelRequested);
    connect(m_back, &QPushButton::clicked, this, &InstallView::doneRequested);
    connect(m_stopQueue, &QPushButton::clicked, this, &InstallView::stopQueueRequested);
    return bar;
}

void InstallView::beginInstall(const QString& appName, qint64 storeId)
{
    m_icon->setPixmap(detail::letterTile(appName));
    m_name->setText(appName);
    m_storeId->setText(QStringLiteral("App Store ID %1").arg(storeId));
    // Cleared so that stageState splits the rows into done, active and pending again instead of
    // marking them all Done.
    m_installed = false;
    // Must be cleared before setCancelEnabled below, which keeps the button disabled while a
    // cancellation is pending.
    m_cancellationPending = false;
    m_startSeconds = nowSeconds();
    m_progress->setFailed(false);
    setLabelTone(m_percent, QStringLiteral("%accent%"));
    // Shown before setCancelEnabled, whose note visibility depends on whether the cancel button is
    // visible.
    m_cancel->show();
    m_note->hide();
    m_back->hide();
    setCancelEnabled(true);
    showStage(InstallStage::Lookup, QString());
}

void InstallView::showStage(kestrun::InstallStage stage, const QString& detail)
{
    m_stage = stage;
    m_detailHelp->setHelpText(QString());
    m_title->setText(text(stageTitle(stage, m_kind)));
    const QString explanation = text(stageExplanation(stage, m_kind));
    // A non-empty detail replaces the stage's explanation in the hero card.
    m_detail->setText(detail.isEmpty() ? explanation : detail);
    setFraction(approximateFraction(stage));
    m_step->setText(QStringLiteral("Шаг %1 из %2").arg(static_cast<int>(stage) + 1).arg(m_rows.size()));
    m_step->show();

    // The active row shows the explanation itself only when the hero shows some other detail;
    // otherwise the hero already shows it.
    const bool ownDetail = !detail.isEmpty() && detail != explanation;
    for (StageRow* stageRow : m_rows) {
        stageRow->setState(stageState(stageRow->stage(), stage, m_installed));
        stageRow->setExplanationVisible(stageRow->stage() == stage && ownDetail);
    }
    // Lookup through PackageCheck can be cancelled. From Install on, the button is disabled and
    // the transfer note appears.
    setCancelEnabled(static_cast<int>(stage) <= static_cast<int>(InstallStage::PackageCheck));
    refreshFacts();
}

void InstallView::setFraction(double fraction)
{
    const double value = std::clamp(fraction, 0.0, 1.0);
    m_progress->setFraction(value);
    // Rounds to the nearest percent: 0.88 shows 88%, and 0.125 shows 13%.
    m_percent->setText(QStringLiteral("%1%").arg(static_cast<int>(value * 100 + 0.5)));
}

void InstallView::setCancelEnabled(bool enabled)
{
    // A pending cancellation keeps the button disabled even when a stage asks to enable it.
    if (enabled && !m_cancellationPending) {
        m_cancel->setEnabled(true);
        m_note->hide();
    } else {
        m_cancel->setEnabled(false);
        // The note shows only while the cancel button is visible, so after finish hides the button
        // the note stays hidden.
        m_note->setVisible(m_cancel->isVisibleTo(this));
    }
    // Resetting the text only without a pending cancel keeps "Отмена принята" through later stage
    // changes.
    if (!m_cancellationPending)
        m_note->setText(QString::fromUtf8(kTransferNote));
}

void InstallView::showCancellationPending()
{
    m_cancellationPending = true;
    m_cancel->setEnabled(false);
    m_note->setText(QStringLiteral("Отмена принята"));
    m_note->show();
}

void InstallView::setDeviceKind(kestrun::DeviceKind kind)
{
    m_kind = kind;
    // The rows change wording at once; the hero title and detail change at the next showStage.
    for (StageRow* stageRow : m_rows)
        stageRow->setDeviceKind(kind);
}

void InstallView::refreshFacts()
{
    // Uses the current stage's fixed fraction, not a measured progress, and the seconds since
    // beginInstall.
    const QString remaining = text(remainingText(approximateFraction(m_stage), nowSeconds() - m_startSeconds));
    m_fact->setText(remaining);
    m_fact->setVisible(!remaining.isEmpty());
}

void InstallView::showQueue(const std::vector<InstallQueueEntry>& entries, bool stopRequested, bool finished)
{
    // An empty queue hides the card and the stop button and leaves the counter text as it was.
    m_queueCard->setVisible(!entries.empty());
    m_stopQueue->setVisible(!entries.empty() && !finished);
    // After a stop request the button stays visible but disabled, and its text says the queue will
    // stop after the current install.
    m_stopQueue->setEnabled(!stopRequested);
    m_stopQueue->setText(
        stopRequested ? QStringLiteral("Очередь остановится после текущего") : QStringLiteral("Остановить очередь"));
    // Called for an empty queue too, so the list drops its old rows.
    m_queueList->setEntries(entries);
    if (entries.empty()) {
        m_badge->setText(QStringLiteral("1 установка"));
        return;
    }
    m_queueCounter->setText(queueCounter(entries, finished));
    m_badge->setText(QStringLiteral("Очередь: %1").arg(entries.size()));
}

void InstallView::finish(bool installed, bool cancelled, const QString& message)
{
    m_installed = installed;
    // Only an install that neither succeeded nor was cancelled marks the bar as failed; the
    // percentage tone follows the same three cases.
    m_progress->setFailed(!installed && !cancelled);
    setLabelTone(m_percent,
        installed       ? QStringLiteral("%success%")
            : cancelled ? QStringLiteral("%muted%")
                        : QStringLiteral("%accentDeep%"));
    if (installed) {
        setFraction(1);
        m_step->hide();
        m_title->setText(QStringLiteral("Готово"));
    } else {
        // A failed or cancelled install leaves the bar at the fraction of the stage it ended on.
        setFraction(approximateFraction(m_stage));
        m_step->show();
        m_title->setText(cancelled ? QStringLiteral("Установка отменена") : QStringLiteral("Не удалось установить"));
    }

    // Only the part before the first blank line is split into short text and help; the rest, blank
    // line included, follows the short text. For example, "A. B\n\nC" gives head "A. B" and tail
    // "\n\nC".
    const qsizetype gap = message.indexOf(QStringLiteral("\n\n"));
    const QString head = gap < 0 ? message : message.left(gap);
    const QString tail = gap < 0 ? QString() : message.mid(gap);
    const auto [shortText, help] = splitShortAndHelp(head);
    m_detail->setText(shortText + tail);
    m_detailHelp->setHelpText(help);
    m_fact->hide();

    // The stage the install ended at runs no more: it stops turning.
    const StageState ended = cancelled ? StageState::Cancelled : StageState::Failed;
    for (StageRow* stageRow : m_rows) {
        // Success marks every stage Done. Otherwise the stage the install ended at turns Failed or
        // Cancelled, earlier ones stay Done and later ones Pending.
        const StageState state = installed ? StageState::Done : stageState(stageRow->stage(), m_stage, false);
        stageRow->setState(state == StageState::Active ? ended : state);
        stageRow->setExplanationVisible(false);
    }
    // Cancelling no longer applies, so the note goes with the cancel button and only the back
    // button remains.
    m_cancel->hide();
    m_note->hide();
    m_back->show();
}

namespace detail {

void setInstallClockForTesting(std::function<qint64()> now)
{
    // Passing an empty function restores the system clock.
    clock() = std::move(now);
}

} // namespace detail
} // namespace kestrun::ui
