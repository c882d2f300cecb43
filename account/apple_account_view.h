#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace kestrun::ui {

// The Apple Account page: sign-in and sign-out through ipatool. This build
// shows the page without sign-in; the session and its states come next.
class AppleAccountView : public QWidget {
    Q_OBJECT

public:
    explicit AppleAccountView(QWidget* parent = nullptr);
    ~AppleAccountView() override;

    // True while ipatool runs or a sign-in channel lease is awaited.
    bool isBusy() const;
    void setInteractionBlocked(bool blocked);
    void prepareForOpen();
    void setIpatoolPath(const QString& path);
    void setKeychainPassphrase(const QString& passphrase);
    void setChannelInUse(bool inUse);
    // Called when a sign-in needs a channel; without one sign-in goes direct.
    void setChannelProvider(std::function<void(bool codeStep, const QString& appleId)> provider);

signals:
    void backRequested();
    void busyChanged(bool busy);
    void accountChanged(bool signedIn, const QString& account);
    void signedInByLogin();
    void loginSucceeded();
    void loginFailed(const QString& failCategory, const QString& failDetail);
    void loginChannelRefused(const QString& detail);
    void loginChannelUnreachable(const QString& detail);
    void loginChannelDropped(const QString& detail);
    void loginDirectRefused(const QString& detail);

private:
    // Tests make the page busy the way a sign-in will.
    friend class AppleAccountViewTestAccess;

    QLabel* m_blockedHint = nullptr;
    QLabel* m_toolLine = nullptr;
    QString m_ipatoolPath;
    QString m_keychainPassphrase;
    bool m_blocked = false;
    // ipatool runs; a sign-in channel lease is awaited. Nothing sets them
    // before sign-in exists.
    bool m_sessionBusy = false;
    bool m_awaitingChannel = false;
    bool m_channelInUse = false;
    std::function<void(bool, const QString&)> m_channelProvider;
};

} // namespace kestrun::ui
