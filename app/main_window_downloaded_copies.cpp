#include "app/main_window.h"

#include "app/message_box.h"

#include "platform/settings_store.h"
#include "prepare/downloaded_copies_card.h"
#include "prepare/ipa_cache.h"

#include <QMessageBox>
#include <QTimer>

namespace kestrun::ui {

// A settings file that cannot be read may hold «Не хранить»: nothing is
// kept then, and the user hears of it once per start. The status line
// would be overwritten by the first refresh at once, so a notice tells it.
bool MainWindow::storedKeepDownloadedCopies()
{
    const SettingsLoadResult loaded = loadSettingsStore();
    if (loaded.status == kSettingsFailed && !m_unreadableSettingsTold) {
        m_unreadableSettingsTold = true;
        // Never from inside the window's construction or a caller's step.
        QTimer::singleShot(0, this, [this] {
            showNotice(QMessageBox::Information, this, QStringLiteral("Настройки не прочитаны"),
                QStringLiteral("Файл настроек не читается, поэтому скачанные приложения не хранятся, пока вы снова "
                               "не выберете «Хранить» в меню «Ещё»."));
        });
    }
    return loaded.settings.keepDownloadedCopies;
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
