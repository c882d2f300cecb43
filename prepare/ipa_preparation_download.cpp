/*
 * Runs ipatool to download an IPA into the session's app.ipa and decides what follows when it
 * exits. startDownload builds the command and its environment and starts the shared process and
 * timers. collectDownloadOutput keeps tails of the output, flags any JSON failure object and
 * reports parsed progress, while updateFileProgress reports the file's growth on a timer.
 * downloadFinished goes on to inspection, or else tries in turn fresh sign-in advice, a delayed
 * network retry, a purchase attempt, the next catalogue variant and finally a failure text with
 * secrets masked. resetDownloadAttempt clears the per-attempt state and deletes the partial file
 * between attempts.
 */
#include "account/apple_login_failure.h"
#include "account/ipatool_advice.h"
#include "account/ipatool_command.h"
#include "account/ipatool_cookie_jar.h"
#include "account/ipatool_output.h"
#include "account/secret_masking.h"
#include "catalog/tv_catalog.h"
#include "platform/json_scanners.h"
#include "prepare/ipa_download_failure.h"
#include "prepare/ipa_preparation_session.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

namespace kestrun::ui {
namespace {

// Only the last 16384 bytes are scanned for JSON objects.
constexpr qint64 kJsonTailLimit = 16384;
// Two retries after the first attempt make the three attempts that networkRetryStage counts.
constexpr int kNetworkRetries = 2;

// An object of the tool's JSON output that reports a failure, whatever the
// exit code says.
bool isFailureObject(const QJsonObject& object)
{
    // For example {"success":false}, {"error":"x"}, {"level":"error"} and {"level":"fatal"} all
    // count as failures. An error that is null or an empty string does not count, but a non-string
    // error such as an object or a number does.
    const QJsonValue success = object.value(QStringLiteral("success"));
    if (success.isBool() && !success.toBool())
        return true;
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (!error.isUndefined() && !error.isNull() && (!error.isString() || !error.toString().isEmpty()))
        return true;
    const QJsonValue level = object.value(QStringLiteral("level"));
    return level == QLatin1String("error") || level == QLatin1String("fatal");
}

} // namespace

bool IpaPreparationSession::startDownload()
{
    const Guard run = guard();
    QString stage;
    // The attempt number starts at 1, so after the first retry the text says attempt 2. A purchase
    // attempt never shows the retry text.
    if (m_networkRetries >= 1 && !m_purchase)
        stage = networkRetryStage(m_networkRetries + 1);
    else if (m_variantIndex > 0)
        stage = QStringLiteral("Вариант %1 недоступен, пробую следующий…").arg(m_variantIndex);
    else
        stage = QStringLiteral("Скачиваю приложение из App Store…");
    emit stageChanged(stage);
    // A listener of stageChanged may cancel or delete the session, so nothing is started unless
    // the guard still holds.
    if (!run.holds())
        return false;

    DownloadRequest download;
    download.selector.storeId = m_request.storeId;
    download.outputPath = m_ipaPath.toStdString();
    download.externalVersionId = m_request.externalVersionId.toStdString();
    download.platform = m_request.platform;
    download.purchase = m_purchase;
    download.interactive = true; // never --non-interactive
    download.keychainPassphrase = m_request.keychainPassphrase.toStdString();

    // An unreadable cookie file stops ipatool before it does anything.
    quarantineUnreadableIpatoolCookieJar(ipatoolCookieJarPath(), false);

    QStringList arguments;
    for (const std::string& argument : downloadArguments(download))
        arguments << QString::fromStdString(argument);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!m_request.proxy.isEmpty()) {
        // Both the upper-case and the lower-case spellings are set, so either form is found in the
        // environment.
        for (const char* name : { "HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy" })
            environment.insert(QString::fromLatin1(name), m_request.proxy);
    }
    m_process.setProgram(m_request.ipatoolPath);
    m_process.setArguments(arguments);
    m_process.setProcessEnvironment(environment);
    // The single-shot timeout covers the whole run, and the progress timer drives
    // updateFileProgress.
    m_timeoutTimer.start(m_timings.toolTimeoutMs);
    m_progressTimer.start();
    m_process.start(QIODevice::ReadOnly);
    return true;
}

void IpaPreparationSession::collectDownloadOutput(const QByteArray& chunk)
{
    appendTail(m_diagnosticTail, chunk, kDiagnosticTailBytes);
    appendTail(m_jsonTail, chunk, kJsonTailLimit);
    // The whole tail is rescanned for each chunk, so an object may be seen again; this is harmless
    // because the flag is only ever set to true.
    for (const std::string& text : jsonObjectsIn(std::string_view(m_jsonTail.constData(), m_jsonTail.size()))) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
        if (document.isObject() && isFailureObject(document.object()))
            m_failureObjectSeen = true;
    }
    const std::optional<DownloadProgress> progress
        = m_tracker.feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    // Only a consistent report is used: done between 0 and a total of at least 2. For example,
    // done 5 of total 1 is dropped.
    if (progress && progress->doneBytes >= 0 && progress->totalBytes >= 2
        && progress->doneBytes <= progress->totalBytes) {
        m_lastReportedBytes = progress->doneBytes;
        m_knownTotalBytes = progress->totalBytes;
        emit transferChanged(progress->doneBytes, progress->totalBytes);
    }
}

// ipatool may print no progress at all: the growing file tells instead. The
// poll only ever reports growth.
void IpaPreparationSession::updateFileProgress()
{
    // The poll only acts during a running download that is not being stopped.
    if (!m_busy || m_phase != 1 || stopPending())
        return;
    const qint64 size = QFileInfo(m_ipaPath).size();
    if (size >= 0 && size > m_lastReportedBytes) {
        m_lastReportedBytes = size;
        // A file already larger than the known total reports a total of 0: with total 1000 and
        // size 1200 the signal carries (1200, 0).
        emit transferChanged(size, m_knownTotalBytes < size ? 0 : m_knownTotalBytes);
    }
}

void IpaPreparationSession::resetDownloadAttempt()
{
    m_diagnosticTail.clear();
    m_jsonTail.clear();
    m_failureObjectSeen = false;
    m_tracker = kestrun::ProgressTracker();
    // -1 lets a new attempt report even a zero-byte file, since 0 is greater than -1.
    m_lastReportedBytes = -1;
    m_knownTotalBytes = 0;
    // The partial file is deleted so that the next attempt and the size poll start from nothing.
    QFile::remove(m_ipaPath);
}

void IpaPreparationSession::downloadFinished(int exitCode)
{
    // A zero exit still fails if the output held a failure object.
    if (exitCode == 0 && !m_failureObjectSeen) {
        m_freshSignInNeeded = false;
        m_directRefusal = false;
        beginInspection();
        return;
    }
    const std::string tail = m_diagnosticTail.toStdString();
    m_freshSignInNeeded = needsFreshAppleSignIn(tail);
    // A refusal through the channel's proxy is the channel's, not Apple's
    // verdict on a direct download.
    m_directRefusal = !m_freshSignInNeeded && m_request.proxy.isEmpty() && isChannelRefusalFinalAnswer(tail)
        && !isAuthenticationRedirectFailure(tail) && !loginMayHaveReachedApple(tail);
    // The failure detail is computed once for all branches; the variant branch clears it again.
    m_failureDetail = downloadFailDetail(tail, m_request);

    // Needing a fresh sign-in ends the run before any retry, since another attempt would fail the
    // same way.
    if (m_freshSignInNeeded) {
        finish(PreparedIpaPtr(), QString::fromStdString(freshAppleSignInAdvice()), false);
        return;
    }
    // The delay grows with each retry, retryBaseMs × retries: with a base of 2000 ms it is 2000
    // ms, then 4000 ms. The timers are stopped so that no timeout or poll fires during the wait,
    // and the lambda checks again because a cancel may arrive in between.
    if (!m_purchase && m_networkRetries < kNetworkRetries && isRetryableDownloadFailure(tail)) {
        ++m_networkRetries;
        resetDownloadAttempt();
        m_timeoutTimer.stop();
        m_progressTimer.stop();
        const Guard run = guard();
        emit stageChanged(networkRetryStage(m_networkRetries + 1));
        if (!run.holds())
            return;
        QTimer::singleShot(m_timings.retryBaseMs * m_networkRetries, this, [this, run] {
            if (run.holds() && m_phase == 1 && !stopPending())
                startDownload();
        });
        return;
    }
    // Switching to a purchase also disables network retries, because both retry conditions require
    // !m_purchase.
    if (!m_purchase && needsLicense(tail)) {
        m_purchase = true;
        resetDownloadAttempt();
        startDownload();
        return;
    }
    const std::size_t next = static_cast<std::size_t>(m_variantIndex) + 1;
    // The next item is tried only when the App Store calls the app unavailable and another variant
    // exists. Its purchase, retry and refusal marks are reset so it starts like a first attempt.
    if (next < m_request.variants.size() && appStoreReportsAppUnavailable(tail)) {
        m_variantIndex = static_cast<int>(next);
        m_request.storeId = m_request.variants[next].storeId;
        m_request.bundleId = m_request.variants[next].bundleId;
        m_purchase = false;
        m_networkRetries = 0;
        m_freshSignInNeeded = false;
        m_directRefusal = false;
        m_failureDetail.clear();
        resetDownloadAttempt();
        m_timeoutTimer.stop();
        m_progressTimer.stop();
        startDownload();
        return;
    }
    // What the user reads must not carry a secret the tool printed: masked in
    // the raw output, and again in the text read out of it.
    const std::vector<std::string> secrets { m_request.keychainPassphrase.toStdString(),
        m_request.proxy.toStdString() };
    finish(PreparedIpaPtr(),
        downloadFailure(maskSecrets(tail, secrets), exitCode, m_request.platform,
            appleTvBuildAfterCutoff(m_request.storeId, m_request.externalVersionId.toStdString()), secrets),
        false);
}

} // namespace kestrun::ui
