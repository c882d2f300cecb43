#pragma once

#include "install/install_stages.h"

#include <QWidget>

class QLabel;

namespace kestrun::ui {

class HelpMark;
class StageMark;

// One stage in the list: its mark, title, help mark and an explanation line
// that shows only under the active stage. It paints the connector halves
// above and below its mark, coloured by how far the install has come.
class StageRow : public QWidget {
    Q_OBJECT

public:
    explicit StageRow(kestrun::InstallStage stage, QWidget* parent = nullptr);
    ~StageRow() override;

    void setState(kestrun::StageState state);
    void setConnectors(bool upper, bool lower);
    // Shown only while the row is active.
    void setExplanationVisible(bool visible);
    void setDeviceKind(kestrun::DeviceKind kind);

    kestrun::InstallStage stage() const { return m_stage; }
    kestrun::StageState state() const { return m_state; }
    bool hasUpperConnector() const { return m_upper; }
    bool hasLowerConnector() const { return m_lower; }
    StageMark* mark() const { return m_mark; }
    QLabel* title() const { return m_title; }
    HelpMark* helpMark() const { return m_help; }
    QLabel* explanation() const { return m_explanation; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    kestrun::InstallStage m_stage;
    kestrun::StageState m_state = kestrun::StageState::Pending;
    bool m_upper = true;
    bool m_lower = true;
    StageMark* m_mark = nullptr;
    QLabel* m_title = nullptr;
    HelpMark* m_help = nullptr;
    QLabel* m_explanation = nullptr;
};

} // namespace kestrun::ui
