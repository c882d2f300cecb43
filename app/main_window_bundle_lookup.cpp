#include "app/main_window.h"
#include "prepare/app_store_lookup.h"
#include "ui/theme.h"

#include <QLabel>

namespace kestrun::ui {

// A bare bundle identifier that no catalogue row carries: Apple's lookup
// service names its Store ID, and the install goes on as if the user had
// typed that number. The look-up outlives the dialog.
void MainWindow::lookupBundleAndInstall(const std::string& bundleId, const std::string& externalVersionId)
{
    m_bundleLookupRunning = true;
    showInstallStatus(mutedTextStyle(), QStringLiteral("Ищу %1 в App Store…").arg(QString::fromStdString(bundleId)));
    updateInstallAvailability();

    const WindowGuard guard = windowGuard();
    inBackground(
        [guard, bundleId, externalVersionId] {
            const BundleLookupOutcome outcome = lookUpBundleInAppStore(bundleId);
            postToWindow(guard, [outcome, bundleId, externalVersionId](MainWindow& window) {
                window.m_bundleLookupRunning = false;
                window.updateInstallAvailability();
                if (outcome.match) {
                    // Another install took the stage meanwhile: the answer is not wanted any more.
                    if (!window.m_installRunning && !window.m_installCheckOrPreparationRunning)
                        window.continueInstallByStoreId(std::to_string(outcome.match->storeId), externalVersionId,
                            outcome.match->bundleId, outcome.match->name);
                    return;
                }
                if (outcome.answered || outcome.failure.isEmpty())
                    window.showInstallAlert(
                        QStringLiteral("В App Store нет приложения с Bundle ID %1. Вставьте ссылку на него.")
                            .arg(QString::fromStdString(bundleId)));
                else
                    window.showInstallAlert(QStringLiteral("Не удалось спросить App Store: %1").arg(outcome.failure));
            });
        },
        [this] {
            m_bundleLookupRunning = false;
            showInstallAlert(QStringLiteral("Не удалось запустить поиск в App Store."));
            updateInstallAvailability();
        });
}

} // namespace kestrun::ui
