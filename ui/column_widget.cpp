#include "ui/column_widget.h"

#include <QCoreApplication>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <algorithm>

namespace kestrun::ui {

ColumnWidget::~ColumnWidget() = default;

QSize ColumnWidget::minimumSizeHint() const
{
    const QSize base = QWidget::minimumSizeHint();
    const QLayout* box = layout();
    if (box == nullptr)
        return base;
    const int width = this->width() > 0 ? this->width() : QWidget::sizeHint().width();
    const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(width) : box->totalSizeHint().height();
    return QSize(base.width(), std::max(base.height(), height));
}

// A new width wraps the texts anew: the scroll area must read the new
// minimum height, or the column keeps the old one and squeezes them.
void ColumnWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->oldSize().width() == event->size().width())
        return;
    updateGeometry();
    QWidget* viewport = parentWidget();
    if (auto* area = qobject_cast<QScrollArea*>(viewport ? viewport->parentWidget() : nullptr))
        QCoreApplication::postEvent(area, new QEvent(QEvent::LayoutRequest));
}

} // namespace kestrun::ui
