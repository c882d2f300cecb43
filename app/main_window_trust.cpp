/*
 * Runs the device trust pairing and forced detach actions of the main window. repairDeviceTrust
 * hands go-ios, the device id, a fresh cancel token and the window's timing hooks to
 * runTrustPairing on a background thread. The result comes back on the window through
 * finishTrustRepair, or through failTrustRepair when the job cannot start, and both clear
 * m_trustRepairRunning. forceDetachDevice ends stuck tools and hides the current and candidate
 * devices. It makes pending refresh and app-list results stale by bumping their generations, then
 * schedules a refresh. restoreDetachedDevices unhides the devices.
 */
#include "app/device_card.h"
#include "app/main_window.h"
#include "app/trust_pairing.h"
#include "platform/system_paths.h"
#include "ui/help_mark.h"
#include "ui/split_short_and_help.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <string>

namespace kestrun::ui {
namespace {

// The tools that can hold a device, in the order they are ended.
const char* const kStuckTools[]
    = { "ios", "ipatool", "kestrun-ipa-inspect", "ideviceinstaller", "idevice_id", "ideviceinfo" };

// Milliseconds handed to m_stuckToolEnder with each entry of kStuckTools.
constexpr int kStuckToolEndMs = 4000;

} // namespace

void MainWindow::repairDeviceTrust()
{
    // Nothing is shown when refused: a second run, an install, an install check or a device
    // refresh blocks it, as does having no device awaiting trust or no go-ios.
    if (m_trustRepairRunning || m_trustDeviceId.isEmpty() || m_goIosPath.empty() || m_installRunning
        || m_installCheckOrPreparationRunning || m_deviceRefreshRunning)
        return;

    m_trustRepairRunning = true;
    // A loop still running keeps its own token; the window only forgets it.
    m_trustCancel = std::make_shared<std::atomic<bool>>(false);
    if (m_trustButton)
        m_trustButton->setEnabled(false);
    // Read once, so the hint, the request and the final message agree even if forceDetachDevice
    // clears m_appleTvFlag before the result arrives.
    const bool appleTv = m_appleTvFlag;
    if (appleTv) {
        setDeviceHint(QStringLiteral("Подтвердите сопряжение пультом. Жду до двух минут"),
            QStringLiteral("Прошу Apple TV о сопряжении. Если на экране телевизора появится запрос, "
                           "подтвердите его пультом."));
        setStatus(QStringLiteral("Сопрягаю Apple TV с компьютером…"));
    } else {
        setDeviceHint(QStringLiteral("Нажмите на iPhone «Доверять» и введите код-пароль"),
            QStringLiteral("Разблокируйте iPhone. Когда на нём появится «Доверять этому компьютеру?», "
                           "нажмите «Доверять» и введите код-пароль. Жду до двух минут."));
        setStatus(QStringLiteral("Прошу iPhone довериться компьютеру…"));
    }
    updatePrimaryControls();

    TrustPairingRequest request;
    request.goIosPath = m_goIosPath;
    request.udid = m_trustDeviceId.toStdString();
    request.appleTv = appleTv;
    request.cancel = m_trustCancel;
    request.deadline = m_trustDeadline;
    request.pause = m_trustPause;
    request.clock = m_trustClock;
    // The worker reaches the window only through the guard and owns a moved copy of the request.
    // The second callable runs when the background job cannot be started.
    inBackground(
        [guard = windowGuard(), request = std::move(request)] {
            const TrustPairingResult result = runTrustPairing(request);
            postToWindow(guard, [result, appleTv = request.appleTv](MainWindow& window) {
                window.finishTrustRepair(result.paired, result.message, appleTv);
            });
        },
        [this] { failTrustRepair(); });
}

void MainWindow::finishTrustRepair(bool paired, const QString& message, bool appleTv)
{
    m_trustRepairRunning = false;
    if (m_trustButton)
        m_trustButton->setEnabled(true);
    updatePrimaryControls();
    if (paired) {
        // Clearing the id makes runConnectStepAction refresh the device rather than ask for trust
        // again.
        m_trustDeviceId.clear();
        if (m_trustButton)
            m_trustButton->hide();
        setStatus(appleTv ? QStringLiteral("Apple TV сопряжена с компьютером.")
                          : QStringLiteral("iPhone снова доверяет компьютеру."));
        refreshDevice(false);
        return;
    }
    // The button stays for another try; the hint says why this one failed.
    setStatus(QString());
    if (!message.isEmpty() && m_deviceHint) {
        // The failure message is split into a short headline and its help text for the hint.
        const auto [headline, help] = splitShortAndHelp(message);
        setDeviceHint(headline, help);
    }
}

void MainWindow::failTrustRepair()
{
    m_trustRepairRunning = false;
    if (m_trustButton)
        m_trustButton->setEnabled(true);
    const QString text = QStringLiteral("Не удалось запустить запрос доверия.");
    // The status line is not reset here, so it still shows the request text set when the run
    // began.
    if (m_deviceHint)
        m_deviceHint->setText(text);
    if (m_deviceHintHelp) {
        m_deviceHintHelp->setSubject(text);
        m_deviceHintHelp->setHelpText(QString());
    }
    updatePrimaryControls();
}

void MainWindow::runConnectStepAction()
{
    // Refreshes when the device is already connected or none awaits trust; otherwise it asks for
    // trust.
    if (m_deviceConnected || m_trustDeviceId.isEmpty())
        refreshDevice(false);
    else
        repairDeviceTrust();
}

void MainWindow::forceDetachDevice()
{
    if (m_installRunning || m_installCheckOrPreparationRunning) {
        setStatus(targetIsAppleTv()
                ? QStringLiteral("Идёт установка: отключить Apple TV можно после её окончания.")
                : withDevice(QStringLiteral("Идёт установка: отключить iPhone можно после её окончания.")));
        return;
    }
    // Results still on their way describe the device being let go: drop them.
    if (m_deviceRefreshRunning) {
        // A higher generation marks the running refresh's results as stale. Clearing the flag lets
        // the delayed refresh below start.
        ++m_refreshGeneration;
        m_deviceRefreshRunning = false;
    }
    // Atomic because app-list fetches compare this counter off the window thread; bumping it drops
    // their results.
    m_installedAppsGeneration->fetch_add(1);

    int stopped = 0;
    // Each tool name gets the platform's executable suffix, and only tools the ender reports as
    // ended are counted.
    for (const char* tool : kStuckTools)
        if (m_stuckToolEnder(std::string(tool) + std::string(kExecutableSuffix), kStuckToolEndMs))
            ++stopped;

    // Both the candidates and the selected device (normalized) join the hidden set, so the next
    // refresh skips them. The restore button shows only while something is hidden.
    m_hiddenDevices.insert(m_deviceCandidates.begin(), m_deviceCandidates.end());
    if (!m_selectedDeviceId.empty())
        m_hiddenDevices.insert(normalizedUdid(m_selectedDeviceId));
    m_deviceCandidates.clear();
    if (m_restoreDevicesButton)
        m_restoreDevicesButton->setVisible(!m_hiddenDevices.empty());

    m_selectedDeviceId.clear();
    m_deviceInfo = DeviceInfo();
    m_trustDeviceId.clear();
    m_appleTvFlag = false;
    if (m_trustButton)
        m_trustButton->hide();

    setDeviceConnected(false);
    if (m_deviceTitle)
        m_deviceTitle->setText(QStringLiteral("Отключён принудительно"));
    if (m_deviceDiagnostic)
        m_deviceDiagnostic->hide();
    if (!m_hiddenDevices.empty()) {
        const auto [headline, help] = splitShortAndHelp(
            QStringLiteral("Устройства скрыты. Подключите iPhone кабелем или верните их. «Отключить принудительно» "
                           "снимает зависшие утилиты и скрывает устройства, которые видны без кабеля. iPhone на "
                           "кабеле появится сам, остальные вернёт кнопка «Вернуть устройство»."),
            deviceHeadlines());
        setDeviceHint(headline, help);
    } else {
        setDeviceHint(QStringLiteral("Подключите iPhone кабелем и разблокируйте его"),
            QStringLiteral("Затем нажмите «Обновить»."));
    }

    // The lists belong to the device just let go.
    clearDeviceApps();
    applyCatalogForDevice();
    applyCatalogFilter();

    setStatus(stopped > 0 ? QStringLiteral("Снял зависшие утилиты, державшие iPhone: %1").arg(stopped)
                          : QStringLiteral("Зависших утилит не было, iPhone отключён"));
    updateInstallAvailability();
    // The device list is looked at again after m_detachRefreshDelayMs, with the hidden set already
    // in place.
    QTimer::singleShot(m_detachRefreshDelayMs, this, [this] { refreshDevice(false); });
}

void MainWindow::restoreDetachedDevices()
{
    // Emptying the hidden set lets the next refresh show every device it finds.
    m_hiddenDevices.clear();
    if (m_restoreDevicesButton)
        m_restoreDevicesButton->hide();
    setStatus(QStringLiteral("Показываю устройства, скрытые вручную"));
    refreshDevice(false);
}

} // namespace kestrun::ui
