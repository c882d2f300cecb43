/*
 * Draws a rounded track and a fill whose length follows the clamped fraction. The failed flag
 * switches the fill from a bright-to-accent gradient to a solid, deeper colour.
 */
#include "install/progress_bar.h"

#include "ui/theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

namespace kestrun::ui {

ProgressBar::ProgressBar(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ProgressBar::~ProgressBar() = default;

void ProgressBar::setFraction(double fraction)
{
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    update();
}

void ProgressBar::setFailed(bool failed)
{
    m_failed = failed;
    update();
}

void ProgressBar::paintEvent(QPaintEvent* /*event*/)
{
    const Theme& theme = activeTheme();
    const QColor base = QColor::fromString(m_failed ? theme.accentDeep : theme.accent);
    const qreal w = width();
    const qreal h = height();
    const qreal radius = h / 2;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor track = base;
    track.setAlphaF(0.12f);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(0, 0, w, h), radius, radius);

    // The fill is never shorter than the bar's height. At 200 px wide and 10 px high, fraction 0.5
    // fills 100 px, while fraction 0 gives max(2.4, 10) = 10, a round dot.
    const qreal fill = std::max(w * std::max(m_fraction, 0.012), h);
    if (m_failed) {
        painter.setBrush(base);
    } else {
        // The gradient runs over the fill's length, not the widget's, so the whole bright-to-base
        // sweep shows at any progress.
        QLinearGradient gradient(0, 0, fill, 0);
        gradient.setColorAt(0, QColor::fromString(theme.accentBright));
        gradient.setColorAt(1, base);
        painter.setBrush(gradient);
    }
    painter.drawRoundedRect(QRectF(0, 0, fill, h), radius, radius);
}

} // namespace kestrun::ui
