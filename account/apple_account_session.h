#pragma once

#include "account/apple_account_reply.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

namespace kestrun::ui {

// Runs one ipatool account call at a time, as a child process on the GUI
// thread: the session check, the sign-in and the sign-out. Every started
// call emits busyChanged(true), then completed exactly once (while it still
// counts as busy), then busyChanged(false). Transient network failures are
// repeated twice; every secret of a call is wiped when the call is over.
class AppleAccountSession : public QObject {
    Q_OBJECT

public:
    explicit AppleAccountSession(QObject* parent = nullptr);
    ~AppleAccountSession() override;

    // Each is ignored while a call runs.
    void setExecutable(const QString& path);
    void setKeychainPassphrase(const QString& passphrase);
    // Trimmed; empty signs in directly.
    void setLoginProxy(const QString& proxyUrl);

    // True when ipatool was started; false when the call was refused (one
    // runs already, or there is no ipatool) or stopped before the start.
    bool refresh();
    bool login(const QString& email, const QString& password, const QString& code);
    bool revoke();
    void cancel();
    bool isBusy() const { return m_busy; }

signals:
    void busyChanged(bool busy);
    void completed(const kestrun::ui::AppleAccountReply& reply);

private:
    friend class AppleAccountSessionTestAccess;

    bool start(AppleAccountOperation operation, const QList<QString>& arguments, const QList<QString>& secrets);
    void readOutput();
    void onProcessError(QProcess::ProcessError error);
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void stopWithFailure(const QString& text);
    void resumeAfterNetworkFailure();
    void finish(AppleAccountReply reply);
    void clearSensitiveData();

    QString m_executable;
    QString m_keychainPassphrase;
    QString m_loginProxy;
    QProcess m_process;
    QTimer m_timeoutTimer;
    QByteArray m_output;
    QList<QString> m_secrets;
    QList<QString> m_arguments;
    int m_networkRetriesLeft = 0;
    QString m_stopFailure;
    AppleAccountOperation m_operation = AppleAccountOperation::Info;
    bool m_busy = false;
    int m_timeoutMs = 180000;
    qint64 m_maxOutputBytes = 131072;
    // The pause before a call is repeated after a network failure.
    int m_networkRetryPauseMs = 1500;
};

// The environment of a sign-in: the program's own, and with a proxy every
// proxy variable pointing at it and no exceptions left.
QProcessEnvironment loginProxyEnvironment(const QString& proxyUrl);

} // namespace kestrun::ui
