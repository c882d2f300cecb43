#include "app/main_window.h"

#include "platform/settings_store.h"
#include "prepare/downloaded_copies_card.h"
#include "prepare/ipa_cache.h"

#include <system_error>
#include <thread>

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
        if (!keepCopies)
            removeKeptCopies();
        return;
    }
    setStatus(error.empty() ? QStringLiteral("Не удалось сохранить выбор хранения копий.")
                            : QString::fromStdString(error));
    if (m_downloadedCopiesCard)
        m_downloadedCopiesCard->setKeepDownloadedCopies(!keepCopies);
}

// A copy still being stored holds the cache until it is written, which for
// a large app takes seconds: the removal waits for it away from the window
// and then takes that copy too.
void MainWindow::removeKeptCopies()
{
    try {
        std::thread([] { trimCache(0); }).detach();
    } catch (const std::system_error&) {
        trimCache(0);
    }
}

} // namespace kestrun::ui
