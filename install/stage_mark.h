#pragma once

#include "install/install_stages.h"

#include <QTimer>
#include <QWidget>

namespace kestrun::ui {

// The 30 px disc in front of a stage: its number while pending, a turning
// arc while active, a check mark when done, and a still warning sign or bar
// where an install failed or was cancelled. The arc turns only while the
// mark is active and on screen, so that a page left in the background wakes
// nobody.
class StageMark : public QWidget {
    Q_OBJECT

public:
    explicit StageMark(kestrun::InstallStage stage, QWidget* parent = nullptr);
    ~StageMark() override;

    void setState(kestrun::StageState state);
    kestrun::StageState state() const { return m_state; }
    int angle() const { return m_angle; } // of the arc, in whole degrees

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void turnWhileActive();

    kestrun::InstallStage m_stage;
    kestrun::StageState m_state = kestrun::StageState::Pending;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace kestrun::ui
