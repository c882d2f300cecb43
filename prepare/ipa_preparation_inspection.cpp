#include "platform/files.h"
#include "prepare/ipa_cache.h"
#include "prepare/ipa_identity.h"
#include "prepare/ipa_preparation_session.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <string>
#include <system_error>
#include <thread>

namespace kestrun::ui {
namespace {

constexpr int kInspectorTimeoutLimitMs = 120000;
constexpr qint64 kInspectorOutputLimit = 16384;

} // namespace

// From here on app.ipa is held open with a lock that keeps writers out (on
// Windows), and a link put in its place is refused rather than followed.
void IpaPreparationSession::beginInspection()
{
    m_progressTimer.stop();
    const QFileInfo info(m_ipaPath);
    std::optional<std::int64_t> size;
    if (m_storage && info.isFile() && !info.isSymLink() && info.size() >= 1)
        size = m_storage->handle.acquireRegularFile(m_ipaPath.toStdString());
    if (!size || *size <= 0) {
        if (m_storage)
            m_storage->handle.release();
        finish(PreparedIpaPtr(),
            QStringLiteral("Скачанный IPA отсутствует, пуст или занят для изменения. Подготовьте приложение заново."),
            false);
        return;
    }
    m_storage->size = *size;
    m_phase = 2;
    m_diagnosticTail.clear();
    m_jsonTail.clear();
    m_inspectorOutput.clear();
    const Guard run = guard();
    emit stageChanged(QStringLiteral("Проверяю приложение и целостность скачанного IPA…"));
    if (run.holds())
        startInspector(m_request.platform != 1 && !m_request.deviceOsVersion.isEmpty());
}

void IpaPreparationSession::startInspector(bool withIosPlatform)
{
    m_inspectorOutput.clear();
    m_platformRequested = withIosPlatform;
    QStringList arguments { QStringLiteral("--ipa"), m_ipaPath, QStringLiteral("--store-id"),
        QString::number(m_request.storeId) };
    if (!m_request.bundleId.isEmpty())
        arguments << QStringLiteral("--bundle-id") << m_request.bundleId;
    if (m_request.platform == 1)
        arguments << QStringLiteral("--platform") << QStringLiteral("tvos");
    else if (withIosPlatform)
        arguments << QStringLiteral("--platform") << QStringLiteral("ios");
    m_process.setProgram(m_request.inspectorPath);
    m_process.setArguments(arguments);
    m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    m_timeoutTimer.start(qMin(m_timings.toolTimeoutMs, kInspectorTimeoutLimitMs));
    m_process.start(QIODevice::ReadOnly);
}

void IpaPreparationSession::collectInspectorOutput(const QByteArray& chunk)
{
    if (m_inspectorOutput.size() + chunk.size() > kInspectorOutputLimit) {
        stopWithFailure(QStringLiteral("Инспектор вернул слишком большой ответ."), false);
        return;
    }
    m_inspectorOutput.append(chunk);
}

void IpaPreparationSession::inspectionFinished(int exitCode)
{
    const IpaPlatformExpectation expectation { m_request.platform, m_request.deviceOsVersion, m_platformRequested,
        m_request.deviceName };
    const IpaInspectionResult result = parseIpaInspectionReply(
        m_inspectorOutput, exitCode, m_request.storeId, m_request.bundleId, QString(), expectation);

    if (m_platformRequested && result.errorCode == QLatin1String("arguments")) {
        // An older inspector that does not know --platform: ask once more without it.
        m_timeoutTimer.stop();
        startInspector(false);
        return;
    }
    if (result.ok && m_storage && m_storage->size == result.ipaSize) {
        storeCopyInBackground();
        auto prepared = std::make_shared<PreparedIpa>(
            m_storage, m_ipaPath, result.storeId, result.bundleId, result.sha256, result.ipaSize, result.appleId);
        finish(prepared, QString(), false);
        return;
    }
    QString text
        = result.ok ? QStringLiteral("Размер проверенного IPA не совпадает с сохранённым файлом.") : result.message;
    if (m_restoredFromCache && isFileDisproved(result.errorCode)) {
        // A kept copy proven wrong must not be offered again; one the check
        // could not judge may be the only copy Apple still hands out.
        removeFile(cachedCopyPath(m_request.storeId, m_request.externalVersionId.toStdString(),
            m_request.account.toStdString(), static_cast<DevicePlatform>(m_request.platform)));
        text += QStringLiteral(" Сохранённая копия удалена: повторите установку, приложение скачается заново.");
    }
    finish(PreparedIpaPtr(), text, false);
}

// The copy is written while the install may already run: both only read
// app.ipa, which the lock's share mode allows, and the storage reference
// keeps the folder until the copy is done.
void IpaPreparationSession::storeCopyInBackground()
{
    if (!m_request.useCache || m_restoredFromCache || !m_storage)
        return;
    try {
        std::thread([storage = m_storage, ipaPath = m_ipaPath.toStdString(), storeId = m_request.storeId,
                        externalVersionId = m_request.externalVersionId.toStdString(),
                        account = m_request.account.toStdString(),
                        platform = static_cast<DevicePlatform>(m_request.platform)] {
            if (!storeInCache(ipaPath, storeId, externalVersionId, account, platform).empty())
                trimCache(kCacheLimitBytes);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the copy is not kept; the preparation stands.
    }
}

} // namespace kestrun::ui
