/*
 * Finds the connected iPhone, iPad or Apple TV and keeps the dashboard's device card in step with
 * it. refreshDevice copies tool paths, hidden devices and timeouts into a snapshot, runs discovery
 * off the window's thread and hands the outcome to applyDeviceOutcome, or to failDeviceRefresh if
 * the background step fails; m_refreshGeneration ties each outcome to the refresh that started it.
 * On a timer, pollDevicePresence asks usbmuxd which devices are attached, and finishDevicePoll
 * starts a refresh when the set of cabled devices changes, or retries with a growing gap while the
 * last outcome asked for it. m_deviceRefreshRunning and m_pollInFlight keep these jobs from
 * overlapping.
 */
#include "account/apple_account_view.h"
#include "app/device_discovery_job.h"
#include "app/main_window.h"
#include "device/usbmux_query.h"
#include "update/update_session.h"
#include "update/update_view.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>

namespace kestrun::ui {

// Refuses silently while another device, trust or install job runs; finishDevicePoll checks
// m_deviceRefreshRunning afterwards to see whether a refresh actually started.
void MainWindow::refreshDevice(bool automatic)
{
    if (m_closing || m_installRunning || m_installCheckOrPreparationRunning || m_deviceRefreshRunning
        || m_trustRepairRunning)
        return;
    // Without go-ios nothing can run; the trust and Apple TV state are cleared first because
    // showDevice reads both.
    if (m_goIosPath.empty()) {
        m_trustDeviceId.clear();
        m_appleTvFlag = false;
        showDevice(DeviceInfo(), QStringLiteral("Не найден go-ios."));
        return;
    }

    m_deviceRefreshRunning = true;
    // A poll-driven refresh stamps the time the retry gap is measured from; a manual one closes
    // the retry window.
    if (automatic)
        m_lastAutomaticRefreshMs = m_deviceClock();
    else
        m_autoRetryWindowStartMs = 0;
    // Makes any app-list read still in flight stale, since applyDeviceAppLists drops lists whose
    // generation no longer matches.
    m_installedAppsGeneration->fetch_add(1);
    const std::uint64_t generation = ++m_refreshGeneration;
    updateInstallAvailability();
    setStatus(targetIsAppleTv() || m_appleTvFlag ? QStringLiteral("Опрашиваю Apple TV…")
                                                 : QStringLiteral("Опрашиваю iPhone…"));
    updatePrimaryControls();

    DeviceDiscoverySnapshot snapshot;
    snapshot.goIosPath = m_goIosPath;
    snapshot.ideviceIdPath = m_ideviceIdPath;
    snapshot.hiddenDevices = m_hiddenDevices;
    snapshot.generation = generation;
    snapshot.deviceInfoTimeoutMs = m_deviceInfoTimeoutMs;
    snapshot.probeInfoTimeoutMs = m_probeInfoTimeoutMs;
    snapshot.listRetryDelayMs = m_listRetryDelayMs;
    // Discovery works only on the copies in the snapshot; the failure callback gets the same
    // generation, so failDeviceRefresh can tell whether it is still current.
    inBackground(
        [guard = windowGuard(), snapshot = std::move(snapshot)] {
            DeviceDiscoveryOutcome outcome = runDeviceDiscovery(snapshot);
            postToWindow(guard, &MainWindow::m_refreshGeneration, snapshot.generation,
                [outcome = std::move(outcome)](MainWindow& window) { window.applyDeviceOutcome(outcome); });
        },
        [this, generation] { failDeviceRefresh(generation); });
}

void MainWindow::applyDeviceOutcome(const DeviceDiscoveryOutcome& outcome)
{
    m_deviceRefreshRunning = false;
    // The baseline is replaced only when discovery reported a USB set; otherwise polling keeps
    // comparing against the last known one.
    rememberDeviceCandidates(outcome.listedIds, outcome.keptIds);
    if (outcome.usbSet)
        m_usbBaseline = outcome.usbSet;
    m_autoRetryWanted = outcome.retryWanted;
    if (m_installRunning) {
        // The card belongs to the install now; only the controls follow the flag.
        updatePrimaryControls();
        return;
    }

    m_trustDeviceId = QString::fromStdString(outcome.trustId);
    m_appleTvFlag = outcome.appleTvTarget;
    const QString message = QString::fromStdString(outcome.message);
    showDevice(outcome.device, message);
    // Added only when a device was found cleanly and an Apple TV is also nearby; it replaces the
    // hint that showDevice just set.
    if (message.isEmpty() && outcome.appleTvNearby && !outcome.device.isAppleTV())
        setDeviceHint(QStringLiteral("Рядом Apple TV. Чтобы ставить на неё, отключите iPhone"),
            QStringLiteral("Сейчас ставим на iPhone. Чтобы ставить на приставку, отключите iPhone и нажмите "
                           "«Обновить»."));
    if (m_deviceDiagnostic) {
        m_deviceDiagnostic->setText(QString::fromStdString(outcome.diagnostic));
        m_deviceDiagnostic->setVisible(!message.isEmpty() && !outcome.diagnostic.empty());
    }
    updatePrimaryControls();
    if (message.isEmpty())
        refreshInstalledApps();
}

// A failure from an older refresh is ignored, so it cannot clear the flag or the card of a newer
// one.
void MainWindow::failDeviceRefresh(std::uint64_t generation)
{
    if (generation != m_refreshGeneration)
        return;
    m_deviceRefreshRunning = false;
    m_trustDeviceId.clear();
    m_appleTvFlag = false;
    updatePrimaryControls();
    showDevice(DeviceInfo(), QStringLiteral("Не удалось завершить фоновый опрос iPhone."));
}

// Example: hidden {A, B} with listed {B, C} leaves {B}, so a device that dropped out of the list
// is no longer hidden when it comes back.
void MainWindow::rememberDeviceCandidates(const std::vector<std::string>& listed, const std::vector<std::string>& kept)
{
    const std::set<std::string> stillListed(listed.begin(), listed.end());
    std::set<std::string> hidden;
    for (const std::string& udid : m_hiddenDevices)
        if (stillListed.count(udid) != 0)
            hidden.insert(udid);
    m_hiddenDevices = std::move(hidden);
    m_deviceCandidates = kept;
    if (m_restoreDevicesButton)
        m_restoreDevicesButton->setVisible(!m_hiddenDevices.empty());
}

// Polls only while the dashboard is visible and no other device, install, update or account work
// runs, so a poll does not start a refresh during one.
void MainWindow::pollDevicePresence()
{
    if (!isVisible() || m_closing || m_pollInFlight || m_deviceRefreshRunning || m_trustRepairRunning
        || m_installRunning || m_installCheckOrPreparationRunning || m_cloudQueueActive || m_preparationSession
        || m_updateApplying)
        return;
    if (m_updateView && (m_updateView->session().isBusy() || m_updateView->isApplying()))
        return;
    if (m_appleAccountView && m_appleAccountView->isBusy())
        return;
    if (!m_pages || m_pages->currentWidget() != m_dashboard || m_goIosPath.empty())
        return;

    if (m_presencePollTimer && m_presencePollTimer->interval() != m_pollIntervalMs)
        m_presencePollTimer->setInterval(m_pollIntervalMs);
    m_pollInFlight = true;
    inBackground(
        [guard = windowGuard(), budgetMs = m_pollQueryBudgetMs] {
            std::optional<ConnectionTypeMap> types = queryUsbmuxConnectionTypes(budgetMs);
            postToWindow(guard, [types = std::move(types)](MainWindow& window) { window.finishDevicePoll(types); });
        },
        [this] { m_pollInFlight = false; });
}

void MainWindow::finishDevicePoll(const std::optional<ConnectionTypeMap>& types)
{
    m_pollInFlight = false;
    // A failed query changes nothing, and work that started while the query ran takes precedence
    // over its result.
    if (!types || m_deviceRefreshRunning || m_trustRepairRunning || m_installRunning
        || m_installCheckOrPreparationRunning || !m_pages || m_pages->currentWidget() != m_dashboard)
        return;

    // A hidden device that usbmuxd no longer knows at all has been unplugged.
    std::set<std::string> hidden;
    for (const std::string& udid : m_hiddenDevices)
        if (types->count(udid) != 0)
            hidden.insert(udid);
    if (hidden.size() < m_hiddenDevices.size()) {
        m_hiddenDevices = std::move(hidden);
        if (m_restoreDevicesButton)
            m_restoreDevicesButton->setVisible(!m_hiddenDevices.empty());
    }

    std::set<std::string> cabled;
    for (const auto& [udid, type] : *types)
        if (isUsbConnectionType(type))
            cabled.insert(udid);

    // With no baseline yet, any cabled device counts as a change. Example: baseline {A} and cabled
    // {A, B} is a change; connections that are not USB never enter the set.
    const bool changed = m_usbBaseline ? *m_usbBaseline != cabled : !cabled.empty();
    if (changed) {
        m_autoRetryWindowStartMs = 0;
        m_autoRetriesInWindow = 0;
        refreshDevice(true);
        // A refused refresh keeps the old baseline: the next poll tries again.
        if (m_deviceRefreshRunning)
            m_usbBaseline = std::move(cabled);
        return;
    }

    // Same cable set: retry a refresh that asked for it, now and then, for a while.
    if (cabled.empty() || m_deviceConnected || !m_autoRetryWanted) {
        m_autoRetryWindowStartMs = 0;
        m_autoRetriesInWindow = 0;
        return;
    }
    const qint64 now = m_deviceClock();
    if (m_autoRetryWindowStartMs == 0) {
        m_autoRetryWindowStartMs = now;
        m_autoRetriesInWindow = 0;
    }
    // Past the window, retries wait for a cable change; the start stays set, so no new window
    // opens until a reset.
    if (now - m_autoRetryWindowStartMs > m_pollRetryWindowMs)
        return;
    // A refresh takes a second or two and the poll comes every 3 s: a fixed
    // gap would start one at every other poll for the whole window.
    const qint64 gap = std::min<qint64>(qint64(m_pollMinimumGapMs) << std::min(m_autoRetriesInWindow, 16),
        std::max(m_pollLongestGapMs, m_pollMinimumGapMs));
    // The gap doubles with each retry and is capped at the larger of the two settings; the shift
    // stops at 16 to stay in range. With a 5 s minimum and a 40 s longest gap, the waits are 5,
    // 10, 20, 40, 40 s since the last automatic refresh.
    if (now - m_lastAutomaticRefreshMs < gap)
        return;
    refreshDevice(true);
    if (m_deviceRefreshRunning)
        ++m_autoRetriesInWindow;
}

// For an iPad «на iPhone…» becomes «на iPad…»; for any other device the text comes back unchanged.
QString MainWindow::withDevice(const QString& text) const
{
    if (!m_deviceInfo.isIPad())
        return text;
    QString replaced = text;
    return replaced.replace(QStringLiteral("iPhone"), QStringLiteral("iPad"), Qt::CaseSensitive);
}

bool MainWindow::targetIsAppleTv() const
{
    return !m_selectedDeviceId.empty() && m_deviceInfo.isAppleTV();
}

// Only the selected device decides: a record left from an earlier one does not.
DevicePlatform MainWindow::targetPlatform() const
{
    return targetIsAppleTv() ? DevicePlatform::AppleTv : DevicePlatform::IPhoneOrIPad;
}

QString MainWindow::appleTvTitle() const
{
    return QStringLiteral("Apple TV");
}

QString MainWindow::deviceWord() const
{
    return m_deviceInfo.isIPad() ? QStringLiteral("iPad") : QStringLiteral("iPhone");
}

} // namespace kestrun::ui
