#pragma once

#include "account/apple_account_session.h"

#include <QDateTime>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kestrun::ui {

class HelpLine;

// The Apple Account page: checks ipatool's session, signs in with e-mail and
// password and then the six-digit code, and signs out. Every ipatool call
// goes through the page's own session; a sign-in first asks the channel
// provider (the window's sign-in channel) for a proxy. Failed sign-ins pause
// the sign-in button for longer and longer. Passwords and codes live only in
// the fields and in members that are wiped once a reply arrives.
class AppleAccountView : public QWidget {
    Q_OBJECT

public:
    explicit AppleAccountView(QWidget* parent = nullptr);
    ~AppleAccountView() override;

    // True while ipatool runs or a sign-in channel is awaited.
    bool isBusy() const;
    // A sign-in waits for the channel provider's answer.
    bool isAwaitingChannel() const { return m_awaitingChannel; }
    // The code step is shown: a rejected code may still be retried.
    bool codeStepPending() const { return !m_codeStepPassword.isEmpty(); }

    // Both are ignored while the session runs.
    void setIpatoolPath(const QString& path);
    void setKeychainPassphrase(const QString& passphrase);
    // Called as provider(codeStep, appleId) when a sign-in needs a channel;
    // it must answer with proceedLogin, at once or later. Without one
    // sign-in goes direct.
    void setChannelProvider(std::function<void(bool codeStep, const QString& appleId)> provider);
    void setChannelInUse(bool inUse);
    // Blocking clears the typed secrets and leaves the code step.
    void setInteractionBlocked(bool blocked);

    // Each time the page is shown: clears secrets and checks the session.
    void prepareForOpen();
    // The channel's answer: a proxy URL ("" for none) and whether the server
    // lets this sign-in go direct. Ignored unless a sign-in awaits it.
    void proceedLogin(const QString& proxy, bool direct);
    // Apple asked for a fresh sign-in during a download: the saved session
    // goes, and the page asks for one sign-in until it succeeds.
    void forgetSessionAfterSignInRefusal();

signals:
    void backRequested();
    // A change notice: receivers read isBusy() again.
    void busyChanged(bool busy);
    void accountChanged(bool signedIn, const QString& email);
    void signedInByLogin();
    // How a sign-in ended, for the sign-in channel's bookkeeping.
    void loginSucceeded();
    void loginFailed(const QString& failCategory, const QString& failDetail);
    void loginChannelRefused(const QString& failDetail);
    void loginChannelUnreachable(const QString& failDetail);
    void loginChannelDropped(const QString& failDetail);
    void loginDirectRefused(const QString& failDetail);

private:
    friend class AppleAccountViewTestAccess;

    void buildPage();
    QWidget* buildSessionBlock();
    QFrame* buildNote(const QString& objectName, const QString& background, const QString& border, const QString& text,
        const QString& helpText);
    QWidget* buildForm();

    void login();
    void refuseLogin(const QString& shortText, const QString& helpText);
    void showReply(const kestrun::ui::AppleAccountReply& reply);
    void startChannelRetry(bool afterRefusal);
    void forgetSessionDuringRemoval();
    void revokeWhenIdle();
    void showOneAppleIdMemo();
    void clearSecrets();
    void forgetPendingLogin();
    void dropPendingLogin();
    void pauseAfterRefusal(const QString& notice);
    void startLoginCooldown(bool longFirst);
    void endLoginCooldown();
    int cooldownSecondsLeft() const;
    void showCooldownNotice();
    void onCooldownTick();
    void onCodeTimeout();
    void restartWithPassword();
    void cancelOperation();
    void askToSignOut();
    void setRevealed(bool revealed);

    void updateControls();
    void setBusy(bool busy);
    void showStatusParts(const QString& shortText, const QString& helpText, const QString& colourToken);
    void showStatusAs(const QString& colourToken, const QString& message);
    void showCodeStep(bool on);
    void askChannel(bool codeStep);
    void focusCodeField();
    QDateTime now() const;

    // What the last reply said of the saved session: the page offers the
    // sign-in form only without one and the sign-out only with one.
    enum class AccountState { Unchecked, SignedIn, SignedOut, Unconfirmed };

    AppleAccountSession m_session;
    std::function<void(bool, const QString&)> m_channelProvider;
    bool m_awaitingChannel = false;
    QString m_pendingEmail;
    QString m_pendingPassword;
    QString m_pendingCode;
    QString m_loginProxy;
    bool m_directLogin = false;
    bool m_channelRetried = false;
    bool m_retryAfterRefusal = false;
    bool m_interactionBlocked = false;
    bool m_ipatoolAvailable = false;
    QString m_savedEmail;
    QString m_savedPassword;
    QString m_codeStepEmail;
    QString m_codeStepPassword;
    QTimer m_codeTimer;
    bool m_loginRunning = false;
    bool m_revokePending = false;
    // A reply asks for the code field's focus while the session still
    // counts as busy and the field is disabled: it is given once idle.
    bool m_focusCodeWhenIdle = false;
    // A channel answer that came while the session was still busy.
    std::optional<std::pair<QString, bool>> m_deferredAnswer;
    bool m_forgetSessionPending = false;
    bool m_reconfirmNotice = false;
    int m_failureCount = 0;
    QDateTime m_cooldownUntil;
    QString m_heldNotice;
    bool m_heldNoticeForCode = false;
    QTimer m_cooldownTick;
    // The clock of the cool-downs; tests move it on.
    std::function<QDateTime()> m_clock;

    AccountState m_accountState = AccountState::Unchecked;

    QLabel* m_title = nullptr;
    // The sign-in form's parts and hints, hidden while signed in.
    std::vector<QWidget*> m_signInOnly;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_code = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLabel* m_codeLabel = nullptr;
    QToolButton* m_reveal = nullptr;
    QPushButton* m_restart = nullptr;
    QLabel* m_identity = nullptr;
    HelpLine* m_statusLine = nullptr;
    HelpLine* m_blockedHint = nullptr;
    QFrame* m_memo = nullptr;
    HelpLine* m_channelNote = nullptr;
    QFrame* m_busyNote = nullptr;
    QPushButton* m_loginButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_revokeButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};

} // namespace kestrun::ui
