/*
 * Runs one install from start to finish and reports it only through signals; its steps block on
 * device commands and sleeps. run wraps execute so that any exception still ends in a completed
 * signal. execute checks the job, reads the device's app list as the snapshot that verification
 * compares against, then hands runInstall three step callbacks and a release callback. prepareStep
 * and installStep set m_cancelledByUser when they stop for a cancel, and execute reads that flag
 * afterwards to tell a cancel from a failure.
 */
#include "install/install_worker.h"

#include "device/fallback_installer.h"
#include "device/goios_command.h"
#include "install/install_flow.h"
#include "install/install_service.h"
#include "platform/device_command_runner.h"

#include <QThread>
#include <atomic>
#include <exception>

namespace kestrun::ui {
namespace {

// The output cap is handed to every go-ios run. The three timeouts below are atomics because tests
// store them from another thread while a worker may be reading them.
constexpr std::int64_t kOutputCap = 16777216;
constexpr int kMostVerificationReads = 4;

std::atomic<int> g_listingMs { 30000 };
std::atomic<int> g_installMs { 900000 };
std::atomic<int> g_verifyPauseMs { 2000 };

const char* const kCancelled = "Установка отменена.";
// Never shown: the outcome turns it into kCancelled.
const char* const kCancelledByUser = "Установка отменена пользователем.";
const char* const kSecondNotice = "Основной установщик не справился, пробую «Резерв 2»…";
const char* const kThirdNotice = "«Резерв 2» не справился, пробую «Резерв 3»…";

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Puts prefix in front of failure with "Подробности:" between, once.
std::string explained(const std::string& prefix, const std::string& failure)
{
    // Example: with prefix P, a failure that already starts with P comes back unchanged, so
    // applying the same advice twice still leaves a single copy.
    return failure.starts_with(prefix) ? failure : prefix + "\nПодробности: " + failure;
}

QString appleTvFlowWording(QString text)
{
    return text.replace(QStringLiteral("iPhone не показывает установленное приложение."),
        QStringLiteral("Apple TV не показывает установленное приложение."));
}

CommandResult runGoIos(const std::string& goIos, const std::vector<std::string>& arguments, int timeoutMs)
{
    return runDeviceCommand(goIos, arguments, timeoutMs, kOutputCap);
}

} // namespace

InstallWorker::InstallWorker(InstallJob job, std::shared_ptr<InstallCancellation> cancellation)
    : m_job(std::move(job))
    , m_cancellation(std::move(cancellation))
{
}

InstallWorker::~InstallWorker() = default;

void InstallWorker::run()
{
    try {
        execute();
    } catch (const std::exception& error) {
        // Exceptions thrown by execute, or by a slot connected to completed, land here. Exceptions
        // that are not std::exception get the generic message.
        failFromUnexpectedError(QString::fromUtf8(error.what()));
    } catch (...) {
        failFromUnexpectedError(QString());
    }
}

void InstallWorker::execute()
{
    m_cancelledByUser = false;
    if (!m_cancellation)
        return endEarly("Не удалось создать управление установкой.");
    if (cancelRequested())
        return endEarly(kCancelled, true);
    if (const std::string missing = missingRequirements({ m_job.ipatoolPath, m_job.goIosPath, m_job.udid });
        !missing.empty())
        return endEarly(missing);
    if (m_job.bundleId.empty())
        return endEarly(
            deviceWorded("Для приложения пока неизвестен Bundle ID: без него нельзя проверить результат на iPhone.",
                "Для приложения пока неизвестен Bundle ID: без него нельзя проверить результат на Apple TV."));
    const PreparedIpaPtr& prepared = m_job.prepared;
    // The prepared IPA must still hold storage and match both the store id and the bundle id, so a
    // package prepared for another app is never installed.
    if (!prepared || !prepared->storage || prepared->storeId != m_job.storeId
        || prepared->bundleId.toStdString() != m_job.bundleId)
        return endEarly("Проверенный IPA недоступен или принадлежит другому приложению.");

    // Without this snapshot there is nothing to tell a new build from the one already on the
    // device, so a failed read stops the run before anything is installed.
    m_before = parseInstalledApps(runGoIos(m_job.goIosPath, installedAppsArguments(m_job.udid), g_listingMs.load()));
    if (!m_before.ok)
        return endEarly(deviceWorded(
            "Не удалось прочитать список приложений iPhone до установки: подтвердить её потом будет нечем.",
            "Не удалось прочитать список приложений Apple TV до установки: подтвердить её потом будет нечем."));

    const std::string ipaPath = prepared->path.toStdString();
    announce(InstallStage::Lookup);
    const InstallSteps steps {
        [this](const std::string& path) { return prepareStep(path); },
        [this](const std::string& path) { return installStep(path); },
        [this] { return verifyStep(); },
        [this](const std::string&) { releasePrepared(); },
    };
    const InstallFlowResult result = runInstall(ipaPath, steps);
    // Released again after the flow, so the IPA is released on every path, whichever steps the
    // flow called.
    releasePrepared();

    // A cancel counts only if nothing was installed. In that case the flow's own message is
    // replaced by the fixed cancel text.
    const bool cancelled = m_cancelledByUser && !result.installed;
    QString message;
    if (cancelled)
        message = QString::fromUtf8(kCancelled);
    else if (!result.message.empty())
        message = isAppleTv() ? appleTvFlowWording(QString::fromStdString(result.message))
                              : QString::fromStdString(result.message);
    else if (result.installed)
        message = QString::fromStdString(
            deviceWorded("Приложение установлено на iPhone.", "Приложение установлено на Apple TV."));
    else
        message = QStringLiteral("Установка не состоялась.");
    finish(result.installed, cancelled, message);
}

void InstallWorker::failFromUnexpectedError(const QString& text)
{
    releasePrepared();
    // A slot that threw after the outcome went out must not add a second one.
    if (m_completed)
        return;
    finish(false, false,
        text.isEmpty() ? QStringLiteral("Внутренняя ошибка.") : QStringLiteral("Внутренняя ошибка: %1.").arg(text));
}

void InstallWorker::endEarly(const std::string& message, bool cancelled)
{
    releasePrepared();
    finish(false, cancelled, QString::fromStdString(message));
}

void InstallWorker::finish(bool installed, bool cancelled, const QString& message)
{
    // The flag is set before the emit because, with a direct connection, the slot runs inside emit
    // and may throw.
    m_completed = true;
    emit completed(installed, cancelled, message);
}

std::string InstallWorker::prepareStep(const std::string& ipaPath)
{
    // Cancellation is checked on both sides of the Download announcement, so a cancel that arrives
    // during the stage change still stops the run before PackageCheck.
    if (cancelRequested()) {
        m_cancelledByUser = true;
        return kCancelledByUser;
    }
    announce(InstallStage::Download);
    const PreparedIpaPtr& prepared = m_job.prepared;
    // The path must still be the one execute passed to the flow. A different path, or storage that
    // was already released, stops the install.
    if (!prepared || !prepared->storage || prepared->path.toStdString() != ipaPath)
        return "Проверенный IPA больше недоступен. Установка остановлена.";
    if (cancelRequested()) {
        m_cancelledByUser = true;
        return kCancelledByUser;
    }
    announce(InstallStage::PackageCheck);
    return {};
}

std::string InstallWorker::installStep(const std::string& ipaPath)
{
    // Either a cancel that was already requested stops the step here, or the token gets locked and
    // cancellationLocked is emitted before any install command runs.
    if (m_cancellation->lockForTransfer() == InstallCancellation::CancelRequested) {
        m_cancelledByUser = true;
        return kCancelledByUser;
    }
    emit cancellationLocked();
    announce(InstallStage::Install);

    const CommandResult goIos = runGoIos(m_job.goIosPath, installArguments(ipaPath, m_job.udid), g_installMs.load());
    if (goIos.started && goIos.error.empty() && goIos.exitCode == 0)
        return {};
    // The failure text comes from the runner's error first, then from a start failure, and
    // otherwise from go-ios's own output with the device id redacted.
    std::string failure;
    if (!goIos.error.empty())
        failure = goIos.error;
    else if (!goIos.started)
        failure
            = deviceWorded("Не удалось запустить установку на iPhone.", "Не удалось запустить установку на Apple TV.");
    else
        failure = redactDeviceIdentifier(
            installFailureMessage(goIos.output, static_cast<DevicePlatform>(m_job.platform)), m_job.udid);

    const QString ipa = QString::fromStdString(ipaPath);
    const QString sha256 = m_job.prepared->sha256;
    const QString udid = QString::fromStdString(m_job.udid);
    announce(InstallStage::Install, kSecondNotice);
    // The second installer is always tried after a go-ios failure. The third is tried only when
    // its tool path is set, and its message is kept only if it actually made an attempt.
    const FallbackInstallResult second
        = installViaLibimobile(QString::fromStdString(m_job.ideviceinstallerPath), ipa, sha256, udid);
    if (second.installed)
        return {};
    std::string third;
    if (!m_job.ideviceToolsPath.empty()) {
        announce(InstallStage::Install, kThirdNotice);
        const FallbackInstallResult result
            = installViaIdeviceTools(QString::fromStdString(m_job.ideviceToolsPath), ipa, sha256, udid);
        if (result.installed)
            return {};
        if (result.attempted)
            third = result.message.toStdString();
    }

    if (second.attempted) {
        QString text = second.message;
        if (isAppleTv())
            text.replace(QStringLiteral("ideviceinstaller не смог поставить приложение на iPhone."),
                QStringLiteral("ideviceinstaller не смог поставить приложение на Apple TV."));
        // Failure text builds up in order: go-ios's reason first, then each fallback's, so the
        // user sees every attempt.
        failure += "\n«Резерв 2» тоже не смог: " + text.toStdString();
    }
    if (!third.empty())
        failure += "\n«Резерв 3» тоже не смог: " + redactDeviceIdentifier(third, m_job.udid);

    // The raw outputs of all three installers are searched together, since any of them may carry
    // the device's refusal or a storage error.
    const std::string outputs = goIos.output + "\n" + second.message.toStdString() + "\n" + third;
    if (isAppleTv()) {
        if (const std::string refusal = appleTvInstallRefusal(outputs); !refusal.empty())
            failure = explained(refusal, failure);
    }
    const std::string searched = outputs + "\n" + failure;
    // Both spellings of the storage error are matched. When one is found, the storage advice goes
    // in front of everything gathered so far.
    if (contains(searched, "No space") || contains(searched, "no space"))
        failure = explained(deviceWorded("На iPhone не хватает места. Освободите хранилище (Настройки, Основные, "
                                         "Хранилище iPhone) и нажмите «Обновить».",
                                "На Apple TV не хватает места. Освободите хранилище и нажмите «Обновить»."),
            failure);
    return failure;
}

DeviceOutcome InstallWorker::verifyStep()
{
    announce(InstallStage::Verify);
    // Reads the list up to kMostVerificationReads times. Example with the defaults: if every read
    // shows only the offloaded placeholder, reads 1 to 3 each pause 2000 ms and read 4 returns
    // NotConfirmed, about 6 s of waiting on top of the listings.
    for (int reads = 1;; ++reads) {
        const CommandResult listing = runGoIos(m_job.goIosPath, installedAppsArguments(m_job.udid), g_listingMs.load());
        if (confirmExactInstalledApp(listing, m_job.bundleId, m_before) == DeviceOutcome::Confirmed)
            return DeviceOutcome::Confirmed;
        // Only the placeholder of an offloaded app is worth another look: the
        // device swaps the new build in a moment later.
        if (reads >= kMostVerificationReads || !isDemotedPlaceholder(listing, m_job.bundleId))
            return DeviceOutcome::NotConfirmed;
        QThread::msleep(static_cast<unsigned long>(g_verifyPauseMs.load()));
    }
}

void InstallWorker::releasePrepared()
{
    if (m_job.prepared)
        m_job.prepared->discard();
}

bool InstallWorker::isAppleTv() const
{
    return m_job.platform == static_cast<int>(DevicePlatform::AppleTv);
}

bool InstallWorker::cancelRequested() const
{
    return m_cancellation->value() == InstallCancellation::CancelRequested;
}

std::string InstallWorker::deviceWorded(const std::string& iPhoneText, const std::string& appleTvText) const
{
    if (isAppleTv())
        return appleTvText;
    // An empty word or "iPhone" keeps the iPhone text as written. Any other word goes through
    // withDeviceWord, so each message needs only its iPhone and Apple TV variants.
    if (m_job.deviceWord.empty() || m_job.deviceWord == "iPhone")
        return iPhoneText;
    return withDeviceWord(iPhoneText, m_job.deviceWord);
}

void InstallWorker::announce(InstallStage stage, const std::string& detail)
{
    emit stageChanged(static_cast<int>(stage), QString::fromStdString(detail));
}

namespace detail {

void setInstallWorkerTimingsForTesting(const InstallWorkerTimings& timings)
{
    // Each duration is narrowed to int milliseconds. The new values apply to listings, installs
    // and pauses that start after the store.
    g_listingMs.store(static_cast<int>(timings.listing.count()));
    g_installMs.store(static_cast<int>(timings.install.count()));
    g_verifyPauseMs.store(static_cast<int>(timings.verifyPause.count()));
}

} // namespace detail
} // namespace kestrun::ui
