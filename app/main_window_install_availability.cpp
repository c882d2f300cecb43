/*
 * Keeps the install controls in step with the window's state. updateInstallAvailability works out
 * whether tools, catalogue, device and sign-in are ready. It enables the main install button only
 * when the selected row also resolves to itself, then gives the same readiness and the blocking
 * reason to the install-by-ID dialog. installBlockingReason picks one message by a fixed priority.
 * appleAccountReminder and foreignAppleId build account warnings from the signed-in Apple ID.
 */
#include "account/apple_account_view.h"
#include "app/main_window.h"
#include "prepare/store_id_lookup.h"

#include <QPushButton>
#include <QTableWidget>

namespace kestrun::ui {

// The one place that decides whether an install may start, and the one
// reason shown when it may not.
void MainWindow::updateInstallAvailability()
{
    // Returns before the main widgets exist, so calls made during construction do nothing.
    if (!m_installSelectedButton || !m_catalogTable)
        return;
    updateInstallAllBar();

    // The Apple TV catalogue counts as ready at once; the downloaded one only after it has loaded
    // and is not loading again.
    const bool catalogueReady = m_appleTvCatalog || (m_catalogLoaded && !m_catalogLoading);
    const bool toolsReady = requiredToolsFound();
    // Shared by the main button and the dialog. It says nothing about which row is selected.
    const bool canStart = toolsReady && !m_selectedDeviceId.empty() && !m_deviceRefreshRunning && !m_installRunning
        && !m_installCheckOrPreparationRunning && m_signedIn && !(m_appleAccountView && m_appleAccountView->isBusy());
    const int row = m_catalogTable->currentRow();
    const bool rowShown = row >= 0 && row < int(m_shownCatalog.size());
    bool rowResolved = false;
    if (rowShown) {
        // The row's Store ID must resolve to this same row. The strict check applies only once the
        // catalogue is ready.
        const StoreIdResolution resolution = resolveStoreId(std::to_string(m_shownCatalog[std::size_t(row)].storeId),
            m_shownCatalog, catalogueReady, !m_inspectorPath.empty());
        rowResolved = resolution.status == 0 && resolution.rowIndex == row;
    }
    m_installSelectedButton->setEnabled(rowResolved && catalogueReady && canStart);

    const QString reason = installBlockingReason(toolsReady);
    // The dialog gets readiness without the row condition, because it installs whatever ID is
    // typed into it.
    refreshInstallByIdDialog(toolsReady, catalogueReady, catalogueReady && canStart, reason);

    QString tip = reason;
    // Row-specific tooltips are used only when no general reason applies.
    if (tip.isEmpty() && rowShown && !rowResolved) {
        // With a bundle ID the row failed for being ambiguous or malformed; without one the
        // message names the target device.
        if (!m_shownCatalog[std::size_t(row)].bundleId.empty())
            tip = QStringLiteral("Запись каталога неоднозначна или содержит некорректные идентификаторы.");
        else if (targetIsAppleTv())
            tip = QStringLiteral("В каталоге нет Bundle ID. Пока нельзя проверить, что на Apple TV установлено именно "
                                 "это приложение.");
        else
            tip = withDevice(
                QStringLiteral("В каталоге нет Bundle ID. Пока нельзя проверить, что на iPhone установлено "
                               "именно это приложение."));
    }
    m_installSelectedButton->setToolTip(tip);
}

// The order decides: the first that applies is the one the user needs to
// hear. A running install or device refresh disables without a word.
QString MainWindow::installBlockingReason(bool toolsReady) const
{
    // In-flight checks and account work come first, then sign-in, catalogue and tools. The device
    // messages come last.
    if (m_installCheckOrPreparationRunning)
        return QStringLiteral("Установка ещё проверяется или ждёт подтверждения.");
    if (m_appleAccountView && m_appleAccountView->isBusy())
        return QStringLiteral("Дождитесь завершения операции Apple Account.");
    if (!m_signedIn)
        return QStringLiteral("Сначала войдите в Apple Account: кнопка находится вверху окна.");
    if (!m_appleTvCatalog && m_catalogLoading)
        return QStringLiteral("Дождитесь загрузки каталога.");
    if (!m_appleTvCatalog && !m_catalogLoaded)
        return QStringLiteral("Каталог не загружен. Нажмите «Обновить».");
    if (!toolsReady)
        return QStringLiteral("Сначала настройте ipatool и go-ios.");
    // Once a device is selected and everything above is fine there is no reason, even if the row
    // itself is not resolved.
    if (!m_selectedDeviceId.empty())
        return QString();
    // A pending trust ID on an Apple TV means it needs pairing; without one the Apple TV is not
    // ready yet.
    if (m_appleTvFlag && !m_trustDeviceId.isEmpty())
        return QStringLiteral("Сначала сопрягите Apple TV с компьютером: кнопка «Сопрячь с компьютером» в карточке "
                              "устройства.");
    if (m_appleTvFlag)
        return QStringLiteral("Apple TV ещё не готова к установке: переподключите кабель USB-C и нажмите «Обновить».");
    if (!m_trustDeviceId.isEmpty())
        return withDevice(QStringLiteral("Сначала подтвердите на iPhone доверие к этому компьютеру."));
    return QStringLiteral("Сначала подключите iPhone кабелем.");
}

QString MainWindow::appleAccountReminder(DevicePlatform platform) const
{
    // No account name, no reminder.
    if (m_account.isEmpty())
        return QString();
    if (platform == DevicePlatform::AppleTv)
        return QStringLiteral("Важно: на этой Apple TV в App Store должен быть вход под тем же Apple ID, что и в "
                              "«Кеструне»: %1 (Настройки, Пользователи и учётные записи). Под другим аккаунтом "
                              "приложение не откроется.")
            .arg(m_account);
    return QStringLiteral("Важно: на этом iPhone в App Store должен быть вход под тем же Apple ID, что и в «Кеструне»: "
                          "%1. Под другим аккаунтом приложение не откроется.")
        .arg(m_account);
}

QString MainWindow::foreignAppleId(const QString& ipaAppleId, const QString& signedInAppleId)
{
    // Returns the IPA's Apple ID only when both IDs are known and differ ignoring case. "A@x"
    // against "a@x" gives an empty result.
    if (ipaAppleId.isEmpty() || signedInAppleId.isEmpty()
        || ipaAppleId.compare(signedInAppleId, Qt::CaseInsensitive) == 0)
        return QString();
    return ipaAppleId;
}

} // namespace kestrun::ui
