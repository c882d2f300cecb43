/*
 * Builds the main window, shows its first page, and holds the rest of start-up back until that
 * page has been drawn. It also switches pages and enables or disables the main controls from the
 * window's busy flags. The constructor starts three triggers for continueStart: the first
 * event-loop turn for a hidden window, the first exposure, and a timeout. m_startPending makes
 * sure only the first of them does any work. The constructor also starts the device presence poll
 * and the delayed update timers.
 */
#include "app/main_window.h"

#include "account/apple_account_view.h"
#include "install/install_cancellation.h"
#include "platform/tool_locator.h"
#include "ui/setup_view.h"
#include "update/update_session.h"
#include "update/update_view.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QWindow>

namespace kestrun::ui {

// The timeout after which start-up proceeds even though a shown window (for example a minimised
// one) was never exposed.
int MainWindow::s_startPaintWaitMs = 1000;

MainWindow::MainWindow(bool processJobActive)
    : QMainWindow(nullptr)
    , m_processJobActive(processJobActive)
    , m_linkOpenerProgram(QCoreApplication::applicationFilePath())
{
    setWindowTitle(QStringLiteral("Кеструн"));
    resize(1180, 760);
    setMinimumSize(940, 560);

    buildInterface();
    finishInterruptedUpdate();
    findTools();

    // The account page comes first only when the required tools exist, and it is marked as not
    // opened by the user.
    if (requiredToolsFound()) {
        m_appleAccountOpenedByUser = false;
        showPage(m_appleAccountView);
        // Deferred to the event loop so that the view is prepared after construction has finished.
        QTimer::singleShot(0, this, [this] { m_appleAccountView->prepareForOpen(); });
    } else {
        showPage(m_setupView);
    }

    // A window never shown has nothing to draw first; a shown one waits until
    // it is drawn, or for the time a minimised one is not drawn in.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            continueStart();
    });
    // The fallback trigger: continueStart ignores it if an earlier trigger has already run.
    QTimer::singleShot(s_startPaintWaitMs, this, &MainWindow::continueStart);

    m_presencePollTimer = new QTimer(this);
    m_presencePollTimer->setInterval(m_pollIntervalMs);
    connect(m_presencePollTimer, &QTimer::timeout, this, &MainWindow::pollDevicePresence);
    m_presencePollTimer->start();

    // Coarse timers, since these delays need no precision.
    QTimer::singleShot(s_updateCheckDelayMs, Qt::CoarseTimer, this, &MainWindow::startUpdateCheckOnTimer);
    QTimer::singleShot(s_updateLeftoversDelayMs, Qt::CoarseTimer, this, &MainWindow::removeUpdateLeftoversOnTimer);
}

// Jobs still running hold only a guarded pointer: their results and their
// completion find the window gone and do nothing. An install thread is the
// window's child and must have ended before it goes.
MainWindow::~MainWindow()
{
    if (!m_installThread)
        return;
    // Cancellation is requested before quitting, so that wait() does not block for a whole
    // install.
    if (m_installCancellation)
        m_installCancellation->requestCancel();
    m_installThread->quit();
    m_installThread->wait();
}

// The dashboard, never the first page, is built once the first page is
// drawn; the jobs that fill it start then.
void MainWindow::continueStart()
{
    // Runs once, and not at all while the window is closing. The flag is cleared before the work
    // so that later triggers return at once.
    if (!m_startPending || m_closing)
        return;
    m_startPending = false;
    dashboardPage();
    refreshDevice(false);
    refreshRecommended();
    refreshAppleLoginChannel({});
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // windowHandle() may be null. The filter is installed only while start-up is still pending.
    if (m_startPending && windowHandle())
        windowHandle()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The first exposure paints the page and puts it on the screen before
    // the timer fires.
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        // Removed at the first exposure so that later exposures do not trigger start-up again.
        watched->removeEventFilter(this);
        // Posted to the event loop rather than run inside the filter, so the exposure completes
        // first.
        QTimer::singleShot(0, this, &MainWindow::continueStart);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::setStatus(const QString& text)
{
    // The status line exists only once the dashboard is built. Until then the text is kept in
    // m_pendingStatus.
    if (!m_statusLine) {
        m_pendingStatus = text;
        return;
    }
    m_statusLine->setText(text);
    m_statusLine->setToolTip(QString());
    // An empty text hides the line and clears any earlier tooltip with it.
    m_statusLine->setVisible(!text.isEmpty());
}

void MainWindow::showPage(QWidget* page)
{
    if (m_pages && page)
        m_pages->setCurrentWidget(page);
}

void MainWindow::returnToDashboard()
{
    m_appleAccountOpenedByUser = false;
    showPage(dashboardPage());
    // The device is refreshed on return, except while an install runs.
    if (!m_installRunning)
        refreshDevice(false);
}

void MainWindow::openAppleAccountView()
{
    if (m_installRunning || m_installCheckOrPreparationRunning)
        return;
    // The tools are looked for again, so that an ipatool added since start-up is found.
    findTools();
    if (m_ipatoolPath.empty()) {
        showPage(m_setupView);
        m_setupView->showFailure(QStringLiteral("Для входа в Apple Account сначала нужен %1.")
                                     .arg(QString::fromStdString(executableName("ipatool"))));
        return;
    }
    m_appleAccountOpenedByUser = true;
    showPage(m_appleAccountView);
    m_appleAccountView->setInteractionBlocked(false);
    applyAppleLoginChannel();
    m_appleAccountView->prepareForOpen();
}

void MainWindow::openSetupView()
{
    if (m_installRunning || m_installCheckOrPreparationRunning || m_appleAccountView->isBusy())
        return;
    findTools();
    showPage(m_setupView);
}

void MainWindow::updatePrimaryControls()
{
    // Install work blocks almost every control. A busy account view also blocks tools, setup and
    // the phone row, and a running device refresh disables both refresh controls.
    const bool installing = m_installRunning;
    const bool preparing = m_installCheckOrPreparationRunning;
    const bool accountBusy = m_appleAccountView && m_appleAccountView->isBusy();
    const bool refreshing = m_deviceRefreshRunning;
    const bool installWork = installing || preparing;

    if (m_updateView)
        m_updateView->setInteractionBlocked(installWork || m_updateApplying);
    if (m_appleAccountView)
        m_appleAccountView->setInteractionBlocked(installWork);
    if (m_checkUpdatesAction)
        m_checkUpdatesAction->setEnabled(!installWork);
    if (m_appleAccountAction)
        m_appleAccountAction->setEnabled(!installWork && !accountBusy);
    if (m_setupAction)
        m_setupAction->setEnabled(!installWork && !accountBusy);
    if (m_refreshAllButton)
        m_refreshAllButton->setEnabled(!installWork && !accountBusy && !refreshing);
    if (m_toolsRow.action)
        m_toolsRow.action->setEnabled(!installWork && !accountBusy);
    if (m_phoneRow.action)
        m_phoneRow.action->setEnabled(!installWork && !accountBusy && !refreshing);
    if (m_appleIdRow.action)
        m_appleIdRow.action->setEnabled(!installWork);
}

} // namespace kestrun::ui
