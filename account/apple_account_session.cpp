/*
 * Runs ipatool for the account calls through one QProcess, one single-shot time-out timer and a
 * set of owned buffers. start() copies the call's secrets and arguments into private buffers, then
 * sets program, environment and time-out and starts the child. readOutput gathers merged output up
 * to a size cap, and onProcessFinished either parses it with parseAppleAccountReply or schedules a
 * retry before finish() reports. Stops that arise while the child runs, such as a time-out,
 * cancel, oversized output or a read error, go through stopWithFailure: it keeps the first text
 * and kills the child, and the text is reported when the finished signal or the pending retry
 * arrives. m_busy gates the handlers, so signals after finish are ignored.
 */
#include "account/apple_account_session.h"

#include "account/ipatool_command.h"
#include "account/ipatool_cookie_jar.h"
#include "account/ipatool_keychain.h"
#include "platform/windows_shutdown_job.h"

#include <QUrl>
#include <string>
#include <vector>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace kestrun::ui {

namespace {

constexpr qint64 kReadChunk = 4096;
// With two retries, the child can run up to three times for one call.
constexpr int kNetworkRetries = 2;
// A killed child is gone within moments; the wait only keeps Qt from
// tearing down a running process.
constexpr int kKilledExitWaitMs = 5000;

const QString kNoExecutable = QStringLiteral("ipatool не найден. Сначала добавьте утилиту в разделе настройки.");
const QString kStartFailed = QStringLiteral("Не удалось запустить ipatool. Проверьте утилиту в разделе настройки.");
const QString kExchangeFailed = QStringLiteral("Ошибка обмена с ipatool. Повторите попытку.");
const QString kTimedOut = QStringLiteral(
    "Время ожидания ipatool истекло. Проверьте интернет и повторите попытку: серверы Apple из России иногда "
    "отвечают долго.");
const QString kTooLarge = QStringLiteral("ipatool вернул слишком большой ответ. Повторите попытку.");
const QString kCancelled = QStringLiteral("Операция отменена. Проверьте сеанс перед следующей установкой.");
const QString kCrashed = QStringLiteral("ipatool неожиданно завершился. Повторите попытку.");

QList<QString> qtArguments(const std::vector<std::string>& arguments)
{
    QList<QString> result;
    result.reserve(static_cast<qsizetype>(arguments.size()));
    for (const std::string& argument : arguments)
        result.append(QString::fromStdString(argument));
    return result;
}

// Copies with buffers of their own, as the wipe below overwrites buffers
// in place and must never reach a caller's strings.
QList<QString> ownCopies(const QList<QString>& texts)
{
    QList<QString> copies;
    copies.reserve(texts.size());
    for (const QString& text : texts)
        copies.append(QString(text.constData(), text.size()));
    return copies;
}

// Overwrites each buffer where it lies, so the copies handed to QProcess go
// blank as well; fill() would detach and blank a private copy only.
void wipe(QList<QString>& texts)
{
    for (QString& text : texts) {
        // Buffers that data_ptr reports as not mutable are left as they are.
        QString::DataPointer& data = text.data_ptr();
        if (data.isMutable())
            std::fill_n(data.data(), data.size, u'\0');
    }
    texts.clear();
}

void wipe(QByteArray& bytes)
{
    bytes.fill('\0');
    bytes.clear();
}

AppleAccountReply failedWith(const QString& message)
{
    AppleAccountReply reply;
    reply.kind = 3;
    reply.message = message;
    return reply;
}

// Failures that a second try a moment later often gets past; a proxy that
// refused the connection is not one of them, nor ipatool's summary of its
// own attempts, which may already have reached Apple.
bool isNetworkHiccup(const QByteArray& output)
{
    // Matching is on lowercased bytes, and the exclusions are tested first. "proxyconnect tcp:
    // dial tcp ...: connection refused" is therefore no hiccup, while a bare "dial tcp ...: i/o
    // timeout" is.
    const QByteArray lower = output.toLower();
    if (lower.contains("proxyconnect") || lower.contains("socks connect")
        || lower.contains("authentication request failed after"))
        return false;
    return lower.contains("tls handshake timeout") || lower.contains("dial tcp");
}

} // namespace

// An empty proxy keeps the parent's environment unchanged. Otherwise all four spellings point at
// the proxy and both NO_PROXY spellings are removed, so no host bypasses it.
QProcessEnvironment loginProxyEnvironment(const QString& proxyUrl)
{
    const QString proxy = proxyUrl.trimmed();
    if (proxy.isEmpty())
        return QProcessEnvironment(QProcessEnvironment::InheritFromParent);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy" })
        environment.insert(QString::fromLatin1(name), proxy);
    environment.remove(QStringLiteral("NO_PROXY"));
    environment.remove(QStringLiteral("no_proxy"));
    return environment;
}

AppleAccountSession::AppleAccountSession(QObject* parent)
    : QObject(parent)
{
    // Merged, so error text that ipatool prints reaches readOutput and the parser along with its
    // JSON.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Any read from standard input gets end of input at once.
    m_process.setStandardInputFile(QProcess::nullDevice());
#if defined(Q_OS_WIN)
    m_process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* creation) {
        creation->flags |= 0x08000000; // CREATE_NO_WINDOW
    });
#else
    // The parent's pid is captured here, before the child starts; inside the modifier, getpid
    // would return the child's own pid.
    m_process.setChildProcessModifier([parent = ::getpid()] { bindToParentLife(parent); });
#endif
    m_timeoutTimer.setSingleShot(true);
    // A time-out is handled like any other stop: the child is killed and the text is reported on
    // finish.
    connect(&m_timeoutTimer, &QTimer::timeout, this, [this] { stopWithFailure(kTimedOut); });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &AppleAccountSession::readOutput);
    connect(&m_process, &QProcess::errorOccurred, this, &AppleAccountSession::onProcessError);
    connect(&m_process, &QProcess::finished, this, &AppleAccountSession::onProcessFinished);
}

AppleAccountSession::~AppleAccountSession()
{
    // Disconnected first, so the kill below reaches none of this object's handlers while it is
    // being destroyed.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kKilledExitWaitMs);
    }
    // Wipes the buffers even when a call was abandoned.
    clearSensitiveData();
}

// Ignored while busy, so a running call and its retries keep one set of settings; the two setters
// below follow the same rule.
void AppleAccountSession::setExecutable(const QString& path)
{
    if (!m_busy)
        m_executable = path;
}

void AppleAccountSession::setKeychainPassphrase(const QString& passphrase)
{
    if (!m_busy)
        m_keychainPassphrase = passphrase;
}

void AppleAccountSession::setLoginProxy(const QString& proxyUrl)
{
    if (!m_busy)
        m_loginProxy = proxyUrl.trimmed();
}

bool AppleAccountSession::refresh()
{
    // The passphrase is a secret of the call, so it is masked in texts taken from the output.
    return start(AppleAccountOperation::Info, qtArguments(authInfoArguments(m_keychainPassphrase.toStdString())),
        { m_keychainPassphrase });
}

// The cookie jar is reset only when no code is given, no call runs and a passphrase is set. The
// last two mirror refusals in start(). A code step keeps the cookies of the password step.
bool AppleAccountSession::login(const QString& email, const QString& password, const QString& code)
{
    // A sign-in from the password step starts without old cookies.
    if (code.trimmed().isEmpty() && !m_busy && !m_keychainPassphrase.isEmpty())
        resetIpatoolCookieJar(ipatoolCookieJarPath());
    const QString proxyPassword = QUrl(m_loginProxy, QUrl::TolerantMode).password(QUrl::FullyDecoded);
    return start(AppleAccountOperation::Login,
        qtArguments(authLoginArguments(
            email.toStdString(), password.toStdString(), code.toStdString(), m_keychainPassphrase.toStdString())),
        { password, code, m_keychainPassphrase, m_loginProxy, proxyPassword });
}

bool AppleAccountSession::revoke()
{
    return start(AppleAccountOperation::Revoke, qtArguments(authRevokeArguments(m_keychainPassphrase.toStdString())),
        { m_keychainPassphrase });
}

void AppleAccountSession::cancel()
{
    stopWithFailure(kCancelled);
}

bool AppleAccountSession::start(
    AppleAccountOperation operation, const QList<QString>& arguments, const QList<QString>& secrets)
{
    if (m_busy)
        return false;
    // A refusal for a missing executable or passphrase emits completed without busyChanged; a
    // refusal while busy emits nothing.
    if (m_executable.isEmpty()) {
        emit completed(failedWith(kNoExecutable));
        return false;
    }
    // Without its pass phrase ipatool would not find the saved sign-in.
    if (m_keychainPassphrase.isEmpty()) {
        emit completed(failedWith(QString::fromUtf8(kNoKeychainPassphraseText)));
        return false;
    }
    m_operation = operation;
    // Leftover buffers of an earlier call are wiped before the new copies are taken.
    clearSensitiveData();
    m_stopFailure.clear();
    m_secrets = ownCopies(secrets);
    m_arguments = ownCopies(arguments);
    m_busy = true;
    m_networkRetriesLeft = kNetworkRetries;
    // A slot on busyChanged may cancel at once. stopWithFailure then records a text, which the
    // check below turns into a finished failure before any child starts.
    emit busyChanged(true);
    if (!m_stopFailure.isEmpty()) {
        finish(failedWith(m_stopFailure));
        return false;
    }

    // false here, against true when the parser finds a damaged jar.
    quarantineUnreadableIpatoolCookieJar(ipatoolCookieJarPath(), false);
    m_process.setProgram(m_executable);
    m_process.setArguments(m_arguments);
    // The proxy applies to sign-in only.
    m_process.setProcessEnvironment(operation == AppleAccountOperation::Login
            ? loginProxyEnvironment(m_loginProxy)
            : QProcessEnvironment(QProcessEnvironment::InheritFromParent));
    // Started before the child, so the limit covers start-up, every retry and the pauses between
    // them.
    m_timeoutTimer.start(m_timeoutMs);
    // Read-only, as standard input is the null device.
    m_process.start(QIODevice::ReadOnly);
    return true;
}

void AppleAccountSession::readOutput()
{
    while (m_process.bytesAvailable() > 0) {
        QByteArray chunk = m_process.read(kReadChunk);
        if (chunk.isEmpty())
            break;
        // After a stop, or outside a call, the data is still read and wiped but not kept.
        if (m_busy && m_stopFailure.isEmpty()) {
            // With the 131072-byte cap, 129000 bytes held plus a 4096-byte chunk gives 133096, so
            // the call stops and that chunk is dropped.
            if (m_output.size() + chunk.size() > m_maxOutputBytes)
                stopWithFailure(kTooLarge);
            else
                m_output.append(chunk);
        }
        wipe(chunk);
    }
}

void AppleAccountSession::onProcessError(QProcess::ProcessError error)
{
    if (!m_busy)
        return;
    // A child that never started emits no finished signal, so this path finishes at once. Other
    // errors, such as a crash, are left to onProcessFinished.
    if (error == QProcess::FailedToStart)
        finish(failedWith(kStartFailed));
    else if (error == QProcess::ReadError || error == QProcess::WriteError)
        stopWithFailure(kExchangeFailed);
}

void AppleAccountSession::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_busy)
        return;
    // Drains output that arrived after the last readyRead.
    readOutput();
    // A recorded stop text outranks the exit status and the output.
    if (!m_stopFailure.isEmpty()) {
        finish(failedWith(m_stopFailure));
        return;
    }
    if (status == QProcess::CrashExit) {
        finish(failedWith(kCrashed));
        return;
    }
    AppleAccountReply reply = parseAppleAccountReply(m_operation, m_output, exitCode, m_secrets);
    // Only failures of a session check or sign-in are repeated; a sign-out is not.
    if (reply.kind == 3 && m_operation != AppleAccountOperation::Revoke && m_networkRetriesLeft > 0
        && isNetworkHiccup(m_output)) {
        --m_networkRetriesLeft;
        // The next run starts with an empty buffer.
        wipe(m_output);
        // With this as context, the pause is dropped if the session is destroyed.
        QTimer::singleShot(m_networkRetryPauseMs, this, &AppleAccountSession::resumeAfterNetworkFailure);
        return;
    }
    finish(std::move(reply));
}

void AppleAccountSession::stopWithFailure(const QString& text)
{
    // The first stop text wins; later ones are ignored.
    if (!m_busy || !m_stopFailure.isEmpty())
        return;
    m_stopFailure = text;
    m_timeoutTimer.stop();
    // If no child runs, as during the retry pause, the pending resumeAfterNetworkFailure reports
    // the text instead.
    if (m_process.state() != QProcess::NotRunning)
        m_process.kill();
}

// Program and environment stay those of the first run, and the time-out
// keeps counting from it.
void AppleAccountSession::resumeAfterNetworkFailure()
{
    if (!m_busy)
        return;
    if (!m_stopFailure.isEmpty()) {
        finish(failedWith(m_stopFailure));
        return;
    }
    // Arguments are set again from the call's own copies.
    m_process.setArguments(m_arguments);
    m_process.start(QIODevice::ReadOnly);
}

void AppleAccountSession::finish(AppleAccountReply reply)
{
    if (!m_busy)
        return;
    m_timeoutTimer.stop();
    // Sign-in failures built in this class, such as a time-out or cancel, get a detail from their
    // message, masked against the call's secrets.
    if (m_operation == AppleAccountOperation::Login && reply.kind == 3 && reply.failDetail.isEmpty()
        && !reply.message.isEmpty())
        reply.failDetail = loginFailDetail(reply.message, m_secrets);
    // Wiped before the signal, and m_busy stays true during it, so a slot that calls start() is
    // refused. The view starts follow-up calls from busyChanged(false) instead.
    clearSensitiveData();
    emit completed(reply);
    m_busy = false;
    emit busyChanged(false);
}

void AppleAccountSession::clearSensitiveData()
{
    wipe(m_output);
    wipe(m_secrets);
    wipe(m_arguments);
    // Drops QProcess's references to the argument buffers after they are blanked.
    m_process.setArguments({});
}

} // namespace kestrun::ui
