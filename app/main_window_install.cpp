#include "app/main_window.h"

#include "prepare/ipa_preparation_session.h"

#include <QTimer>

namespace kestrun::ui {

// The install road comes with the installation subsystem. Until then no
// install can start: the install button stays hidden and the requests say so.
void MainWindow::requestInstallCancellation()
{
    reportNotReady(QStringLiteral("Отмена установки"));
}

void MainWindow::updateInstallAvailability()
{
    refreshInstallByIdDialog();
}

void MainWindow::startSelectedInstall()
{
    reportNotReady(QStringLiteral("Установка выбранного приложения"));
}

void MainWindow::startResolvedInstall(int /*row*/, const QString& /*externalVersionId*/)
{
    reportNotReady(QStringLiteral("Установка приложения из каталога"));
}

// The install road makes each preparation the window's current one; the
// window owns it until its completion.
void MainWindow::adoptPreparationSession(IpaPreparationSession* session)
{
    m_preparationSession = session;
    connect(session, &IpaPreparationSession::completed, this, &MainWindow::finishPreparation);
}

void MainWindow::finishPreparation(const PreparedIpaPtr& /*prepared*/, const QString& /*failure*/, bool /*cancelled*/)
{
    if (m_preparationSession) {
        // Still inside the session's own signal: delete it once that returns.
        m_preparationSession->disconnect(this);
        m_preparationSession->deleteLater();
        m_preparationSession = nullptr;
    }
    m_installCheckOrPreparationRunning = false;
    updatePreparation();
    if (m_closing) {
        // Closing waited for this end; run its rules anew.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    updatePrimaryControls();
    updateInstallAvailability();
}

} // namespace kestrun::ui
