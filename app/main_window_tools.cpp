#include "app/main_window.h"

#include "account/apple_account_view.h"
#include "platform/tool_locator.h"
#include "ui/setup_view.h"

#include <QDir>
#include <QStandardPaths>

namespace kestrun::ui {
namespace {

// The per-user Tools folder under the local application data.
QString personalToolsFolder()
{
    const QString local = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return local.isEmpty() ? QString() : QDir::toNativeSeparators(QDir(local).filePath(QStringLiteral("Tools")));
}

} // namespace

bool MainWindow::requiredToolsFound() const
{
    return !m_ipatoolPath.empty() && !m_goIosPath.empty() && !m_inspectorPath.empty();
}

// This build searches the program's Tools folder, the program folder and
// PATH; the personal Tools folder and the automatic repair come with the
// tools setup screen.
void MainWindow::findTools()
{
    if (m_appleAccountView->isBusy() || m_installRunning || m_installCheckOrPreparationRunning)
        return;

    const std::string previousIpatool = m_ipatoolPath;
    m_ipatoolPath = locateTool("ipatool");
    m_inspectorPath = locateTool("kestrun-ipa-inspect");
    m_ideviceInstallerPath = locateTool("ideviceinstaller");
    m_ideviceToolsPath = locateTool("idevice-tools");
    m_ideviceIdPath = locateTool("idevice_id");
    m_goIosPath = locateTool("ios");
    if (m_goIosPath.empty())
        m_goIosPath = locateTool("go-ios");

    if (m_ipatoolPath != previousIpatool) {
        m_signedIn = false;
        m_account.clear();
    }
    m_appleAccountView->setIpatoolPath(QString::fromStdString(m_ipatoolPath));
    m_appleAccountView->setKeychainPassphrase(QString::fromStdString(m_keychainPassphrase));

    m_setupView->setAntivirusSuspected(m_antivirusSuspected);
    m_setupView->showTools(personalToolsFolder(), QString::fromStdString(m_ipatoolPath),
                           QString::fromStdString(m_goIosPath), QString::fromStdString(m_inspectorPath),
                           QString::fromStdString(m_ideviceInstallerPath));
    updatePreparation();
    updateInstallAvailability();
}

void MainWindow::recheckTools()
{
    findTools();
}

void MainWindow::finishSetup()
{
    if (m_installRunning || m_installCheckOrPreparationRunning || m_appleAccountView->isBusy())
        return;
    findTools();
    if (requiredToolsFound()) {
        openAppleAccountView();
        m_appleAccountOpenedByUser = false;
        return;
    }
    m_setupView->showFailure(QStringLiteral("Обе утилиты ещё не найдены. Проверьте имена файлов и папку Tools."));
}

void MainWindow::repairTools(bool automatic)
{
    if (automatic)
        return;
    m_setupView->showToolsRepair(
        QStringLiteral("Скачивание утилит появится в следующей сборке «Кеструна». Пока положите их в папку Tools "
                       "и нажмите «Проверить снова»."),
        false);
}

void MainWindow::runToolsRowAction()
{
    if (m_installRunning || m_installCheckOrPreparationRunning) {
        repairTools(false);
        return;
    }
    if (m_appleAccountView->isBusy())
        return;
    findTools();
    showPage(m_setupView);
    repairTools(false);
}

void MainWindow::openToolsFolder()
{
    m_setupView->showFailure(QStringLiteral("Открытие папки Tools появится в следующей сборке «Кеструна»."));
}

void MainWindow::openWindowsSecurity()
{
    m_setupView->showFailure(QStringLiteral("Открытие «Безопасности Windows» появится в следующей сборке «Кеструна»."));
}

void MainWindow::openAppleDevicesPage()
{
    m_setupView->showFailure(QStringLiteral("Открытие Apple Devices появится в следующей сборке «Кеструна»."));
}

} // namespace kestrun::ui
