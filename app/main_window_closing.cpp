#include "app/main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>

namespace kestrun::ui {

// The closing rules (waiting for an update, a preparation, an install or
// background jobs) come with orderly shutdown. Until then the window closes
// at once: results that arrive later are dropped, and child tools end with
// the process.
void MainWindow::closeEvent(QCloseEvent* event)
{
    m_closing = true;
    QMainWindow::closeEvent(event);
}

// Links are handed to the shell directly; opening them outside the process
// job comes with orderly shutdown.
bool MainWindow::openExternalTarget(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace kestrun::ui
