#include "app/main_window.h"

#include "app/message_box.h"
#include "app/program_file.h"
#include "platform/files.h"
#include "ui/setup_view.h"
#include "update/update_session.h"
#include "update/update_view.h"
#include "update/updater.h"

#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace kestrun::ui {
namespace {

constexpr qint64 kProgramBuild = 86;

} // namespace

void MainWindow::openUpdateView()
{
    if (m_installRunning || m_installCheckOrPreparationRunning)
        return;
    showPage(m_updateView);
}

void MainWindow::announceUpdated(qint64 previousBuild)
{
    if (previousBuild <= 0 || previousBuild == kProgramBuild)
        return;
    m_updatePillText = QStringLiteral("✓ Обновлено до сборки %1").arg(kProgramBuild);
    if (m_updatePill) {
        m_updatePill->setText(m_updatePillText);
        m_updatePill->show();
    }
    setStatus(QStringLiteral("«Кеструн» обновлено: сборка %1 → %2.").arg(previousBuild).arg(kProgramBuild));
}

void MainWindow::openUpdateOnStart()
{
    QTimer::singleShot(100, Qt::PreciseTimer, this, [this] {
        if (m_installRunning)
            return;
        showPage(m_updateView);
        m_updateView->checkNow();
    });
}

void MainWindow::startUpdateCheckOnTimer()
{
    if (m_installRunning || m_updateView->session().isBusy() || m_updateView->isApplying())
        return;
    m_updateView->checkNow();
}

// Every start clears what earlier updates and tools repairs left: staging
// and retired folders beside the program, and the downloaded archives.
void MainWindow::removeUpdateLeftoversOnTimer()
{
    if (m_updateApplying || (m_updateView && (m_updateView->session().isBusy() || m_updateView->isApplying())))
        return;
    inBackground(
        [programDirectory = programFolder().toStdString(), downloads = updateDirectory()] {
            removeUpdateLeftovers(programDirectory);
            removeDirectoryTree(downloads);
        },
        {});
}

void MainWindow::onUpdateAvailable(const QString& version, qint64 build)
{
    m_updatePillText = QStringLiteral("⬆ Обновить до %1 (%2)").arg(version).arg(build);
    if (m_updatePill) {
        m_updatePill->setText(m_updatePillText);
        m_updatePill->show();
    }
}

void MainWindow::openUpdateFolder(const QString& folder)
{
    if (openExternalTarget(QUrl::fromLocalFile(folder)))
        return;
    showNotice(QMessageBox::Warning, this, QStringLiteral("Не удалось открыть папку"),
               QStringLiteral("ZIP сохранён, но Windows не смог открыть его папку."));
}

void MainWindow::applyDownloadedUpdate(const QString& /*archivePath*/, qint64 /*build*/)
{
    reportNotReady(QStringLiteral("Установка обновления"));
}

// This build's session ends every check without offering files, so the
// repair can only say that restoring the tools is not there yet.
void MainWindow::toolsRepairChanged()
{
    if (!m_toolsRepairSession)
        return;
    if (m_toolsRepairSession->isBusy()) {
        m_setupView->showToolsRepair(QStringLiteral("Связываюсь с сервером «Кеструна»…"), true);
        setStatus(QStringLiteral("Не хватает файлов «Кеструна», скачиваю их с нашего сервера…"));
        return;
    }
    const QString text = notReadyText(QStringLiteral("Восстановление инструментов"));
    m_setupView->showToolsRepair(text, false);
    setStatus(text);
}

} // namespace kestrun::ui
