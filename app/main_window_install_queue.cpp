#include "app/main_window.h"
#include "install/install_view.h"

namespace kestrun::ui {

// The end of the queue item that the install road was running.
void MainWindow::cloudQueueItemFinished(bool ok, const QString& message)
{
    if (!m_cloudQueueActive || !m_cloudQueueItemRunning)
        return;
    m_cloudQueueItemRunning = false;
    CloudQueueItem* item = m_cloudQueueIndex < m_cloudQueue.size() ? &m_cloudQueue[m_cloudQueueIndex] : nullptr;
    if (ok) {
        ++m_cloudQueueInstalled;
        if (item)
            item->state = InstallQueueEntry::Installed;
    } else {
        ++m_cloudQueueFailed;
        if (!message.isEmpty())
            setStatus(message);
        if (item) {
            item->state = InstallQueueEntry::Failed;
            item->message = message;
        }
    }
    ++m_cloudQueueIndex;
    updateInstallAllBar();
    refreshInstallQueueView(false);
}

void MainWindow::refreshInstallQueueView(bool finished)
{
    if (!m_installView)
        return;
    const QString device = m_deviceInfo.isIPad() ? QStringLiteral("iPad") : QStringLiteral("iPhone");
    std::vector<InstallQueueEntry> entries;
    entries.reserve(m_cloudQueue.size());
    for (const CloudQueueItem& item : m_cloudQueue) {
        InstallQueueEntry entry;
        entry.name = QString::fromStdString(item.name);
        entry.state = item.state;
        entry.message = item.message;
        if (!item.foreignAppleId.isEmpty())
            entry.warning = QStringLiteral("Скачано под %1: на %2 нужен вход под ним, иначе приложение вылетит при "
                                           "запуске")
                                .arg(item.foreignAppleId, device);
        entries.push_back(entry);
    }
    m_installView->showQueue(entries, m_cloudQueueStopAfterCurrent, finished);
}

} // namespace kestrun::ui
