#include "app/main_window.h"

#include "platform/settings_store.h"
#include "prepare/downloaded_copies_card.h"
#include "prepare/ipa_cache.h"

namespace kestrun::ui {

// A settings file that cannot be read counts as the default: keep copies.
bool MainWindow::storedKeepDownloadedCopies()
{
    return loadSettingsStore().settings.keepDownloadedCopies;
}

// Copies kept so far go as soon as the user stops keeping them; what the
// trim leaves behind is not worth a word.
void MainWindow::onCacheModeChanged(bool keepCopies)
{
    Settings settings = loadSettingsStore().settings;
    settings.keepDownloadedCopies = keepCopies;
    std::string error;
    if (saveSettingsStore(settings, &error)) {
        // A copy still being stored holds the cache until it is written, which
        // for a large app takes seconds: the removal waits for it off the
        // window's thread and then takes that copy too.
        if (!keepCopies) {
            const auto removeAll = [] { trimCache(0); };
            inBackground(removeAll, removeAll);
        }
        return;
    }
    setStatus(error.empty() ? QStringLiteral("Не удалось сохранить выбор хранения копий.")
                            : QString::fromStdString(error));
    if (m_downloadedCopiesCard)
        m_downloadedCopiesCard->setKeepDownloadedCopies(!keepCopies);
}

} // namespace kestrun::ui
