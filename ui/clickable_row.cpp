/*
 * Runs the stored callback when a left-button release lands inside the row.
 */
#include "ui/clickable_row.h"

#include <QMouseEvent>

namespace kestrun::ui {

ClickableRow::~ClickableRow() = default;

void ClickableRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged out before release, or an unset callback, runs nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_callback)
        m_callback();
    QWidget::mouseReleaseEvent(event);
}

} // namespace kestrun::ui
