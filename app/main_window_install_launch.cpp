/*
 * Takes the outcome of an install preflight check and turns it into one of four results: a
 * failure, a detour into IPA preparation, a confirmation dialog, or a launch. The launch runs an
 * InstallWorker on its own QThread and clears the shared install state when that thread ends.
 * m_installCheckOrPreparationRunning marks the check or preparation phase, m_installRunning marks
 * a live worker, and m_preflightGeneration lets late preflight results be ignored. The worker's
 * queued signals reach finishInstallWorker first, which records the outcome. endInstallThread then
 * releases the road and passes that outcome to the cloud queue when a queue item is running.
 */
#include "app/install_preflight_context.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "install/install_view.h"
#include "install/install_worker.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QThread>
#include <utility>

namespace kestrun::ui {
namespace {

QString qText(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

bool sameIgnoringCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Clears the check flag before anything is refreshed, so the catalogue, primary controls and
// install availability all see the road as free again; the cloud queue info line is also blanked.
void MainWindow::releaseInstallRoad()
{
    m_installCheckOrPreparationRunning = false;
    applyCatalogForDevice();
    updatePrimaryControls();
    setCloudQueueInfo(QString());
    updateInstallAvailability();
}

// Frees the road before reporting. While a cloud queue item runs, the text goes to
// cloudQueueItemFinished instead of a modal warning, so the queue is not held up waiting for the
// user.
void MainWindow::failInstallRoad(const QString& title, const QString& text)
{
    releaseInstallRoad();
    showInstallAlert(text);
    if (m_cloudQueueItemRunning) {
        cloudQueueItemFinished(false, text);
        return;
    }
    showNotice(QMessageBox::Warning, this, title, text);
}

void MainWindow::finishInstallPreflight(const InstallRequest& context, const QString& error, std::uint64_t generation,
    const std::optional<DeviceAppRecord>& installed)
{
    // While the window closes, only the flag is dropped so the close is not held back, and no UI
    // is touched.
    if (m_closing) {
        m_installCheckOrPreparationRunning = false;
        return;
    }
    // A result from an older preflight, one arriving after the road was already released, or one
    // landing while a worker runs is dropped with no side effects.
    if (generation != m_preflightGeneration || !m_installCheckOrPreparationRunning || m_installRunning)
        return;
    // The check is over, whatever comes next.
    setStatus(QString());
    // std::exchange always clears m_preflightStatus, but the label is blanked only if it still
    // shows that same preflight text, so any newer message placed there survives.
    if (m_manualInstallStatus && m_manualInstallStatus->text() == std::exchange(m_preflightStatus, QString()))
        setManualInstallStatusText(QString());
    if (!error.isEmpty()) {
        failInstallRoad(QStringLiteral("Проверка не удалась"), error);
        return;
    }
    const InstallPreflightContext& request = *context;
    // Platform 1 takes the Apple TV wording everywhere in this file; any other value goes through
    // withDevice.
    const bool appleTv = request.platform == 1;
    // "на iPhone", "на iPad" or "на Apple TV".
    const auto onDevice = [this, appleTv](const QString& iPhoneText) {
        if (!appleTv)
            return withDevice(iPhoneText);
        QString tvText = iPhoneText;
        return tvText.replace(QStringLiteral("iPhone"), QStringLiteral("Apple TV"));
    };
    // A mismatch means the catalogue, device or tool paths changed during the check, so nothing is
    // built on the old request.
    if (!installPreflightContextMatches(request)) {
        failInstallRoad(QStringLiteral("Данные изменились"),
            onDevice(QStringLiteral("Пока шла проверка, изменились каталог, iPhone или утилиты. Повторите установку, "
                                    "чтобы не использовать устаревшие данные.")));
        return;
    }
    const QString appName = qText(request.app.name);
    if (installed) {
        // The device's own name and version are preferred; an empty name falls back to the
        // catalogue name, and an empty version adds nothing.
        const QString name = installed->name.empty() ? appName : qText(installed->name);
        const QString version
            = installed->version.empty() ? QString() : QStringLiteral(" (версия %1)").arg(qText(installed->version));
        QString already;
        // The "installed under another name" text is used only when the app has variants, the
        // device reports a name, and both bundle ID and name differ ignoring case. For example,
        // catalogue "Foo" against a device record "Foo Lite" with another bundle ID takes this
        // branch.
        if (!request.app.variants.empty() && !installed->name.empty()
            && !sameIgnoringCase(qText(installed->bundleId), qText(request.app.bundleId))
            && !sameIgnoringCase(appName, name))
            already = onDevice(QStringLiteral("«%1» уже установлено на iPhone под именем «%2»%3. Вторую копию ставить "
                                              "не нужно."))
                          .arg(appName, name, version);
        else
            already = onDevice(QStringLiteral("«%1» уже установлено на iPhone%2. Ставить его заново не нужно."))
                          .arg(name, version);
        failInstallRoad(QStringLiteral("Уже установлено"), already);
        // The device list is refreshed so it shows the record that blocked this install.
        refreshInstalledApps();
        return;
    }
    // The flag is dropped first because startIpaPreparation returns at once while it is set. A
    // successful preparation comes back through requestInstallPreflight with prepared filled in.
    if (!request.prepared) {
        m_installCheckOrPreparationRunning = false;
        startIpaPreparation(context, true);
        return;
    }

    const bool queueItem = m_cloudQueueItemRunning;
    // An index outside the queue gives no item, which skips the bundle ID comparison below.
    CloudQueueItem* item
        = queueItem && m_cloudQueueIndex < m_cloudQueue.size() ? &m_cloudQueue[m_cloudQueueIndex] : nullptr;
    // A downloaded file whose bundle ID differs from the queue item's is skipped rather than
    // installed.
    if (item && !sameIgnoringCase(qText(item->bundleId), qText(request.app.bundleId))) {
        failInstallRoad(QStringLiteral("Другое приложение"),
            QStringLiteral("Скачанный файл «%1» не совпал с приложением на устройстве, пропускаю.").arg(appName));
        return;
    }
    // A non-empty result means the IPA belongs to another Apple ID. It is stored on the queue
    // item, and the queue view is redrawn so it can show this.
    const QString foreign = foreignAppleId(request.prepared->appleId, m_account);
    if (item) {
        item->foreignAppleId = foreign;
        if (!foreign.isEmpty())
            refreshInstallQueueView(false);
    }

    // The install-all queue was confirmed once for all its items.
    const auto askedAt = m_confirmationClock();
    const bool confirmed = queueItem || confirmInstall(installConfirmation(request));
    // confirmInstall runs a nested event loop, so a close, a newer preflight or another install
    // may have started while it was open; the entry checks are repeated for that reason.
    if (m_closing) {
        m_installCheckOrPreparationRunning = false;
        return;
    }
    if (generation != m_preflightGeneration || !m_installCheckOrPreparationRunning || m_installRunning)
        return;
    if (!confirmed) {
        releaseInstallRoad();
        showInstallStatus(mutedTextStyle(), QStringLiteral("Установка не начата."));
        return;
    }
    if (!request.prepared || !installPreflightContextMatches(request)) {
        failInstallRoad(QStringLiteral("Данные изменились"),
            QStringLiteral("Пока окно подтверждения было открыто, изменились данные установки. Повторите установку."));
        return;
    }
    // An answer given after m_confirmationLimit is not trusted. The road is released, and the same
    // context goes through a fresh preflight that will ask again.
    if (m_confirmationClock() - askedAt > m_confirmationLimit) {
        releaseInstallRoad();
        showNotice(QMessageBox::Information, this, QStringLiteral("Подтверждение устарело"),
            QStringLiteral("Окно подтверждения было открыто больше минуты. «Кеструн» проверит всё заново и спросит ещё "
                           "раз."));
        requestInstallPreflight(context);
        return;
    }
    // Reached only with a confirmed, current and prepared request.
    launchInstall(context);
}

// Which Apple ID the device's App Store needs for the prepared IPA, and
// whether that is not the one signed in here.
QString MainWindow::installAccountWarning(const InstallPreflightContext& request) const
{
    const bool appleTv = request.platform == 1;
    const QString ipaAppleId = request.prepared ? request.prepared->appleId : QString();
    // A foreign Apple ID takes precedence over the plain reminder. With no Apple ID on the IPA,
    // the result is empty.
    if (const QString foreign = foreignAppleId(ipaAppleId, m_account); !foreign.isEmpty())
        return QStringLiteral("Файл скачан под %1, а вход сейчас под %2. На %3 в App Store нужен вход под %1, иначе "
                              "приложение установится и вылетит при запуске. Так бывает, если файл взят из "
                              "сохранённой копии.")
            .arg(foreign, m_account, appleTv ? QStringLiteral("Apple TV") : QStringLiteral("iPhone"));
    if (ipaAppleId.isEmpty())
        return QString();
    if (appleTv)
        return QStringLiteral("На Apple TV в App Store нужен вход под %1 (Настройки, Пользователи и учётные записи). "
                              "Под другим аккаунтом приложение установится, но не откроется.")
            .arg(ipaAppleId);
    return withDevice(QStringLiteral("На iPhone в App Store нужен вход под %1. Под другим аккаунтом приложение "
                                     "установится, но не откроется."))
        .arg(ipaAppleId);
}

// Fills the dialog's three texts. The informative part holds the account warning plus, for Apple
// TV, a beta note after a blank line. The details list the name, the store name when it differs,
// Store ID and Bundle ID, and for Apple TV the external version id.
MainWindow::InstallConfirmation MainWindow::installConfirmation(const InstallPreflightContext& request) const
{
    const bool appleTv = request.platform == 1;
    const QString name = qText(request.app.name);
    InstallConfirmation confirmation;
    confirmation.question = appleTv ? QStringLiteral("Установить %1 на Apple TV?").arg(name)
                                    : withDevice(QStringLiteral("Установить %1 на iPhone?")).arg(name);
    QString informative = installAccountWarning(request);
    if (appleTv)
        informative += (informative.isEmpty() ? QString() : QStringLiteral("\n\n"))
            + QStringLiteral("Apple TV (бета): ставится tvOS-версия приложения. Приложение должно быть куплено или "
                             "получено этим Apple ID. Убранное из App Store скачается, только если уже есть в его "
                             "покупках.");
    confirmation.informative = informative.trimmed();
    confirmation.details = QStringLiteral("Приложение %1").arg(name);
    if (request.app.isRenamedInStore())
        confirmation.details += QStringLiteral(" (в App Store: %1)").arg(qText(request.app.storeName));
    confirmation.details
        += QStringLiteral(", Store ID %1, Bundle ID %2.").arg(request.app.storeId).arg(qText(request.app.bundleId));
    if (appleTv)
        confirmation.details += QStringLiteral(" Версия для Apple TV: номер %1.").arg(qText(request.externalVersionId));
    return confirmation;
}

// Returns true only when the renamed Yes button was pressed. No is the default, so Enter or any
// other way of closing the box returns false.
bool MainWindow::confirmInstall(const InstallConfirmation& confirmation)
{
    QMessageBox box(
        QMessageBox::Question, confirmation.question, confirmation.question, QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Установить"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Отмена"));
    box.setDefaultButton(QMessageBox::No);
    box.setInformativeText(confirmation.informative);
    box.setDetailedText(confirmation.details);
    // Qt names the details button in English each time it is pressed, and no
    // Qt translation ships with the program: name it again once Qt is done
    // (the box connects its own handler anew as it shows).
    for (QAbstractButton* button : box.buttons()) {
        // Only the details toggle Qt adds has ActionRole here, since the box was built with Yes
        // and No alone.
        if (box.buttonRole(button) != QMessageBox::ActionRole)
            continue;
        // Qt sizes the button for its own captions, which are shorter than
        // ours: make room for the longer of the two.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = QStringLiteral("Скрыть подробности");
        button->ensurePolished();
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, option.text);
        button->setMinimumWidth(button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button).width());
        button->setText(QStringLiteral("Подробнее…"));
        // Being queued, this slot runs after Qt's own handler has set its caption, so this text
        // wins. The shown flag starts false to match the hidden details.
        connect(
            button, &QAbstractButton::clicked, &box,
            [button, shown = false]() mutable {
                shown = !shown;
                button->setText(shown ? QStringLiteral("Скрыть подробности") : QStringLiteral("Подробнее…"));
            },
            Qt::QueuedConnection);
    }
    return execMessageBox(box) == box.button(QMessageBox::Yes);
}

void MainWindow::launchInstall(const InstallRequest& context)
{
    const InstallPreflightContext& request = *context;
    const DeviceKind kind = deviceKind(static_cast<DevicePlatform>(request.platform), m_deviceInfo.isIPad());
    std::shared_ptr<InstallCancellation> token;
    // Set from the new thread through a direct connection, so it records that the thread did begin
    // even if it has already ended when start returns.
    auto started = std::make_shared<std::atomic<bool>>(false);
    QThread* thread = nullptr;
    InstallWorker* worker = nullptr;
    try {
        InstallJob job;
        job.ipatoolPath = request.ipatoolPath;
        job.goIosPath = request.goIosPath;
        job.ideviceinstallerPath = request.ideviceinstallerPath;
        job.ideviceToolsPath = request.ideviceToolsPath;
        job.udid = request.udid;
        job.bundleId = request.app.bundleId;
        job.storeId = request.app.storeId;
        job.prepared = request.prepared;
        job.platform = request.platform;
        job.deviceWord = kestrun::deviceWord(kind);
        // The token is shared with the worker; requestInstallCancellation asks for cancellation
        // through m_installCancellation, which holds this same object.
        token = std::make_shared<InstallCancellation>();
        thread = new QThread(this);
        worker = new InstallWorker(std::move(job), token);
        worker->moveToThread(thread);
    } catch (...) {
        // Either pointer may still be null here, and deleting null does nothing, so only what was
        // created is freed.
        delete worker;
        delete thread;
        releaseInstallRoad();
        const QString failure = QStringLiteral("Не удалось подготовить рабочий поток.");
        showInstallAlert(failure);
        showNotice(QMessageBox::Warning, this, QStringLiteral("Установка не запущена"), failure);
        if (m_cloudQueueItemRunning) {
            // A failed launch also stops the queue after this item, before its result is reported.
            m_cloudQueueStopAfterCurrent = true;
            cloudQueueItemFinished(false, failure);
        }
        return;
    }

    // The state moves from "checking" to "running" before the view and controls update, so they
    // reflect the running install.
    m_installCheckOrPreparationRunning = false;
    m_installCancellation = token;
    m_installThread = thread;
    m_installRunning = true;
    // A listing of the device's apps that is under way describes the device
    // before this install.
    m_installedAppsGeneration->fetch_add(1);

    installView()->setDeviceKind(kind);
    installView()->beginInstall(qText(request.app.name), request.app.storeId);
    if (m_cloudQueueItemRunning)
        refreshInstallQueueView(false);
    else
        installView()->showQueue({}, false, false);
    showPage(installView());
    updatePrimaryControls();
    setStatus(QString());
    updateInstallAvailability();

    connect(
        thread, &QThread::started, thread, [started] { started->store(true); }, Qt::DirectConnection);
    // The worker was moved to this thread, so run executes there and not on the GUI thread.
    connect(thread, &QThread::started, worker, &InstallWorker::run);
    connect(
        worker, &InstallWorker::stageChanged, this,
        [this](int stage, const QString& detail) {
            // Stage numbers outside 0..5 are dropped instead of being cast into InstallStage.
            if (stage >= 0 && stage <= 5)
                installView()->showStage(static_cast<InstallStage>(stage), detail);
        },
        Qt::QueuedConnection);
    connect(
        worker, &InstallWorker::cancellationLocked, this, [this] { installView()->setCancelEnabled(false); },
        Qt::QueuedConnection);
    connect(
        worker, &InstallWorker::completed, this,
        [this, platform = request.platform](bool installed, bool cancelled, const QString& message) {
            finishInstallWorker(platform, installed, cancelled, message);
        },
        Qt::QueuedConnection);
    // On completion the worker is deleted on its own thread and the thread's loop quits.
    // QThread::finished then reaches endInstallThread on the GUI thread, and the QPointer covers a
    // thread that is already gone.
    connect(worker, &InstallWorker::completed, worker, &QObject::deleteLater);
    connect(worker, &InstallWorker::completed, thread, &QThread::quit);
    connect(
        thread, &QThread::finished, this, [this, guarded = QPointer<QThread>(thread)] { endInstallThread(guarded); },
        Qt::QueuedConnection);

    thread->start(QThread::InheritPriority);
    // Start counts as successful if the thread is running or has already run and ended.
    if (thread->isRunning() || started->load())
        return;

    // Otherwise everything set above is undone. Worker and thread are deleted directly because
    // neither ran, the install view shows the failure if it is on screen, and the text goes to the
    // queue or a warning.
    const QString failure = QStringLiteral("Windows не смог запустить рабочий поток.");
    m_installThread = nullptr;
    m_installCancellation.reset();
    m_installRunning = false;
    m_installCheckOrPreparationRunning = false;
    delete worker;
    delete thread;
    applyCatalogForDevice();
    updatePrimaryControls();
    updateInstallAvailability();
    showInstallAlert(failure);
    if (m_pages && m_installView && m_pages->currentWidget() == m_installView)
        installView()->finish(false, false, failure);
    if (m_cloudQueueItemRunning)
        cloudQueueItemFinished(false, failure);
    else
        showNotice(QMessageBox::Warning, this, QStringLiteral("Установка не запущена"), failure);
}

void MainWindow::finishInstallWorker(int platform, bool installed, bool cancelled, const QString& message)
{
    // The account reminder is added only to the displayed text. m_lastInstallMessage keeps the
    // worker's own message for endInstallThread to pass to the queue.
    QString shown = message;
    if (installed) {
        const QString reminder = appleAccountReminder(static_cast<DevicePlatform>(platform));
        if (!reminder.isEmpty())
            shown += QStringLiteral("\n\n") + reminder;
    }
    installView()->finish(installed, cancelled, shown);
    m_lastInstallInstalled = installed;
    m_lastInstallMessage = message;
    if (installed)
        markFirstInstallDone();
}

// The worker's completion, queued before the thread could quit, has already
// shown the outcome.
void MainWindow::endInstallThread(const QPointer<QThread>& thread)
{
    // A thread that is already deleted is skipped. One that is no longer m_installThread is only
    // scheduled for deletion and changes no state.
    if (!thread)
        return;
    if (thread == m_installThread) {
        m_installThread = nullptr;
        m_installCancellation.reset();
        m_installRunning = false;
        if (!m_closing)
            applyCatalogForDevice();
        updatePrimaryControls();
        // While closing, the application quits here once no background jobs remain. Otherwise the
        // outcome saved by finishInstallWorker goes to the queue, or the device is refreshed if
        // the dashboard is showing.
        if (m_closing) {
            if (m_backgroundJobs == 0)
                QCoreApplication::quit();
        } else {
            updateInstallAvailability();
            if (m_cloudQueueItemRunning)
                cloudQueueItemFinished(m_lastInstallInstalled, m_lastInstallMessage);
            else if (m_pages && m_pages->currentWidget() == m_dashboard)
                refreshDevice(false);
        }
    }
    thread->deleteLater();
}

void MainWindow::requestInstallCancellation()
{
    // In an active queue, cancel always stops the queue after the current item, even when no
    // worker is running yet.
    if (m_cloudQueueActive)
        m_cloudQueueStopAfterCurrent = true;
    if (!m_installRunning || !m_installCancellation)
        return;
    // Locked means the worker has reached a step that can no longer be stopped, so the button is
    // disabled. Otherwise a pending notice stays until the worker reports completion.
    if (m_installCancellation->requestCancel() == InstallCancellation::Locked)
        installView()->setCancelEnabled(false);
    else
        installView()->showCancellationPending();
}

} // namespace kestrun::ui
