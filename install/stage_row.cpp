/*
 * Lays out one stage as a row: the StageMark, the title with a help mark, and an explanation that
 * shows only while the stage is active. setState keeps the title's weight and tone and the
 * explanation in step with the mark. paintEvent draws the vertical connectors to the neighbouring
 * rows, coloured by this row's state. The constructor's texts stay until setDeviceKind replaces
 * the title, explanation and help for a device kind.
 */
#include "install/stage_row.h"

#include "install/stage_mark.h"
#include "ui/help_mark.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrun::ui {
namespace {

constexpr int kConnectorGap = 3;

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

StageRow::StageRow(kestrun::InstallStage stage, QWidget* parent)
    : QWidget(parent)
    , m_stage(stage)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(14);
    m_mark = new StageMark(stage);
    // Top-aligned so that the mark's position, which paintEvent reads for the connectors, does not
    // move with the height of the text.
    layout->addWidget(m_mark, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 5, 0, 0);
    column->setSpacing(3);
    layout->addLayout(column, 1);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    const QString title = text(stageTitle(stage));
    m_title = themedLabel(title, 14, QFont::DemiBold, QStringLiteral("%ink%"), Qt::AlignLeft);
    m_title->setWordWrap(false);
    header->addWidget(m_title);
    m_help = new HelpMark(text(stageHelp(stage, kestrun::DeviceKind::IPhone)), title);
    header->addWidget(m_help, 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);

    m_explanation
        = themedLabel(text(stageExplanation(stage)), 12, QFont::Normal, QStringLiteral("%muted%"), Qt::AlignLeft);
    m_explanation->hide();
    column->addWidget(m_explanation);

    // Run once here so the title starts with the pending weight and tone.
    setState(kestrun::StageState::Pending);
}

StageRow::~StageRow() = default;

void StageRow::setState(kestrun::StageState state)
{
    m_state = state;
    m_mark->setState(state);
    const bool pending = state == kestrun::StageState::Pending;
    QFont font = m_title->font();
    font.setWeight(pending ? QFont::Medium : QFont::DemiBold);
    m_title->setFont(font);
    setLabelTone(m_title, pending ? QStringLiteral("%muted%") : QStringLiteral("%ink%"));
    // Only hidden here, never shown: an active row's explanation appears only through
    // setExplanationVisible.
    if (state != kestrun::StageState::Active)
        m_explanation->hide();
    update();
}

void StageRow::setConnectors(bool upper, bool lower)
{
    m_upper = upper;
    m_lower = lower;
    update();
}

void StageRow::setExplanationVisible(bool visible)
{
    // A request to show is ignored unless the row is active.
    m_explanation->setVisible(visible && m_state == kestrun::StageState::Active);
}

void StageRow::setDeviceKind(kestrun::DeviceKind kind)
{
    const QString title = text(stageTitle(m_stage, kind));
    m_title->setText(title);
    m_explanation->setText(text(stageExplanation(m_stage, kind)));
    m_help->setSubject(title);
    m_help->setHelpText(text(stageHelp(m_stage, kind)));
}

void StageRow::paintEvent(QPaintEvent* /*event*/)
{
    if (!m_upper && !m_lower)
        return;
    const Theme& theme = activeTheme();
    QColor done = QColor::fromString(theme.success);
    done.setAlphaF(0.45f);
    QColor pending = QColor::fromString(theme.muted);
    pending.setAlphaF(0.22f);

    // On the mark's centre line: a whole logical pixel keeps the 2 px line
    // on device pixels at ratios 1 and 2.
    const QRect mark = m_mark->geometry();
    const qreal x = mark.x() + mark.width() / 2;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto line = [&painter, x](const QColor& colour, qreal from, qreal to) {
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(x, from), QPointF(x, to));
    };
    if (m_upper)
        line(m_state == kestrun::StageState::Pending ? pending : done, 0, mark.top() - kConnectorGap);
    if (m_lower)
        line(m_state == kestrun::StageState::Done ? done : pending, mark.bottom() + 1 + kConnectorGap, height());
}

} // namespace kestrun::ui
