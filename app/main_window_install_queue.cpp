/*
 * Runs the "install all" queue, which reinstalls each offloaded app of the connected iPhone or
 * iPad one after another. startInstallAllCloudApps checks the preconditions and collects the apps
 * that have both a store id and a bundle id. confirmCloudQueue asks the user and resets the
 * counters. startNextCloudQueueItem resolves one item to a catalogue row and hands it to
 * startResolvedInstall. cloudQueueItemFinished records the result and schedules the next item with
 * a zero-delay timer, and finishCloudQueue clears every queue field and shows a summary. The
 * m_cloudQueue* members are the shared state, and m_cloudQueueItemRunning keeps more than one item
 * from running at a time.
 */
#include "account/apple_account_view.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "install/install_view.h"
#include "prepare/store_id_lookup.h"
#include "ui/help_mark.h"
#include "ui/russian_count.h"

#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace kestrun::ui {
namespace {

// How long the queue waits for other work to end before it looks again.
constexpr int kBusyRetryMs = 500;
// Names the confirmation lists before it only counts the rest.
constexpr std::size_t kListedNames = 8;

QString queueTitle()
{
    // The title of every notice and dialog this queue opens.
    return QStringLiteral("Установить всё");
}

// Shown both when a start finds no queueable app and as the tool tip of the disabled button in
// updateInstallAllBar.
const QString kNoStoreIds
    = QStringLiteral("У приложений с облачком не нашлись номера в App Store, поставьте их по одному через «ПО ID».");

// Converts the UTF-8 names kept in the device records into QString for display.
QString qText(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

// Returns without a word while a queue, an install or a check is already running, because the
// button that calls this is only disabled, not hidden, in those states.
void MainWindow::startInstallAllCloudApps()
{
    if (m_cloudQueueActive || m_installRunning || m_installCheckOrPreparationRunning)
        return;
    if (m_selectedDeviceId.empty()) {
        showNotice(QMessageBox::Warning, this, queueTitle(), QStringLiteral("Подключите iPhone или iPad кабелем."));
        return;
    }
    if (m_deviceInfo.isAppleTV()) {
        showNotice(QMessageBox::Warning, this, queueTitle(),
            QStringLiteral("«Установить всё» работает с iPhone и iPad. На Apple TV приложения ставятся по одному из "
                           "каталога Apple TV."));
        return;
    }
    // The queue is not resumed after sign-in: the user has to press the button again.
    if (!m_signedIn) {
        openAppleAccountView();
        // A sign-in made for the queue leads back to the dashboard.
        m_appleAccountOpenedByUser = false;
        return;
    }

    std::vector<CloudQueueItem> items;
    // Only apps with a positive store id and a bundle id are taken; the rest are dropped silently.
    // For example, three offloaded apps where one has store id 0 give a queue of two.
    for (const DeviceAppRecord& app : m_offloadedApps) {
        if (app.storeId > 0 && !app.bundleId.empty())
            items.push_back({ app.storeId, app.bundleId, app.name, InstallQueueEntry::Waiting, {}, {} });
    }
    if (items.empty()) {
        showNotice(QMessageBox::Warning, this, queueTitle(), kNoStoreIds);
        return;
    }
    // The device id is snapshotted so that startNextCloudQueueItem can stop the run if another
    // device gets selected.
    m_cloudQueue = std::move(items);
    m_cloudQueueDeviceId = m_selectedDeviceId;
    confirmCloudQueue();
}

// Lists at most kListedNames names. For example, 11 items give 8 bullets and a line counting the 3
// others.
void MainWindow::confirmCloudQueue()
{
    QStringList lines;
    for (std::size_t i = 0; i < std::min(m_cloudQueue.size(), kListedNames); ++i)
        lines << QStringLiteral("• %1").arg(qText(m_cloudQueue[i].name));
    if (m_cloudQueue.size() > kListedNames)
        lines << QStringLiteral("…и ещё %1").arg(m_cloudQueue.size() - kListedNames);
    lines << QString();
    // The account line appears only when an account name is known.
    if (!m_account.isEmpty())
        lines << withDevice(QStringLiteral("На iPhone нужен вход под %1")).arg(m_account);
    lines << QStringLiteral("Держите iPhone на кабеле и разблокированным");

    QMessageBox box(QMessageBox::Question, queueTitle(),
        QStringLiteral("Установить все с облачком (%1)?").arg(m_cloudQueue.size()), QMessageBox::Yes | QMessageBox::No,
        this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Установить"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Отмена"));
    // Cancel is the default button, so pressing Enter does not start a run by accident.
    box.setDefaultButton(QMessageBox::No);
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    const bool confirmed = execMessageBox(box) == box.button(QMessageBox::Yes);

    // The dialog is modal, so the device may have gone or the window may be closing by the time it
    // returns. In either case the prepared queue is thrown away and the controls are re-enabled.
    if (!confirmed || m_selectedDeviceId.empty() || m_closing) {
        m_cloudQueue.clear();
        m_cloudQueueDeviceId.clear();
        setCloudQueueInfo(QString());
        updateInstallAvailability();
        return;
    }
    // The counters and texts are reset before m_cloudQueueActive is set, so
    // updateInstallAvailability and the first item see a clean run.
    setStatus(QString());
    m_cloudQueueStopAfterCurrent = false;
    m_cloudQueueIndex = 0;
    m_cloudQueueInstalled = 0;
    m_cloudQueueFailed = 0;
    m_cloudQueueSignInText.clear();
    m_cloudQueueStopReason.clear();
    m_cloudQueueActive = true;
    updateInstallAvailability();
    startNextCloudQueueItem();
}

// Called from the confirmation, from retry timers and after each item. The guards make any extra
// call harmless while an item runs or after the queue ended.
void MainWindow::startNextCloudQueueItem()
{
    if (!m_cloudQueueActive || m_closing || m_cloudQueueItemRunning)
        return;
    // A stop request or the end of the list ends the run here, between items, never during one.
    if (m_cloudQueueStopAfterCurrent || m_cloudQueueIndex >= m_cloudQueue.size()) {
        finishCloudQueue();
        return;
    }
    // Ends the run at once and leaves the reason in the status line.
    const auto stop = [this](const QString& text) {
        m_cloudQueueStopAfterCurrent = true;
        setStatus(text);
        finishCloudQueue();
    };
    const QString deviceGone = QStringLiteral("Устройство отключилось, очередь «Установить всё» остановлена.");
    if (m_selectedDeviceId.empty()) {
        stop(deviceGone);
        return;
    }
    if (!m_signedIn) {
        stop(QStringLiteral("Нет входа в Apple Account, очередь «Установить всё» остановлена."));
        return;
    }
    // Only this reason is also kept for the summary dialog; the other stops show theirs in the
    // status line alone.
    if (m_deviceInfo.isAppleTV()) {
        m_cloudQueueStopReason
            = QStringLiteral("Вместо iPhone подключена Apple TV, поэтому очередь «Установить всё» остановлена. "
                             "Приложения из неё ставятся только на тот iPhone или iPad, с которого она начата.");
        stop(m_cloudQueueStopReason);
        return;
    }
    // The offloaded apps are those of the device the queue began with.
    if (m_selectedDeviceId != m_cloudQueueDeviceId) {
        stop(deviceGone);
        return;
    }
    // While any other work runs, the same item is retried every kBusyRetryMs milliseconds with no
    // limit. Waiting does not count as a failure.
    if (m_deviceRefreshRunning || m_catalogLoading || (m_appleAccountView && m_appleAccountView->isBusy())
        || m_installRunning || m_installCheckOrPreparationRunning || m_preparationSession || m_updateApplying) {
        QTimer::singleShot(kBusyRetryMs, this, &MainWindow::startNextCloudQueueItem);
        return;
    }

    const CloudQueueItem item = m_cloudQueue[m_cloudQueueIndex];
    const QString name = qText(item.name);
    updateInstallAllBar();
    // The store id is passed as decimal text, together with whether the catalogue is loaded and
    // idle and whether an inspector path is set.
    const StoreIdResolution resolution = resolveStoreId(
        std::to_string(item.storeId), m_shownCatalog, m_catalogLoaded && !m_catalogLoading, !m_inspectorPath.empty());
    int row = -1;
    // Status 0 yields an existing catalogue row and status 8 adds an external row. Any other
    // status leaves the row at -1, which fails the item.
    if (resolution.status == 0)
        row = resolution.rowIndex;
    else if (resolution.status == 8)
        row = appendExternalApp(resolution.storeId, name, item.bundleId);
    // The flag is set before the failure branch because cloudQueueItemFinished ignores calls while
    // it is false.
    m_cloudQueueItemRunning = true;
    if (row < 0) {
        cloudQueueItemFinished(false, QStringLiteral("«%1»: номер не прошёл проверку каталога.").arg(name));
        return;
    }
    // Marked as installing before the start, so the queue view shows the item in progress.
    m_cloudQueue[m_cloudQueueIndex].state = InstallQueueEntry::Installing;
    refreshInstallQueueView(false);
    startResolvedInstall(row, std::string());
    // The road reports every item it took on; one it refused never reaches it.
    if (m_cloudQueueItemRunning && !m_installRunning && !m_installCheckOrPreparationRunning)
        cloudQueueItemFinished(false, QStringLiteral("«%1»: установка не началась.").arg(name));
}

// The end of the queue item that the install road was running.
void MainWindow::cloudQueueItemFinished(bool ok, const QString& message)
{
    // Reports that arrive when no queue item is running are ignored. This covers installs started
    // outside the queue and repeated reports for one item.
    if (!m_cloudQueueActive || !m_cloudQueueItemRunning)
        return;
    m_cloudQueueItemRunning = false;
    // The pointer is null if the index already passed the end; the counters are still updated.
    CloudQueueItem* item = m_cloudQueueIndex < m_cloudQueue.size() ? &m_cloudQueue[m_cloudQueueIndex] : nullptr;
    if (ok) {
        ++m_cloudQueueInstalled;
        if (item)
            item->state = InstallQueueEntry::Installed;
    } else {
        ++m_cloudQueueFailed;
        // An empty message leaves the current status line as it is.
        if (!message.isEmpty())
            setStatus(message);
        if (item) {
            item->state = InstallQueueEntry::Failed;
            item->message = message;
        }
    }
    // The index advances on success and on failure alike: one failed app does not stop the queue.
    ++m_cloudQueueIndex;
    updateInstallAllBar();
    refreshInstallQueueView(false);
    // The road finishes its own end handling first.
    QTimer::singleShot(0, this, &MainWindow::startNextCloudQueueItem);
}

// Does not interrupt the running install. It only sets the flag that startNextCloudQueueItem reads
// before the next item, and updateInstallAllBar disables the button that called it.
void MainWindow::stopCloudQueueAfterCurrent()
{
    if (!m_cloudQueueActive)
        return;
    m_cloudQueueStopAfterCurrent = true;
    updateInstallAllBar();
    refreshInstallQueueView(false);
    setCloudQueueInfo(QStringLiteral("Очередь остановится после текущего приложения."));
}

// Everything the summary needs is read before the queue is cleared. A run is stopped early when
// items remain: with 5 items and a stop after the third, the index is 3, which is below 5.
void MainWindow::finishCloudQueue()
{
    const std::size_t total = m_cloudQueue.size();
    const bool stoppedEarly = m_cloudQueueIndex < total;
    QStringList foreign;
    // Only installed items whose download was made under another Apple ID are listed.
    for (const CloudQueueItem& item : m_cloudQueue) {
        if (item.state == InstallQueueEntry::Installed && !item.foreignAppleId.isEmpty())
            foreign << QStringLiteral("«%1» (%2)").arg(qText(item.name), item.foreignAppleId);
    }
    // The install page gets its final view while the list still holds every item.
    refreshInstallQueueView(true);

    m_cloudQueueStopAfterCurrent = false;
    m_cloudQueueActive = false;
    m_cloudQueueItemRunning = false;
    m_cloudQueue.clear();
    m_cloudQueueIndex = 0;
    m_cloudQueueDeviceId.clear();
    // A stop note outlives no run.
    setCloudQueueInfo(QString());
    updateInstallAvailability();
    // The device is only re-read when the dashboard is the page in front.
    if (m_pages && m_pages->currentWidget() == m_dashboard)
        refreshDevice(false);

    // std::exchange reads the reason and empties it for the next run in one step.
    const QString reason = std::exchange(m_cloudQueueStopReason, QString());
    QStringList paragraphs;
    if (stoppedEarly) {
        QStringList why;
        if (!reason.isEmpty())
            why << reason;
        // Sign-in text set by a failing item adds an explanation here and opens the sign-in prompt
        // after the summary.
        if (!m_cloudQueueSignInText.isEmpty())
            why << QStringLiteral("Каждое следующее приложение было бы новым обращением к Apple с того же Apple ID. "
                                  "Разберитесь с причиной на одном приложении.");
        if (!why.isEmpty())
            paragraphs << why.join(QLatin1Char(' '));
    }
    if (!foreign.isEmpty())
        paragraphs << withDevice(QStringLiteral("Скачано под другим Apple ID: %1. На iPhone в App Store нужен вход под "
                                                "указанным Apple ID, иначе приложение вылетит при запуске."))
                          .arg(foreign.join(QStringLiteral(", ")));
    const QString summary = stoppedEarly ? QStringLiteral("Очередь остановлена: поставлено %1 из %2")
                                         : QStringLiteral("Установлено %1 из %2");
    QMessageBox box(
        QMessageBox::Information, queueTitle(), summary.arg(m_cloudQueueInstalled).arg(total), QMessageBox::Ok, this);
    box.setInformativeText(paragraphs.join(QStringLiteral("\n\n")));
    execMessageBox(box);

    // Shown only after the modal summary closes, and skipped while the window is closing.
    const QString signInText = std::exchange(m_cloudQueueSignInText, QString());
    if (!signInText.isEmpty() && !m_closing)
        showAppleSignInRequired(signInText);
}

// Returns until the dashboard has been built, because every widget it touches belongs to the
// dashboard.
void MainWindow::updateInstallAllBar()
{
    if (!m_installAllBar || !m_installAllNote || !m_stopAfterCurrentButton || !m_installAllButton)
        return;
    // The bar stays visible during a run even if the offloaded list changes, and otherwise shows
    // only for offloaded apps on a device that is not an Apple TV.
    m_installAllBar->setVisible(m_cloudQueueActive || (!m_offloadedApps.empty() && !targetIsAppleTv()));
    if (m_installAllNoteHelp)
        m_installAllNoteHelp->setHelpText(QString());
    if (m_cloudQueueActive) {
        const std::size_t total = m_cloudQueue.size();
        // The position is index + 1, capped at the total, so after the last of 5 items it reads 5
        // of 5 rather than 6.
        m_installAllNote->setText(
            QStringLiteral("Устанавливаю %1 из %2 · установлено %3 · не получилось %4%5")
                .arg(std::min(m_cloudQueueIndex + 1, total))
                .arg(total)
                .arg(m_cloudQueueInstalled)
                .arg(m_cloudQueueFailed)
                .arg(m_cloudQueueStopAfterCurrent ? QStringLiteral(" · остановлю после текущего") : QString()));
        m_installAllButton->hide();
        m_stopAfterCurrentButton->show();
        m_stopAfterCurrentButton->setEnabled(!m_cloudQueueStopAfterCurrent);
        return;
    }
    m_stopAfterCurrentButton->hide();
    m_installAllButton->setText(QStringLiteral("Установить всё"));
    m_installAllButton->show();
    // A queue of apps without App Store numbers could only be refused.
    const bool queueable = std::any_of(m_offloadedApps.begin(), m_offloadedApps.end(),
        [](const DeviceAppRecord& app) { return app.storeId > 0 && !app.bundleId.empty(); });
    // The button needs a queueable app, a device, a sign-in, no running install or check, a loaded
    // and idle catalogue, and the required tools.
    m_installAllButton->setEnabled(queueable && !m_selectedDeviceId.empty() && m_signedIn && !m_installRunning
        && !m_installCheckOrPreparationRunning && m_catalogLoaded && !m_catalogLoading && requiredToolsFound());
    // The tool tip explains only the case where offloaded apps exist but none has a store number.
    m_installAllButton->setToolTip(queueable || m_offloadedApps.empty() ? QString() : kNoStoreIds);
    m_installAllNote->setText(appCount(qint64(m_offloadedApps.size())) + QStringLiteral(" по очереди"));
}

// Calling installView() creates the install page on first use. The entries are rebuilt from the
// current queue on each call.
void MainWindow::refreshInstallQueueView(bool finished)
{
    // The device word is taken from the device connected at the moment of the refresh.
    const QString device = m_deviceInfo.isIPad() ? QStringLiteral("iPad") : QStringLiteral("iPhone");
    std::vector<InstallQueueEntry> entries;
    entries.reserve(m_cloudQueue.size());
    for (const CloudQueueItem& item : m_cloudQueue) {
        InstallQueueEntry entry;
        entry.name = qText(item.name);
        entry.state = item.state;
        entry.message = item.message;
        if (!item.foreignAppleId.isEmpty())
            entry.warning = QStringLiteral("Скачано под %1: на %2 нужен вход под ним, иначе приложение вылетит при "
                                           "запуске")
                                .arg(item.foreignAppleId, device);
        entries.push_back(entry);
    }
    installView()->showQueue(entries, m_cloudQueueStopAfterCurrent, finished);
}

// The dashboard's info line, shown only while it has text.
void MainWindow::setCloudQueueInfo(const QString& text)
{
    if (!m_infoLabel)
        return;
    m_infoLabel->setText(text);
    m_infoLabel->setVisible(!text.isEmpty());
}

} // namespace kestrun::ui
