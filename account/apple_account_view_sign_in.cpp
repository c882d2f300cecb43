// The Apple Account page between a click and an outcome: the sign-in with
// its channel, the code step, the cool-downs, the sign-out and the signals
// that the window's sign-in channel acts on.

#include "account/apple_account_view.h"
#include "ui/help_line.h"
#include "ui/help_mark.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

namespace kestrun::ui {

namespace {

// Colour tokens passed to showStatusParts and showStatusAs: muted for progress and plain news,
// warning for failures and pauses, success for a session that was found.
const QString kMuted = QStringLiteral("%muted%");
const QString kWarning = QStringLiteral("%warning%");
const QString kSuccess = QStringLiteral("%success%");

const QString kNotSignedIn = QStringLiteral("Вход в Apple Account не выполнен.");
const QString kNoChannel = QStringLiteral("Нет связи с защищённым каналом «Кеструна»");
const QString kNoChannelHelp = QStringLiteral(
    "Если интернет работает, подождите пару минут и нажмите «Войти» ещё раз: сервер подберёт другой адрес канала. "
    "Помогает и выключить VPN.");
const QString kReconfirm = QStringLiteral("Apple просит заново подтвердить вход");
// Both channelRefusedNotice and showCooldownNotice use this text. showCooldownNotice compares the
// status line's short text with it to decide whether to add the advice to wait the full half hour.
const QString kLongPauseHeadline = QStringLiteral("Apple не приняла вход. Подождите полчаса и войдите один раз");

// Overwrites every character of this string with zero before emptying it, so the secret's
// characters do not stay in its buffer.
void wipe(QString& secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

QString signOutQuestion()
{
    return QStringLiteral("Частые выходы и входы Apple считает подозрительными: закрывает вход, перестаёт присылать "
                          "код, а скачанные под аккаунтом приложения перестают открываться у клиентов.");
}

// Builds the headline and ". ", then an optional sentence, then the warning. showReply passes true
// only when the retry that followed a refusal was refused as well. refuseLogin always passes
// false.
QString channelRefusedNotice(bool twoAddresses)
{
    QString notice = kLongPauseHeadline + QStringLiteral(". ");
    if (twoAddresses)
        notice += QStringLiteral("Вход не прошёл ни с одного из двух адресов защищённого канала. ");
    return notice
        + QStringLiteral("Пароль мог дойти до Apple не раз, и каждая новая попытка грозит блокировкой Apple ID.");
}

// Under a minute shows seconds only. From a minute on, seconds are padded to two digits: 125
// becomes "2 мин 05 с".
QString remainingTime(int seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 с").arg(seconds);
    return QStringLiteral("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Where a failed sign-in run leads: another channel, the ordinary failure
// with its pause, or one of the channel's own notices.
enum class Triage { Retry, Ordinary, RefusalPause, Dropped, NoChannel, DirectRefused };

// The failure count has already been incremented when this runs. The first failure pauses 30 s, or
// 120 s when longFirst is set. The second pauses 300 s whatever longFirst is, and the third and
// later pause 900 s.
int cooldownSeconds(int failures, bool longFirst)
{
    if (failures >= 3)
        return 900;
    if (failures == 2)
        return 300;
    return longFirst ? 120 : 30;
}

} // namespace

void AppleAccountView::login()
{
    // Clicks are ignored while the session runs, while a channel answer is awaited, while
    // interaction is blocked or without the tool.
    if (m_session.isBusy() || m_awaitingChannel || m_interactionBlocked || !m_ipatoolAvailable)
        return;
    // During a pause the click only redraws the notice with the time left; the fields are neither
    // read nor cleared.
    if (cooldownSecondsLeft() > 0) {
        showCooldownNotice();
        return;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));

    const bool codeStep = codeStepPending();
    // Both fields are copied before clearSecrets empties them. Whitespace is stripped from the
    // code, so "123 456" passes the six-digit check.
    QString password = m_password->text();
    QString code = m_code->text().remove(blanks);
    clearSecrets();
    // Each click starts a fresh attempt. Without this reset, proceedLogin would treat an empty
    // proxy as a failed retry.
    m_channelRetried = false;
    m_retryAfterRefusal = false;

    // On the code step the typed password is discarded. E-mail and password come from the copies
    // saved when Apple asked for the code.
    if (codeStep) {
        wipe(password);
        // The code step stays open because m_codeStepPassword is untouched; the user only retypes
        // the code.
        if (!sixDigits.match(code).hasMatch()) {
            code.clear();
            showStatusParts(QStringLiteral("Код состоит из шести цифр"), QString(), kWarning);
            m_code->setFocus(Qt::OtherFocusReason);
            return;
        }
        m_pendingEmail = m_codeStepEmail;
        m_pendingPassword = m_codeStepPassword;
        m_pendingCode = code;
    } else {
        const QString email = m_email->text().trimmed();
        // The address must be non-blank text, "@", then text containing a dot, with no spaces.
        // "a@b" is rejected, and so is any address with an empty password.
        if (!address.match(email).hasMatch() || password.isEmpty()) {
            wipe(password);
            showStatusParts(QStringLiteral("Введите почту Apple Account и пароль."), QString(), kWarning);
            return;
        }
        // The m_saved copies outlive the run's pending copies. showReply moves them into the code
        // step if the reply asks for a code.
        m_savedEmail = m_pendingEmail = email;
        m_savedPassword = m_pendingPassword = password;
        m_pendingCode.clear();
        wipe(password);
    }
    code.clear();

    // From here the page counts as busy until proceedLogin starts the run or refuseLogin ends the
    // attempt.
    m_awaitingChannel = true;
    showStatusAs(kMuted, QStringLiteral("Подключаю защищённый канал для входа…"));
    updateControls();
    emit busyChanged(true);
    askChannel(codeStep);
}

void AppleAccountView::askChannel(bool codeStep)
{
    // Without a provider the page answers itself with no proxy and no direct permission, so the
    // sign-in starts at once.
    if (m_channelProvider)
        m_channelProvider(codeStep, m_pendingEmail);
    else
        proceedLogin(QString(), false);
}

void AppleAccountView::proceedLogin(const QString& proxy, bool direct)
{
    if (!m_awaitingChannel)
        return;
    // After a retry, an empty proxy means no other address is left. The attempt ends with the
    // no-channel notice instead of going out without a proxy.
    if (m_channelRetried && proxy.trimmed().isEmpty()) {
        refuseLogin(kNoChannel, kNoChannelHelp);
        return;
    }
    // An answer given while the session still delivers its last reply waits
    // until the session is idle (setBusy).
    if (m_session.isBusy()) {
        // m_awaitingChannel stays true, so the page stays busy. A later answer replaces this
        // stored one.
        m_deferredAnswer = std::make_pair(proxy, direct);
        return;
    }
    m_awaitingChannel = false;
    m_session.setLoginProxy(proxy);
    m_loginProxy = proxy.trimmed();
    // Direct counts only without a proxy: a non-empty proxy with direct true is still a proxied
    // sign-in.
    m_directLogin = direct && m_loginProxy.isEmpty();
    m_loginRunning = true;
    // If the session will not start the run, the pending secrets go and the page returns to idle.
    if (!m_session.login(m_pendingEmail, m_pendingPassword, m_pendingCode)) {
        dropPendingLogin();
        m_loginRunning = false;
        updateControls();
        emit busyChanged(false);
    }
}

void AppleAccountView::refuseLogin(const QString& shortText, const QString& helpText)
{
    if (!m_awaitingChannel)
        return;
    // A refusal that ends the retry made after a channel refusal means two addresses failed. That
    // leads to the long pause rather than a plain notice.
    const bool repeated = m_channelRetried && m_retryAfterRefusal;
    m_awaitingChannel = false;
    m_channelRetried = false;
    m_retryAfterRefusal = false;
    dropPendingLogin();
    // The attempt is over either way; nothing may follow from its password.
    wipe(m_savedPassword);
    m_savedEmail.clear();
    if (!repeated) {
        showStatusParts(shortText, helpText, kWarning);
        updateControls();
    } else {
        pauseAfterRefusal(channelRefusedNotice(false)
            + QStringLiteral(" Вход через защищённый канал не прошёл, а повторить его не вышло. ") + shortText
            + (helpText.isEmpty() ? QString() : QStringLiteral(" ") + helpText));
    }
    emit busyChanged(false);
}

void AppleAccountView::startChannelRetry(bool afterRefusal)
{
    // Called only when retryPossible held, which requires a provider, so the provider is called
    // without a check. The pending e-mail and password are kept for the second run. codeStep is
    // false because retries never happen on the code step.
    m_channelRetried = true;
    m_retryAfterRefusal = afterRefusal;
    showStatusAs(kMuted,
        afterRefusal ? QStringLiteral("Адрес защищённого канала не подошёл, меняю и повторяю вход…")
                     : QStringLiteral("Канал не ответил, повторяю вход…"));
    m_awaitingChannel = true;
    updateControls();
    emit busyChanged(true);
    m_channelProvider(false, m_pendingEmail);
}

void AppleAccountView::showReply(const AppleAccountReply& reply)
{
    clearSecrets();
    // m_loginRunning tells a sign-in reply apart from a session check or a sign-out. It is cleared
    // before anything below can start another run.
    const bool wasLogin = m_loginRunning;
    m_loginRunning = false;

    Triage triage = Triage::Ordinary;
    bool longPause = false;
    const bool codeStepRun = !m_pendingCode.isEmpty();
    // The channel flags count only when a proxy was in use. Without one they can only lead to
    // DirectRefused.
    if (wasLogin && reply.kind == 3) {
        const bool refused = reply.channelRefused && !m_loginProxy.isEmpty();
        const bool unreachable = reply.channelUnreachable && !m_loginProxy.isEmpty();
        const bool reached = reply.mayHaveReachedApple;
        // At most one retry per click. There is none on the code step, because Apple would need a
        // new code. A retry also needs pending credentials and a provider.
        const bool retryPossible = !m_channelRetried && !codeStepRun && !m_pendingEmail.isEmpty()
            && !m_pendingPassword.isEmpty() && m_channelProvider;
        if (refused) {
            emit loginChannelRefused(reply.failDetail);
            // If the password may have reached Apple, this is an ordinary failure with the long
            // first pause. Otherwise a retry is tried, or, once the retry is used, the refusal
            // pause follows.
            triage = reached ? Triage::Ordinary : retryPossible ? Triage::Retry : Triage::RefusalPause;
            longPause = reached;
        } else if (unreachable && codeStepRun && !reached) {
            emit loginChannelDropped(reply.failDetail);
            triage = Triage::Dropped;
        } else if (unreachable) {
            emit loginChannelUnreachable(reply.failDetail);
            triage = reached ? Triage::Ordinary : retryPossible ? Triage::Retry : Triage::NoChannel;
            longPause = reached;
        } else if (m_directLogin && !codeStepRun && !reached && (reply.channelRefused || reply.channelUnreachable)) {
            triage = Triage::DirectRefused;
        } else {
            longPause = reached;
        }
        // Returning here skips dropPendingLogin, so the pending and saved credentials survive for
        // the second run.
        if (triage == Triage::Retry) {
            startChannelRetry(refused);
            return;
        }
    }

    dropPendingLogin();
    // Local copies are taken before the members are wiped. The local password may open the code
    // step below and is wiped at the end, or before the early return.
    QString savedEmail = m_savedEmail;
    QString savedPassword = m_savedPassword;
    m_savedEmail.clear();
    wipe(m_savedPassword);

    if (reply.kind == 0 && wasLogin && !reply.email.isEmpty())
        showStatusParts(QStringLiteral("Вход выполнен: %1").arg(reply.email), QString(), kSuccess);
    else
        // Only a session found is a success; a sign-in that ended signed
        // out failed, and a check that found none is plain news.
        showStatusAs(reply.kind == 0 ? kSuccess : reply.kind == 1 && !wasLogin ? kMuted : kWarning, reply.message);

    bool signedIn = false;
    bool signedInByThisLogin = false;
    bool codeRequired = false;
    // A check that still finds the session while the page removes it counts as signed out. The
    // removal is then retried.
    if (reply.kind == 0 && !wasLogin && m_forgetSessionPending) {
        wipe(savedPassword);
        forgetSessionDuringRemoval();
        return;
    }
    if (reply.kind == 0) {
        m_identity->setText(reply.name.isEmpty() ? reply.email : reply.name + QLatin1Char('\n') + reply.email);
        m_accountState = AccountState::SignedIn;
        forgetPendingLogin();
        m_email->setText(reply.email);
        m_failureCount = 0;
        endLoginCooldown();
        m_memo->show();
        signedIn = true;
        if (wasLogin) {
            signedInByThisLogin = true;
            m_forgetSessionPending = false;
            m_reconfirmNotice = false;
        }
    } else if (reply.kind == 1) {
        m_identity->setText(kNotSignedIn);
        m_accountState = AccountState::SignedOut;
        m_memo->hide();
        m_forgetSessionPending = false;
        // The reconfirm notice replaces the reply's message on every signed-out reply, until a
        // sign-in succeeds.
        if (m_reconfirmNotice)
            showStatusParts(kReconfirm,
                QStringLiteral("Войдите один раз: введите пароль, затем код с iPhone. После этого "
                               "установки пойдут без входа."),
                kWarning);
    } else {
        m_identity->setText(QStringLiteral("Состояние сеанса не подтверждено."));
        m_accountState = AccountState::Unconfirmed;
        // Kinds other than 0 and 1 leave the session unconfirmed. Only kind 2 opens the code step.
        codeRequired = reply.kind == 2;
    }

    if (wasLogin && reply.kind == 3) {
        switch (triage) {
        case Triage::RefusalPause:
            pauseAfterRefusal(channelRefusedNotice(m_channelRetried && m_retryAfterRefusal));
            break;
        case Triage::Dropped:
            forgetPendingLogin();
            showStatusParts(QStringLiteral("Связь с защищённым каналом оборвалась на шаге кода"),
                QStringLiteral("Введите пароль и нажмите «Войти»: вход начнётся заново, и Apple пришлёт "
                               "новый код."),
                kWarning);
            break;
        case Triage::NoChannel:
            showStatusParts(kNoChannel, kNoChannelHelp, kWarning);
            break;
        case Triage::DirectRefused:
            showStatusParts(
                QStringLiteral("Вход напрямую в Apple не прошёл. Попробуйте ещё раз: подключим защищённый канал "
                               "«Кеструна»"),
                QStringLiteral("Apple не приняла вход с вашего интернета. Так бывает с VPN, рабочими и гостевыми "
                               "сетями. Введите пароль и нажмите «Войти» ещё раз: вход пойдёт через защищённый канал "
                               "«Кеструна», сервер сам выберет самый надёжный сейчас адрес. Если включён VPN, лучше "
                               "выключить его и войти напрямую."),
                kWarning);
            emit loginDirectRefused(reply.failDetail);
            break;
        case Triage::Ordinary:
        case Triage::Retry:
            // A malformed code counts no failure and starts no pause. Focus returns to the code
            // field if the step is still open.
            if (reply.codeFormatRejected) {
                if (codeStepPending())
                    focusCodeField();
                break;
            }
            // The count drives cooldownSeconds: the third failure in a row pauses 900 s. Only a
            // found session resets it.
            ++m_failureCount;
            // A code-step run that may have reached Apple ends the code step. The next attempt
            // starts again with the password.
            if (codeStepRun && longPause)
                forgetPendingLogin();
            {
                const bool codeRejected = reply.failCategory == QLatin1String("code_rejected") && codeStepPending();
                // A wrong password or a locked account is the user's to mend:
                // the pause must not turn it into a tale of Apple's limits.
                const bool accountAtFault = reply.failCategory == QLatin1String("password_rejected")
                    || reply.failCategory == QLatin1String("locked");
                // In these cases the reply's own message stays on screen through the pause.
                // Otherwise showCooldownNotice shows the generic countdown text.
                m_heldNotice = codeRejected || longPause || accountAtFault ? reply.message : QString();
                m_heldNoticeForCode = codeRejected;
            }
            startLoginCooldown(longPause);
            emit loginFailed(reply.failCategory, reply.failDetail);
            break;
        }
    }

    if (signedInByThisLogin)
        emit loginSucceeded();
    if (wasLogin && codeRequired) {
        // The first step moves the saved credentials into the code step; a step that is already
        // open keeps its own. The timer bounds how long the code may be typed (onCodeTimeout).
        if (!codeStepPending() && !savedPassword.isEmpty()) {
            m_codeStepEmail = savedEmail;
            m_codeStepPassword = savedPassword;
        }
        if (codeStepPending()) {
            m_codeTimer.start();
            showCodeStep(true);
            focusCodeField();
        }
    }
    wipe(savedPassword);
    // Sent for every reply that reaches this point, signed in or not. The e-mail is given only for
    // a found session.
    emit accountChanged(signedIn, reply.kind == 0 ? reply.email : QString());
    if (signedInByThisLogin) {
        showOneAppleIdMemo();
        emit signedInByLogin();
    }
    updateControls();
}

// A session check that still found the session while the page removes it
// after Apple refused a sign-in: it does not count as signed in.
void AppleAccountView::forgetSessionDuringRemoval()
{
    m_identity->setText(kNotSignedIn);
    m_accountState = AccountState::SignedOut;
    m_memo->hide();
    showStatusParts(kReconfirm,
        QStringLiteral("Убираю сохранённый сеанс. Войдите один раз: введите пароль, затем код с iPhone. "
                       "После этого установки пойдут без входа."),
        kWarning);
    revokeWhenIdle();
    emit accountChanged(false, QString());
    updateControls();
}

// A sign-out asked for while a call runs starts once the session is idle
// (setBusy).
void AppleAccountView::revokeWhenIdle()
{
    // setBusy starts the stored sign-out once the session is idle.
    m_revokePending = m_session.isBusy();
    if (!m_revokePending)
        m_session.revoke();
}

void AppleAccountView::focusCodeField()
{
    // The code field is disabled while the session is busy, so focus is deferred until setBusy
    // reports idle.
    if (m_session.isBusy())
        m_focusCodeWhenIdle = true;
    else
        m_code->setFocus(Qt::OtherFocusReason);
}

void AppleAccountView::prepareForOpen()
{
    // Opening the page while busy changes nothing. While blocked, secrets are still cleared but no
    // check runs.
    if (isBusy())
        return;
    clearSecrets();
    forgetPendingLogin();
    if (!m_interactionBlocked)
        m_session.refresh();
}

void AppleAccountView::forgetSessionAfterSignInRefusal()
{
    clearSecrets();
    forgetPendingLogin();
    // m_reconfirmNotice keeps the reconfirm notice on signed-out replies. m_forgetSessionPending
    // makes a check that still finds the session revoke it again.
    m_reconfirmNotice = true;
    m_forgetSessionPending = true;
    revokeWhenIdle();
}

void AppleAccountView::askToSignOut()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Выйти из Apple Account?"),
        QStringLiteral("Выйти из Apple Account? Выходите, только если меняете аккаунт"), QMessageBox::NoButton, this);
    box.setInformativeText(signOutQuestion());
    QPushButton* leave = box.addButton(QStringLiteral("Всё равно выйти"), QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(QStringLiteral("Остаться"), QMessageBox::RejectRole);
    box.setDefaultButton(leave);
    // Escape and closing the dialog count as "stay"; only a click on the leave button signs out.
    box.setEscapeButton(stay);
    box.exec();
    if (box.clickedButton() == leave)
        m_session.revoke();
}

void AppleAccountView::cancelOperation()
{
    // An attempt still waiting for its channel has no run to cancel, so it is ended locally;
    // otherwise the session's running call is cancelled.
    if (m_awaitingChannel)
        refuseLogin(QStringLiteral("Вход отменён."), QString());
    else
        m_session.cancel();
}

void AppleAccountView::restartWithPassword()
{
    forgetPendingLogin();
    showStatusParts(QStringLiteral("Введите пароль ещё раз, и Apple пришлёт новый код."), QString(), kMuted);
    m_password->setFocus(Qt::OtherFocusReason);
}

void AppleAccountView::onCodeTimeout()
{
    // Ignored while busy, so a code already sent is not thrown away mid-run.
    if (!codeStepPending() || isBusy())
        return;
    forgetPendingLogin();
    showStatusAs(
        kWarning, QStringLiteral("Время на ввод кода вышло. Введите пароль ещё раз. Apple пришлёт новый код."));
}

void AppleAccountView::clearSecrets()
{
    // Only the visible fields are emptied and the password is masked again. The pending, saved and
    // code-step copies are left to the methods below.
    m_password->setText(QString());
    m_code->setText(QString());
    m_reveal->setChecked(false);
}

// Closes the code step and its stored password. The held notice goes too when it was about the
// rejected code.
void AppleAccountView::forgetPendingLogin()
{
    wipe(m_codeStepPassword);
    m_codeStepEmail.clear();
    m_codeTimer.stop();
    m_code->setText(QString());
    showCodeStep(false);
    if (m_heldNoticeForCode) {
        m_heldNotice.clear();
        m_heldNoticeForCode = false;
    }
}

// Clears only the running attempt's copies; the code step, if open, stays.
void AppleAccountView::dropPendingLogin()
{
    wipe(m_pendingPassword);
    m_pendingCode.clear();
    m_pendingEmail.clear();
}

// The notice stays on screen, with the time left, through the pause.
void AppleAccountView::pauseAfterRefusal(const QString& notice)
{
    ++m_failureCount;
    m_heldNotice = notice;
    m_heldNoticeForCode = false;
    startLoginCooldown(true);
    showCooldownNotice();
}

void AppleAccountView::startLoginCooldown(bool longFirst)
{
    // The deadline is fixed from the clock once. The tick timer redraws the countdown and ends the
    // pause in onCooldownTick.
    m_cooldownUntil = now().addSecs(cooldownSeconds(m_failureCount, longFirst));
    m_cooldownTick.start();
    updateControls();
}

void AppleAccountView::endLoginCooldown()
{
    m_cooldownTick.stop();
    m_cooldownUntil = QDateTime();
    m_heldNotice.clear();
    m_heldNoticeForCode = false;
}

int AppleAccountView::cooldownSecondsLeft() const
{
    if (!m_cooldownUntil.isValid())
        return 0;
    // Whole seconds, truncated: 1500 ms left gives 1, and 900 ms left gives 0. A deadline less
    // than a second away therefore counts as over.
    const qint64 seconds = now().msecsTo(m_cooldownUntil) / 1000;
    return seconds > 0 ? static_cast<int>(seconds) : 0;
}

void AppleAccountView::showCooldownNotice()
{
    const int seconds = cooldownSecondsLeft();
    if (seconds <= 0)
        return;
    const QString time = remainingTime(seconds);
    if (m_heldNotice.isEmpty()) {
        showStatusParts(QStringLiteral("Повторить вход можно через %1").arg(time),
            QStringLiteral("Apple закрывает вход и перестаёт присылать код именно из-за частых попыток. "
                           "Дайте ей паузу и войдите один раз."),
            kWarning);
        return;
    }
    // showStatusAs splits the held notice into the status line's short text and help text. The
    // time is then appended to the help text and both are shown again.
    showStatusAs(kWarning, m_heldNotice);
    const QString shortText = m_statusLine->label()->text();
    QString helpText = m_statusLine->mark()->helpText();
    if (!helpText.isEmpty())
        helpText += QLatin1Char(' ');
    helpText += shortText == kLongPauseHeadline
        ? QStringLiteral("Повторить можно через %1, но надёжнее подождать полчаса.").arg(time)
        : QStringLiteral("Повторить можно через %1.").arg(time);
    showStatusParts(shortText, helpText, kWarning);
}

void AppleAccountView::onCooldownTick()
{
    // Each tick refreshes the time left and the controls. Once the time is up, the pause ends with
    // a muted invitation to sign in once.
    if (cooldownSecondsLeft() > 0) {
        showCooldownNotice();
        updateControls();
        return;
    }
    endLoginCooldown();
    showStatusAs(kMuted, QStringLiteral("Можно повторить вход. Нажмите «Войти» один раз и дождитесь ответа."));
    updateControls();
}

} // namespace kestrun::ui
