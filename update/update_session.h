#pragma once

#include "update/held_download.h"
#include "update/update.h"
#include "update/update_check.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVersionNumber>
#include <QtGlobal>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;
class QUrl;

namespace kestrun::ui {

// Turns one reply of the update endpoint into an offer: the envelope's
// Ed25519 signature over the exact payload bytes must verify with the key
// (standard Base64 text), and every payload field must keep its rule.
// Pure; never throws for bad input, which is a Rejected check.
UpdateCheck inspectUpdateManifest(const QByteArray& body, qint64 currentBuild, const QByteArray& publicKeyBase64);

// The network side of self-update, on the GUI thread: asks the service
// server for the signed manifest, presenting itself as one build, and on
// request downloads the archive it names into a chosen path. The archive is
// committed there only once its size and SHA-256 match the manifest; until
// then the file at that path keeps its old content. From the start of a
// download until the next check the path is held against the clean-up of
// the download folder, so a saved archive stays for every try to apply it.
class UpdateSession : public QObject {
    Q_OBJECT

public:
    enum class State {
        Idle,
        Checking,
        Available, // a newer build that this Windows may install
        Current,
        NotOffered, // the server offers no update
        Downloading,
        Saved, // the verified archive is at savedPath()
        Failed, // message() says why
    };
    Q_ENUM(State)

    UpdateSession(qint64 currentBuild, QObject* parent);
    // Aborts a running request without a signal; a partial archive is dropped.
    ~UpdateSession() override;

    // False, changing nothing, while busy.
    bool check();
    // Downloads the held manifest's archive to an absolute ".zip" path. False
    // without a word when nothing may be downloaded now.
    bool download(const QString& path);
    // Only while checking or downloading.
    void cancel();

    bool isBusy() const;
    bool canDownload() const;

    qint64 build() const { return m_currentBuild; }
    State state() const { return m_state; }
    const QString& message() const { return m_message; }
    const std::optional<UpdateManifest>& manifest() const { return m_manifest; }
    qint64 receivedBytes() const { return m_receivedBytes; }
    const QString& savedPath() const { return m_savedPath; }

    // Seams for tests: the limits of one request (30 s for the manifest, 10
    // minutes for the archive), and the running Windows version.
    void setTimeouts(int checkTimeoutMs, int downloadTimeoutMs);
    void setSystemVersion(const QVersionNumber& version);

signals:
    void changed();
    void busyChanged(bool busy);

private:
    void beginCheck(const QString& message);
    void beginRequest(const QUrl& url, State state);
    bool startDownload(const QString& path);
    void readAvailable();
    void requestFinished();
    bool restartIfServerMovedOn();
    void finishCheck();
    void finishDownload();
    QString keptFileText(const char* withEarlierFile, const char* withoutEarlierFile) const;
    void fail(const QString& text);
    void announceEnd();
    void releaseReply();
    void dropSaveFile();

    qint64 m_currentBuild;
    QByteArray m_publicKeyBase64;
    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    State m_state = State::Idle;
    QString m_message;
    std::optional<UpdateManifest> m_manifest;
    bool m_downloadAllowed = false;
    QByteArray m_body;
    QSaveFile* m_saveFile = nullptr;
    QCryptographicHash m_archiveHash { QCryptographicHash::Sha256 };
    QString m_savedPath;
    kestrun::HeldDownload m_heldTarget;
    bool m_targetHadFile = false; // a file stood at the target as the download began
    qint64 m_receivedBytes = 0;
    bool m_headerChecked = false;
    bool m_restartedOnce = false;
    QString m_pendingPath;
    int m_checkTimeoutMs = 30000;
    int m_downloadTimeoutMs = 600000;
    QVersionNumber m_systemVersion;
};

namespace detail {
// Tests sign their own manifests: every session made afterwards trusts this
// key (standard Base64) instead of the built-in one; empty restores it.
void setTrustedUpdateKeyForTests(const QByteArray& publicKeyBase64);
// Every session made afterwards takes this as the running Windows version;
// a null version restores the system's own.
void setSystemVersionForTests(const QVersionNumber& version);
} // namespace detail

} // namespace kestrun::ui
