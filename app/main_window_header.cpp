#include "app/main_window.h"

#include "account/apple_account_view.h"
#include "platform/service_addresses.h"
#include "ui/application_style.h"
#include "ui/theme.h"

#include <QApplication>
#include <QSettings>
#include <QUrl>

namespace kestrun::ui {
namespace {

QUrl webAddress(std::string_view address)
{
    return QUrl(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::TolerantMode);
}

} // namespace

void MainWindow::toggleTheme()
{
    if (m_installRunning || m_installCheckOrPreparationRunning || m_appleAccountView->isBusy() || m_updateApplying) {
        setStatus(QStringLiteral("Сейчас идёт работа, тему сменим после неё."));
        return;
    }
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        return;

    const bool dark = !activeTheme().dark;
    QSettings preferences(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
    preferences.setValue(QStringLiteral("appearance/dark"), dark);
    preferences.sync();
    applyKestrunStyle(*application, dark);

    // Colours are fixed when a widget is built: build everything anew.
    rebuildInterface();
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
    reportNotReady(QStringLiteral("Окно поддержки"));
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
    return webAddress(kServiceWebsiteUrl).host();
}

} // namespace kestrun::ui
