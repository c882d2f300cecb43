#include "app/main_window.h"

#include "platform/settings_store.h"
#include "prepare/downloaded_copies_card.h"

namespace kestrun::ui {

// A settings file that cannot be read counts as the default: keep copies.
bool MainWindow::storedKeepDownloadedCopies()
{
    return loadSettingsStore().settings.keepDownloadedCopies;
}

// Emptying the IPA cache when copies are no longer kept comes with the
// cache itself; until then no copy is ever kept.
void MainWindow::onCacheModeChanged(bool keepCopies)
{
    Settings settings = loadSettingsStore().settings;
    settings.keepDownloadedCopies = keepCopies;
    std::string error;
    if (saveSettingsStore(settings, &error))
        return;
    setStatus(error.empty() ? QStringLiteral("Не удалось сохранить выбор хранения копий.")
                            : QString::fromStdString(error));
    if (m_downloadedCopiesCard)
        m_downloadedCopiesCard->setKeepDownloadedCopies(!keepCopies);
}

} // namespace kestrun::ui
