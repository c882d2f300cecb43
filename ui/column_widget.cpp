/*
 * Raises the widget's minimum height to the height its layout needs at the current width.
 */
#include "ui/column_widget.h"

#include <QLayout>
#include <algorithm>

namespace kestrun::ui {

ColumnWidget::~ColumnWidget() = default;

QSize ColumnWidget::minimumSizeHint() const
{
    const QSize base = QWidget::minimumSizeHint();
    const QLayout* box = layout();
    if (box == nullptr)
        return base;
    // While the width is not yet positive, the preferred width stands in for it.
    const int width = this->width() > 0 ? this->width() : QWidget::sizeHint().width();
    // Without height-for-width the layout's size hint is used; the base minimum height is never
    // lowered.
    const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(width) : box->totalSizeHint().height();
    return QSize(base.width(), std::max(base.height(), height));
}

} // namespace kestrun::ui
