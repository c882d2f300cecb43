#pragma once

#include <QWidget>

namespace kestrun::ui {

// The install's progress: a rounded track with a gradient fill, solid and
// deeper when the install failed. An empty bar still shows a dot.
class ProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit ProgressBar(QWidget* parent = nullptr);
    ~ProgressBar() override;

    void setFraction(double fraction); // clamped to 0..1
    void setFailed(bool failed);
    double fraction() const { return m_fraction; }
    bool isFailed() const { return m_failed; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
    bool m_failed = false;
};

} // namespace kestrun::ui
