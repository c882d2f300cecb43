#pragma once

#include <QWidget>
#include <functional>

namespace kestrun::ui {

// A row that runs its callback on a left click released inside it.
class ClickableRow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    ~ClickableRow() override;

    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_callback;
};

} // namespace kestrun::ui
