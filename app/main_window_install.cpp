#include "app/main_window.h"

namespace kestrun::ui {

// The install road comes with the installation subsystem. Until then no
// install can start: the install button stays hidden and the requests say so.
void MainWindow::requestInstallCancellation()
{
    reportNotReady(QStringLiteral("Отмена установки"));
}

void MainWindow::updateInstallAvailability() {}

void MainWindow::startSelectedInstall()
{
    reportNotReady(QStringLiteral("Установка выбранного приложения"));
}

void MainWindow::startResolvedInstall(int /*row*/, const QString& /*externalVersionId*/)
{
    reportNotReady(QStringLiteral("Установка приложения из каталога"));
}

void MainWindow::openInstallByIdDialog()
{
    reportNotReady(QStringLiteral("Установка по ссылке или номеру"));
}

} // namespace kestrun::ui
