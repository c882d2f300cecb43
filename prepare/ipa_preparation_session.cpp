/*
 * Drives one IPA preparation at a time as a phase machine. start checks the request, creates a
 * private temporary folder, and either looks up the cache on a thread or begins the download
 * (phase 1); inspection is phase 2, and finish returns to 0 and emits completed. One QProcess and
 * one timeout timer serve both phases, and readOutput routes each chunk by phase and channel.
 * Every stop goes through stopWithFailure, which kills the process and leaves processFinished to
 * end the run with the stored text. A generation counter and the Guard let queued callbacks and
 * code after emits notice that the session was restarted or destroyed.
 */
#include "prepare/ipa_preparation_session.h"

#include "account/ipatool_keychain.h"
#include "catalog/tv_catalog.h"
#include "prepare/ipa_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QMetaType>
#include <QTemporaryDir>
#include <mutex>
#include <string>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kestrun::ui {
namespace {

// Output is read in pieces of at most 4096 bytes.
constexpr qint64 kReadChunk = 4096;

void registerPreparedIpaType()
{
    // Queued signals that carry PreparedIpaPtr need the metatype registered; call_once registers
    // it once however many sessions are built.
    static std::once_flag once;
    std::call_once(once, [] { qRegisterMetaType<PreparedIpaPtr>("kestrun::ui::PreparedIpaPtr"); });
}

} // namespace

// Keeps only the last `limit` bytes of everything appended. With limit 10, an 8-byte tail and a
// 5-byte chunk, the excess is 3, so the 3 oldest bytes go and the tail stays at 10.
void appendTail(QByteArray& tail, const QByteArray& chunk, qint64 limit)
{
    if (limit > chunk.size()) {
        const qint64 excess = tail.size() + chunk.size() - limit;
        if (excess > 0)
            tail.remove(0, excess);
        tail.append(chunk);
        return;
    }
    // A chunk at least as long as the limit replaces the tail with its own last `limit` bytes; a
    // negative limit gives an empty tail.
    tail = chunk.right(qMax<qint64>(limit, 0));
}

QString networkRetryStage(int attempt)
{
    return QStringLiteral("Связь с Apple оборвалась. Повторяю скачивание, попытка %1 из %2…").arg(attempt).arg(3);
}

IpaPreparationSession::IpaPreparationSession(QObject* parent)
    : QObject(parent)
{
    // Separate channels keep the inspector's JSON on stdout apart from diagnostics on stderr.
    // Standard input reads from the null device, so any prompt from the tool gets end-of-file
    // instead of waiting.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    // CREATE_NO_WINDOW stops a console window from appearing for the tool on Windows.
    m_process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
    m_timeoutTimer.setSingleShot(true);
    m_progressTimer.setInterval(m_timings.progressIntervalMs);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &IpaPreparationSession::timedOut);
    connect(&m_progressTimer, &QTimer::timeout, this, &IpaPreparationSession::updateFileProgress);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &IpaPreparationSession::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &IpaPreparationSession::readOutput);
    connect(&m_process, &QProcess::finished, this, &IpaPreparationSession::processFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &IpaPreparationSession::processError);
    registerPreparedIpaType();
}

IpaPreparationSession::~IpaPreparationSession()
{
    m_timeoutTimer.stop();
    m_progressTimer.stop();
    // Disconnecting first keeps the kill below from calling processFinished or finish on an object
    // that is being destroyed. The wait afterwards lasts at most 5000 ms.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void IpaPreparationSession::setTimingsForTesting(const Timings& timings)
{
    m_timings = timings;
    // The constructor set the interval from the old timings, so it must be set again here.
    m_progressTimer.setInterval(m_timings.progressIntervalMs);
}

bool IpaPreparationSession::start(const IpaPreparationRequest& request)
{
    // A busy session rejects the request without emitting anything.
    if (m_busy)
        return false;
    // Every mark describes this run only: a refused request must not report
    // the previous run's refusal by Apple.
    m_freshSignInNeeded = false;
    m_directRefusal = false;
    m_failureDetail.clear();
    // A refusal emits completed but never busyChanged, since the session never became busy.
    const auto refuse = [this](const QString& text) {
        emit completed(PreparedIpaPtr(), text, false);
        return false;
    };
    if (request.storeId < 1)
        return refuse(QStringLiteral("Не указан корректный номер приложения в App Store."));
    // An Apple TV request must carry a valid external version ID.
    if (request.platform == 1 && !isExternalVersionId(request.externalVersionId.toStdString()))
        return refuse(QStringLiteral(
            "Для Apple TV нужен номер tvOS-версии приложения (External Version ID). Без него App Store отдаёт версию "
            "для iPhone, а убранные из App Store приложения не отдаёт вовсе. У приложений из каталога Apple TV номер "
            "подставляется сам."));
    if (!QFileInfo(request.ipatoolPath).isFile() || !QFileInfo(request.inspectorPath).isFile())
        return refuse(QStringLiteral("Для подготовки нужны ipatool и инспектор IPA. Проверьте комплект инструментов."));
    // Without its pass phrase ipatool would not find the saved sign-in.
    if (request.keychainPassphrase.isEmpty())
        return refuse(QString::fromUtf8(kNoKeychainPassphraseText));

    auto storage = std::make_shared<PreparedIpaStorage>();
    // QTemporaryDir replaces the XXXXXX with random characters, which gives each run its own
    // folder.
    storage->dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/Kestrun-prepare-XXXXXX"));
    if (!storage->dir->isValid())
        return refuse(QStringLiteral("Не удалось создать личную временную папку для IPA."));
    m_storage = std::move(storage);
    m_request = request;
    m_ipaPath = m_storage->dir->filePath(QStringLiteral("app.ipa"));

    m_diagnosticTail.clear();
    m_jsonTail.clear();
    m_inspectorOutput.clear();
    m_tracker = kestrun::ProgressTracker();
    m_stopText.clear();
    m_stopCancelled = false;
    m_lastReportedBytes = -1;
    m_knownTotalBytes = 0;
    m_purchase = false;
    m_failureObjectSeen = false;
    m_restoredFromCache = false;
    m_networkRetries = 0;
    m_variantIndex = 0;
    m_phase = 1;
    m_busy = true;
    // The increment invalidates every callback queued by an earlier run.
    ++m_generation;

    // A listener of busyChanged may cancel the run or delete the session.
    Guard run = guard();
    emit busyChanged(true);
    if (!run.holds())
        return false;
    if (!m_request.useCache)
        return startDownload();
    emit stageChanged(QStringLiteral("Ищу сохранённую копию приложения…"));
    if (!run.holds())
        return false;
    startCacheLookup();
    return true;
}

// The look-up copies and hashes a whole IPA, so it runs on a thread of its
// own, on copies, holding the storage so that the folder outlives it. Its
// answer is dropped when the session is gone or has started again.
void IpaPreparationSession::startCacheLookup()
{
    const std::string externalVersionId = m_request.externalVersionId.toStdString();
    // The latest build, with an empty version ID, gets the maximum cache age; a pinned version
    // passes 0 instead.
    const long long maxAge = externalVersionId.empty() ? kLatestBuildMaxAgeSeconds : 0;
    const Guard run = guard();
    try {
        std::thread([run, storage = m_storage, ipaPath = m_ipaPath.toStdString(), externalVersionId, maxAge,
                        account = m_request.account.toStdString(), storeId = m_request.storeId,
                        platform = static_cast<DevicePlatform>(m_request.platform)] {
            const bool hit = restoreFromCache(storeId, externalVersionId, ipaPath, maxAge, account, platform);
            // Without an application object, no answer is posted and the session stays in phase 1.
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application,
                    [run, hit] {
                        if (run.session && run.session->m_generation == run.generation)
                            run.session->continueAfterCacheLookup(hit);
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to look with: download instead.
        continueAfterCacheLookup(false);
    }
}

void IpaPreparationSession::continueAfterCacheLookup(bool hit)
{
    // An answer that arrives after a stop, or outside phase 1, is ignored.
    if (!m_busy || m_phase != 1 || stopPending())
        return;
    if (!hit) {
        startDownload();
        return;
    }
    m_restoredFromCache = true;
    const Guard run = guard();
    emit stageChanged(QStringLiteral("Беру сохранённую копию: качать заново не нужно."));
    if (run.holds())
        beginInspection();
}

void IpaPreparationSession::readOutput()
{
    const Guard run = guard();
    // Both channels are drained even when the chunks are discarded, so unread data does not pile
    // up.
    for (const QProcess::ProcessChannel channel : { QProcess::StandardOutput, QProcess::StandardError }) {
        m_process.setReadChannel(channel);
        while (m_process.bytesAvailable() > 0) {
            const QByteArray chunk = m_process.read(kReadChunk);
            if (chunk.isEmpty())
                break;
            // Output that arrives after a stop or after finishing is read and dropped.
            if (!m_busy || stopPending())
                continue;
            if (m_phase == 1)
                collectDownloadOutput(chunk);
            else if (m_phase == 2 && channel == QProcess::StandardOutput)
                collectInspectorOutput(chunk);
            else if (m_phase == 2)
                appendTail(m_diagnosticTail, chunk, kDiagnosticTailBytes);
            // collectInspectorOutput may stop the run for oversize output, and a handler may
            // delete the session.
            if (!run.holds())
                return;
        }
    }
}

void IpaPreparationSession::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!m_busy)
        return;
    const Guard run = guard();
    // The last bytes may still be unread when finished arrives, and the verdicts below depend on
    // the complete output.
    readOutput();
    if (!run.holds())
        return;
    // A pending stop comes before the crash check, so the kill it caused shows the stop text
    // instead of the crash text.
    if (stopPending()) {
        finish(PreparedIpaPtr(), m_stopText, m_stopCancelled);
        return;
    }
    if (exitStatus == QProcess::CrashExit) {
        finish(PreparedIpaPtr(), QStringLiteral("Инструмент подготовки IPA неожиданно завершился."), false);
        return;
    }
    if (m_phase == 1)
        downloadFinished(exitCode);
    else if (m_phase == 2)
        inspectionFinished(exitCode);
}

void IpaPreparationSession::processError(QProcess::ProcessError error)
{
    if (!m_busy)
        return;
    // A process that failed to start sends no finished signal, so the run is ended here. Other
    // errors are left to processFinished.
    if (error == QProcess::FailedToStart) {
        if (stopPending())
            finish(PreparedIpaPtr(), m_stopText, m_stopCancelled);
        else if (m_phase == 1)
            finish(PreparedIpaPtr(), QStringLiteral("Не удалось запустить ipatool. Проверьте комплект инструментов."),
                false);
        else
            finish(PreparedIpaPtr(),
                QStringLiteral("Не удалось запустить инспектор IPA. Обновите комплект инструментов."), false);
    } else if (error == QProcess::ReadError || error == QProcess::WriteError) {
        stopWithFailure(QStringLiteral("Ошибка обмена с инструментом подготовки IPA."), false);
    }
}

void IpaPreparationSession::timedOut()
{
    stopWithFailure(m_phase == 1
            ? QStringLiteral("Время скачивания истекло. Проверьте интернет и повторите подготовку.")
            : QStringLiteral("Инспектор не завершил проверку IPA вовремя. Повторите подготовку."),
        false);
}

void IpaPreparationSession::cancel()
{
    stopWithFailure(QStringLiteral("Подготовка отменена."), true);
}

void IpaPreparationSession::stopWithFailure(const QString& text, bool cancelled)
{
    // A second stop while one is pending is ignored, so the first text and its cancelled flag win.
    if (!m_busy || stopPending())
        return;
    m_stopText = text;
    m_stopCancelled = cancelled;
    m_timeoutTimer.stop();
    m_progressTimer.stop();
    // The kill's finished signal reaches processFinished, which sees the pending stop. When no
    // process runs, the run ends at once.
    if (m_process.state() != QProcess::NotRunning)
        m_process.kill(); // processFinished ends the run with the stop text
    else
        finish(PreparedIpaPtr(), text, cancelled);
}

void IpaPreparationSession::finish(const PreparedIpaPtr& prepared, const QString& failure, bool cancelled)
{
    if (!m_busy)
        return;
    // State is reset before the emit, so a listener can start a new preparation from inside
    // completed.
    m_timeoutTimer.stop();
    m_progressTimer.stop();
    // Dropping the arguments keeps the last command line, which may hold sensitive values, out of
    // the process object.
    m_process.setArguments({});
    m_diagnosticTail.clear();
    m_jsonTail.clear();
    m_inspectorOutput.clear();
    m_storage.reset(); // a prepared IPA and a store thread hold their own references
    m_phase = 0;
    m_busy = false;

    // The text is copied first because it may be m_stopText, which a new start from a listener
    // would clear.
    const QString text = failure; // may be m_stopText itself
    const QPointer<IpaPreparationSession> self(this);
    const qint64 generation = m_generation;
    emit completed(prepared, text, cancelled);
    // A listener may have started a new preparation, or deleted this one.
    if (self && self->m_generation == generation && !self->m_busy)
        emit self->busyChanged(false);
}

} // namespace kestrun::ui
