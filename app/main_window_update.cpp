#include "app/main_window.h"

#include "app/message_box.h"
#include "update/update_session.h"
#include "update/update_view.h"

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

// The leftovers of a self-update exist only once self-update does; the
// clean-up job comes with it.
void MainWindow::removeUpdateLeftoversOnTimer() {}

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

void MainWindow::toolsRepairChanged() {}

} // namespace kestrun::ui
