/*
 * Handles the window header's actions: switching between light and dark themes, refreshing
 * everything, and the support dialog with its links. toggleTheme saves the choice, restyles the
 * application and rebuilds the interface, then refills it in the order refreshAll uses: tools,
 * device, recommended list. It refuses while an install, account or update job is busy, since the
 * rebuild would take away their screens. Addresses come from fixed service constants, which
 * webAddress turns into QUrl values.
 */
#include "app/main_window.h"

#include "account/apple_account_view.h"
#include "app/message_box.h"
#include "platform/service_addresses.h"
#include "ui/application_style.h"
#include "ui/glyph.h"
#include "ui/theme.h"
#include "update/update_session.h"
#include "update/update_view.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

namespace kestrun::ui {
namespace {

QUrl webAddress(std::string_view address)
{
    // The string_view is converted using its explicit length, since it need not end in a null;
    // tolerant mode accepts minor slips in the address.
    return QUrl(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::TolerantMode);
}

} // namespace

// The switch rebuilds every page: it would take the screens of a running
// update check or download away along with their sessions.
bool MainWindow::updateWorkRunning() const
{
    if (m_updateApplying)
        return true;
    if (m_updateView && (m_updateView->session().isBusy() || m_updateView->isApplying()))
        return true;
    return m_toolsRepairSession && m_toolsRepairSession->isBusy();
}

void MainWindow::toggleTheme()
{
    if (m_installRunning || m_installCheckOrPreparationRunning || m_appleAccountView->isBusy() || updateWorkRunning()) {
        setStatus(QStringLiteral("Сейчас идёт работа, тему сменим после неё."));
        return;
    }
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        return;

    // The new theme is the opposite of the active one; it is saved and synced before the style is
    // applied.
    const bool dark = !activeTheme().dark;
    QSettings preferences(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
    preferences.setValue(QStringLiteral("appearance/dark"), dark);
    preferences.sync();
    applyKestrunStyle(*application, dark);

    // Colours are fixed when a widget is built: build everything anew.
    rebuildInterface();
    // The rebuilt catalog starts from the view that is not for Apple TV and is then set for the
    // current device.
    m_appleTvCatalog = false;
    applyCatalogForDevice();
    findTools();
    refreshDevice(false);
    refreshRecommended();
}

void MainWindow::refreshAll()
{
    findTools();
    refreshDevice(false);
    refreshRecommended();
}

void MainWindow::showSupport()
{
    const QString host = websiteHost();
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Поддержка «Кеструна»"));
    box.setIconPixmap(glyphPixmap(Glyph::Support, QColor(activeTheme().accent), 48));
    box.setText(QStringLiteral("Не видно iPhone? Разблокируйте, подключите кабелем, нажмите «Доверять»"));
    box.setInformativeText(
        QStringLiteral("Подключайте напрямую по USB. Apple TV HD подключайте кабелем USB-C. Связь нестабильна: включите "
                       "или выключите VPN. С вопросами об установке приходите на сайт %1. Новости и тестовые сборки "
                       "выходят в группе «Кеструна» в Telegram.")
            .arg(host));
    QPushButton* website = box.addButton(QStringLiteral("Открыть %1").arg(host), QMessageBox::AcceptRole);
    QPushButton* telegram = box.addButton(QStringLiteral("Группа в Telegram"), QMessageBox::ActionRole);
    QPushButton* maker = box.addButton(QStringLiteral("Brindle Wick"), QMessageBox::ActionRole);
    QPushButton* close = box.addButton(QStringLiteral("Закрыть"), QMessageBox::RejectRole);
    box.setEscapeButton(close);

    // The pressed button is found by comparing pointers; Escape or «Закрыть» opens nothing.
    const QAbstractButton* clicked = execMessageBox(box);
    if (clicked == website)
        openExternalTarget(webAddress(kServiceWebsiteUrl));
    else if (clicked == telegram)
        openExternalTarget(webAddress(kServiceTelegramUrl));
    else if (clicked == maker)
        openExternalTarget(webAddress(kMakerWebsiteUrl));
}

void MainWindow::openWebsite()
{
    openExternalTarget(webAddress(kServiceWebsiteUrl));
}

void MainWindow::openMakerSite()
{
    openExternalTarget(webAddress(kMakerWebsiteUrl));
}

QString MainWindow::websiteHost()
{
    // Only the host part is returned, as it appears in the dialog's text and on its first button.
    return webAddress(kServiceWebsiteUrl).host();
}

} // namespace kestrun::ui
