/*
 * Paints one stage's round marker for the state set last, and turns the arc with a 40 ms timer.
 * setState, showEvent and hideEvent all go through turnWhileActive, which starts the timer only
 * for a mark that is active and visible and stops it otherwise. Each tick advances the angle and
 * repaints.
 */
#include "install/stage_mark.h"

#include "ui/glyph.h"
#include "ui/theme.h"

#include <QPainter>

namespace kestrun::ui {
namespace {

constexpr int kSize = 30;
constexpr int kTickMs = 40;
constexpr int kDegreesPerTick = 14; // 350 degrees a second, clockwise
constexpr int kCheckSize = 15;

// Pending and Cancelled share the muted colour. Both the disc and the symbol drawn on it take this
// colour.
const QString& markColour(const Theme& theme, kestrun::StageState state)
{
    switch (state) {
    case kestrun::StageState::Done:
        return theme.success;
    case kestrun::StageState::Active:
        return theme.accent;
    case kestrun::StageState::Failed:
        return theme.accentDeep;
    case kestrun::StageState::Pending:
    case kestrun::StageState::Cancelled:
        break;
    }
    return theme.muted;
}

} // namespace

StageMark::StageMark(kestrun::InstallStage stage, QWidget* parent)
    : QWidget(parent)
    , m_stage(stage)
{
    setFixedSize(kSize, kSize);
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The modulo keeps the angle in 0..359: at 350, one tick gives 364 % 360 = 4.
        m_angle = (m_angle + kDegreesPerTick) % 360;
        update();
    });
}

StageMark::~StageMark() = default;

void StageMark::setState(kestrun::StageState state)
{
    m_state = state;
    turnWhileActive();
    update();
}

void StageMark::turnWhileActive()
{
    // isVisible is false while any ancestor is hidden, so a mark on a hidden page never ticks.
    if (m_state != kestrun::StageState::Active || !isVisible())
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
}

void StageMark::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    turnWhileActive();
}

void StageMark::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    turnWhileActive();
}

void StageMark::paintEvent(QPaintEvent* /*event*/)
{
    const QColor colour = QColor::fromString(markColour(activeTheme(), m_state));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QColor disc = colour;
    // The disc is the state colour at low opacity, and a pending disc is slightly fainter than the
    // others.
    disc.setAlphaF(m_state == kestrun::StageState::Pending ? 0.10f : 0.13f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(rect());

    switch (m_state) {
    case kestrun::StageState::Active: {
        QPen pen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 90 − angle with a negative 250° span draws clockwise, and a growing angle
        // moves the start clockwise; at angle 0 the arc starts at twelve o'clock.
        painter.drawArc(QRectF(8, 8, 14, 14), (90 - m_angle) * 16, -250 * 16);
        break;
    }
    case kestrun::StageState::Done:
        painter.drawPixmap(
            (width() - kCheckSize) / 2, (height() - kCheckSize) / 2, glyphPixmap(Glyph::Check, colour, kCheckSize));
        break;
    case kestrun::StageState::Failed:
        painter.drawPixmap(
            (width() - kCheckSize) / 2, (height() - kCheckSize) / 2, glyphPixmap(Glyph::Warning, colour, kCheckSize));
        break;
    case kestrun::StageState::Cancelled: {
        // A still bar where the arc turned: the stage stopped here.
        painter.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        painter.drawLine(QPointF(10, kSize / 2.0), QPointF(kSize - 10, kSize / 2.0));
        break;
    }
    case kestrun::StageState::Pending: {
        QFont font = painter.font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(colour);
        // The number shown is the stage's enum value plus one.
        painter.drawText(rect(), Qt::AlignCenter, QString::number(static_cast<int>(m_stage) + 1));
        break;
    }
    }
}

} // namespace kestrun::ui
