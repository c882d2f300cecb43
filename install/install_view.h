#pragma once

#include "install/install_queue_entry.h"
#include "install/install_stages.h"

#include <QWidget>
#include <functional>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;

namespace kestrun::ui {

class HelpMark;
class InstallQueueList;
class ProgressBar;
class StageRow;

// The page that follows one install from start to outcome: the app, the
// current stage with its progress, the six stage rows, the install-all
// queue when one runs, and the actions possible at the moment. It only
// emits requests; the window drives it through the operations below.
class InstallView : public QWidget {
    Q_OBJECT

public:
    explicit InstallView(QWidget* parent = nullptr);
    ~InstallView() override;

    void beginInstall(const QString& appName, qint64 storeId);
    // detail, when not empty, takes the place of the stage's explanation.
    void showStage(kestrun::InstallStage stage, const QString& detail);
    void setFraction(double fraction);
    void setCancelEnabled(bool enabled);
    void showCancellationPending();
    void setDeviceKind(kestrun::DeviceKind kind);
    void refreshFacts();
    // An empty list shows a single install.
    void showQueue(const std::vector<InstallQueueEntry>& entries, bool stopRequested, bool finished);
    void finish(bool installed, bool cancelled, const QString& message);

    kestrun::InstallStage currentStage() const { return m_stage; }
    const std::vector<StageRow*>& stageRows() const { return m_rows; }

signals:
    void cancelRequested();
    void doneRequested();
    void stopQueueRequested();

private:
    QWidget* buildHeader();
    QFrame* buildHero();
    QFrame* buildQueueCard();
    QFrame* buildStages();
    QFrame* buildActions();

    kestrun::DeviceKind m_kind = kestrun::DeviceKind::IPhone;
    kestrun::InstallStage m_stage = kestrun::InstallStage::Lookup;
    bool m_installed = false;
    bool m_cancellationPending = false;
    qint64 m_startSeconds = 0;
    std::vector<StageRow*> m_rows;

    QLabel* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_storeId = nullptr;
    QLabel* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    HelpMark* m_detailHelp = nullptr;
    QLabel* m_percent = nullptr;
    ProgressBar* m_progress = nullptr;
    QLabel* m_fact = nullptr;
    QLabel* m_step = nullptr;
    QFrame* m_queueCard = nullptr;
    QLabel* m_queueCounter = nullptr;
    InstallQueueList* m_queueList = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_stopQueue = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_back = nullptr;
};

namespace detail {

// The clock of the remaining-time estimate, in whole seconds since the
// epoch; tests move it. An empty function restores the real clock.
void setInstallClockForTesting(std::function<qint64()> now);

} // namespace detail
} // namespace kestrun::ui
