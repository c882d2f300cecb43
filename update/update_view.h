#pragma once

#include "update/update.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <QtGlobal>
#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace kestrun::ui {

class UpdateSession;

// The update page: checks for a new version with its own session, shows the
// signed release notes and the download, saves an archive by hand, and asks
// the window to apply a verified archive (applyRequested). The window
// reports the apply back through showApplyProgress and showApplyFailure; the
// page never unpacks or replaces files itself.
class UpdateView : public QWidget {
    Q_OBJECT

public:
    UpdateView(const QString& version, qint64 build, QWidget* parent = nullptr);
    ~UpdateView() override;

    void checkNow();
    // "Обновить и перезапустить", or "Повторить замену" after a failed apply.
    void startAutomaticUpdate();
    // "Скачать ZIP вручную": the archive is only saved, never applied.
    void download();
    // Other work runs: the page starts nothing.
    void setInteractionBlocked(bool blocked);
    void showApplyProgress(const QString& text);
    void showApplyFailure(const QString& text);

    const UpdateSession& session() const { return *m_session; }
    UpdateSession& session() { return *m_session; }
    // An apply was asked for and its outcome has not arrived yet.
    bool isApplying() const { return m_applying; }

    // Replaces the save dialog of a manual download (tests): given the
    // suggested path, returns the chosen one or an empty text.
    void setSavePathAsker(std::function<QString(const QString& suggestedPath)> asker);

signals:
    void backRequested();
    void busyChanged(bool busy);
    void openFolderRequested(const QString& folder);
    void updateAvailable(const QString& version, qint64 build);
    void applyRequested(const QString& archivePath, qint64 build);

private:
    void buildInterface();
    QWidget* buildSavedCard();
    void sessionChanged();
    void refreshView();
    void showManifest(const std::optional<UpdateManifest>& manifest, bool offered);
    void requestApply(const QString& text);
    QString askForSavePath(const QString& suggestedPath);

    UpdateSession* m_session = nullptr;
    QString m_currentVersion;
    bool m_blocked = false;
    bool m_automatic = false;
    bool m_applying = false;
    bool m_applyFailed = false;
    bool m_announced = false;
    QString m_applyMessage;
    QStringList m_shownNotes;
    std::function<QString(const QString&)> m_savePathAsker;

    QLabel* m_title = nullptr;
    QLabel* m_versionLine = nullptr;
    QLabel* m_signatureLine = nullptr;
    QFrame* m_notes = nullptr;
    QVBoxLayout* m_noteRows = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_progressGroup = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressLabel = nullptr;
    QWidget* m_actions = nullptr;
    QPushButton* m_updateButton = nullptr;
    QPushButton* m_checkButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_manualButton = nullptr;
    QFrame* m_savedCard = nullptr;
    QLabel* m_savedPath = nullptr;
    QPushButton* m_openFolderButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};

} // namespace kestrun::ui
