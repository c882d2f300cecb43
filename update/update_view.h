#pragma once

#include <QString>
#include <QWidget>
#include <QtGlobal>

class QLabel;

namespace kestrun::ui {

class UpdateSession;

// The update page with its own update session. This build has no update
// service yet: a check says so.
class UpdateView : public QWidget {
    Q_OBJECT

public:
    UpdateView(const QString& version, qint64 build, QWidget* parent = nullptr);
    ~UpdateView() override;

    void checkNow();
    void setInteractionBlocked(bool blocked);
    // The page's own session (the automatic check and the clean-up read it).
    const UpdateSession& session() const { return *m_session; }
    // An update is being applied and its outcome has not arrived yet.
    bool isApplying() const { return m_applying; }

signals:
    void backRequested();
    void busyChanged(bool busy);
    void openFolderRequested(const QString& folder);
    void updateAvailable(const QString& version, qint64 build);
    void applyRequested(const QString& archivePath, qint64 build);

private:
    UpdateSession* m_session = nullptr;
    QLabel* m_status = nullptr;
    bool m_blocked = false;
    bool m_applying = false;
};

} // namespace kestrun::ui
