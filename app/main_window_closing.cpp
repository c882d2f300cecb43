#include "app/main_window.h"

#include "app/message_box.h"
#include "platform/windows_shutdown_job.h"
#include "prepare/ipa_preparation_session.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <cstdlib>

namespace kestrun::ui {

// Closing never leaves ios or ipatool running on their own and never cuts a
// self-update short. A forced exit is offered only while the process job
// holds the tools: ending the process then ends them too.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_trustCancel)
        m_trustCancel->exchange(true);

    if (m_updateApplying) {
        event->ignore();
        showNotice(QMessageBox::Information, this, QStringLiteral("Идёт обновление"),
                   QStringLiteral("«Кеструн» заменяет свои файлы, это несколько секунд. Программа перезапустится сама."));
        return;
    }
    if (m_preparationSession) {
        // The preparation's completion closes the window again once it has ended.
        event->ignore();
        m_closing = true;
        m_preparationSession->cancel();
        return;
    }
    if (m_installRunning) {
        event->ignore();
        if (m_closing)
            return;
        if (m_processJobActive) {
            askToForceClose();
            return;
        }
        showNotice(QMessageBox::Information, this, QStringLiteral("Операция ещё идёт"),
                   QStringLiteral("Windows не разрешил включить безопасное завершение дочерних утилит. Дождитесь "
                                  "окончания текущего шага: принудительный выход отключён, чтобы не оставить ios.exe "
                                  "или ipatool.exe в фоне."));
        return;
    }
    if (m_backgroundJobs < 1) {
        m_closing = true;
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_closing)
        return;
    if (m_processJobActive) {
        m_closing = true;
        hide();
        QTimer::singleShot(m_backgroundExitGraceMs, Qt::CoarseTimer, this, [this] { runExitCheck(false); });
        return;
    }
    showNotice(QMessageBox::Information, this, QStringLiteral("Фоновая операция ещё идёт"),
               QStringLiteral("Windows не разрешил включить безопасное завершение дочерних утилит. Дождитесь "
                              "окончания опроса и закройте окно ещё раз."));
}

void MainWindow::askToForceClose()
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Принудительно закрыть «Кеструн»?"));
    box.setText(QStringLiteral("Безопаснее дождаться завершения. Принудительный выход остановит утилиты установки."));
    QPushButton* wait = box.addButton(QStringLiteral("Продолжить ожидание"), QMessageBox::RejectRole);
    QPushButton* force = box.addButton(QStringLiteral("Закрыть принудительно"), QMessageBox::DestructiveRole);
    box.setDefaultButton(wait);
    box.setEscapeButton(wait);
    if (execMessageBox(box) != force)
        return;

    m_closing = true;
    requestInstallCancellation();
    hide();
    QTimer::singleShot(m_installExitGraceMs, Qt::CoarseTimer, this, [this] { runExitCheck(true); });
}

// Quits when nothing runs any more; otherwise ends the process at once, which
// under the process job ends every tool the program started.
void MainWindow::runExitCheck(bool afterForcedInstallExit)
{
    if (!m_closing)
        return;
    const bool idle = m_backgroundJobs == 0 && !(afterForcedInstallExit && m_installRunning);
    if (idle) {
        QCoreApplication::quit();
        return;
    }
    // No destructors and no further events: running jobs hold no state that
    // must be written out, and waiting for them is what failed.
    std::_Exit(0);
}

// Inside the process job a link is opened by a copy of this program started
// outside the job: whatever the shell starts for it (a browser, Explorer)
// must not die when the program ends.
bool MainWindow::openExternalTarget(const QUrl& url)
{
    if (!m_processJobActive)
        return QDesktopServices::openUrl(url);
    const QByteArray payload = url.toEncoded(QUrl::FullyEncoded)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return launchDetached(m_linkOpenerProgram.toStdString(),
                          {std::string("--shell-open"), std::string(payload.constData(), std::size_t(payload.size()))},
                          std::string());
}

} // namespace kestrun::ui
