#pragma once

#include <QWidget>

namespace kestrun::ui {

// A column whose minimum height follows its layout's height for the current
// width, so that word-wrapped text in it is never squeezed.
class ColumnWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~ColumnWidget() override;

    QSize minimumSizeHint() const override;
};

} // namespace kestrun::ui
