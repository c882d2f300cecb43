#include "account/apple_account_view.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/program_file.h"
#include "platform/device_command_runner.h"
#include "platform/files.h"
#include "platform/system_paths.h"
#include "platform/tool_discovery.h"
#include "platform/windows_shutdown_job.h"
#include "ui/setup_view.h"
#include "update/held_download.h"
#include "update/update.h"
#include "update/update_archive.h"
#include "update/update_folder_lock.h"
#include "update/update_session.h"
#include "update/update_view.h"
#include "update/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace kestrun::ui {
namespace {

constexpr int kUnzipTimeoutMs = 300000;
constexpr std::int64_t kUnzipOutputCap = 1048576;

struct ApplyOutcome {
    QString error; // empty on success
    QString newExecutable; // empty on failure
    bool placedIpatool = false; // ipatool was among the files swapped in
};

bool unpacked(const std::string& archive, const std::string& staging)
{
    for (const UnzipCommand& command : unzipCommands(archive, staging)) {
        removeDirectoryTree(staging);
        createPrivateDirectory(staging);
        const CommandResult run = runDeviceCommand(
            command.program, command.arguments, kUnzipTimeoutMs, kUnzipOutputCap, command.environment);
        if (run.started && run.error.empty() && run.exitCode == 0)
            return true;
    }
    return false;
}

// The apply job: works on files only, on its own thread, with copies.
ApplyOutcome applyArchive(const std::string& programFolder, const std::string& archive, std::int64_t build)
{
    // From the first look at the folder to the end of the swap: another copy
    // of the program, of this user or another, must not work on it meanwhile.
    const UpdateFolderLock lock(programFolder);
    if (!lock.isHeld())
        return { QString::fromStdString(lock.refusal()), {} };
    // The folders of an earlier apply that could not be undone may hold the
    // only copy of a file: no new apply until they are back.
    const InterruptedApply earlier = finishInterruptedApply(programFolder);
    if (earlier.outcome == ApplyRecovery::Stuck)
        return { QString::fromStdString(earlier.message), {} };
    const std::string refusal = updateArchiveRefusal(archive);
    if (!refusal.empty())
        return { QString::fromStdString(refusal), {} };
    removeUpdateLeftovers(programFolder);
    const std::string staging = updateStagingDirectory(programFolder, build);
    createPrivateDirectory(staging);
    if (!unpacked(archive, staging))
        return { QStringLiteral("Не удалось распаковать архив обновления. Прежняя версия на месте."), {} };

    const std::string executable(kProgramExecutableName);
    const std::string root = findUnpackedApplication(staging, executable);
    if (root.empty())
        return { QStringLiteral("В архиве обновления нет Kestrun.exe, замена отменена."), {} };

    // An ipatool in the build's Tools folder or beside its program lands
    // where the tool search looks first. Read before the swap moves it.
    const bool holdsIpatool
        = !toolInDirectory(joinPath(root, "Tools"), "ipatool").empty() || !toolInDirectory(root, "ipatool").empty();
    // The retired folder is named after the running build, the one replaced.
    const SwapResult swap
        = swapInUnpackedFiles(programFolder, root, updateRetiredDirectory(programFolder, kProgramBuild));
    if (!swap.ok)
        return { QString::fromStdString(swap.message), {} };
    return { {}, QString::fromStdString(joinPath(programFolder, executable)), holdsIpatool };
}

} // namespace

int MainWindow::s_updateCheckDelayMs = 8000;
int MainWindow::s_updateLeftoversDelayMs = 5000;

void MainWindow::openUpdateView()
{
    if (m_installRunning || m_installCheckOrPreparationRunning)
        return;
    showPage(updateView());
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
        showPage(updateView());
        m_updateView->checkNow();
    });
}

void MainWindow::startUpdateCheckOnTimer()
{
    if (m_installRunning || updateView()->session().isBusy() || m_updateView->isApplying())
        return;
    m_updateView->checkNow();
}

// The status line is overwritten by the first device refresh, and the first
// page is not the dashboard: a notice tells what became of the files.
void MainWindow::finishInterruptedUpdate()
{
    const InterruptedApply recovery = kestrun::finishInterruptedApply(programFolder().toStdString());
    if (recovery.outcome == ApplyRecovery::None)
        return;
    const QString text = QString::fromStdString(recovery.message);
    setStatus(text);
    const bool busy = recovery.outcome == ApplyRecovery::Busy;
    const QMessageBox::Icon icon
        = busy || recovery.outcome == ApplyRecovery::Stuck ? QMessageBox::Warning : QMessageBox::Information;
    const QString title
        = busy ? QStringLiteral("Идёт обновление «Кеструна»") : QStringLiteral("Обновление «Кеструна» прервалось");
    // Never from inside the window's construction.
    QTimer::singleShot(0, this, [this, icon, title, text] { showNotice(icon, this, title, text); });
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
            removeUnheldDownloads(downloads);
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

void MainWindow::applyDownloadedUpdate(const QString& archivePath, qint64 build)
{
    if (m_updateApplying)
        return;
    if (m_installRunning || m_installCheckOrPreparationRunning || m_preparationSession) {
        presentUpdateFailure(QStringLiteral("Дождитесь окончания установки приложения, потом обновим «Кеструн»."));
        return;
    }
    if (m_appleAccountView->isBusy()) {
        presentUpdateFailure(QStringLiteral("Дождитесь окончания текущей операции и нажмите «Повторить замену»."));
        return;
    }
    const std::string folder = programFolder().toStdString();
    if (!directoryWritable(folder)) {
        presentUpdateFailure(QStringLiteral(
            "В папку программы нельзя писать без прав администратора (например, это Program Files). Скачайте ZIP "
            "вручную и распакуйте его в свою папку, дальше «Кеструн» обновится само."));
        return;
    }
    m_updateApplying = true;
    updatePrimaryControls();
    inBackground(
        [guard = windowGuard(), folder, archive = QDir::toNativeSeparators(archivePath).toStdString(), build] {
            const ApplyOutcome outcome = applyArchive(folder, archive, build);
            postToWindow(guard, [outcome](MainWindow& window) {
                window.finishSelfUpdate(outcome.error, outcome.newExecutable, outcome.placedIpatool);
            });
        },
        [this] {
            m_updateApplying = false;
            presentUpdateFailure(QStringLiteral("Не удалось запустить замену файлов в фоне."));
        });
}

void MainWindow::finishSelfUpdate(const QString& error, const QString& newExe, bool placedIpatool)
{
    m_updateApplying = false;
    if (!error.isEmpty()) {
        presentUpdateFailure(error);
        return;
    }
    if (newExe.isEmpty()) {
        presentUpdateFailure(QStringLiteral("Замена файлов не завершилась. Прежняя версия на месте."));
        return;
    }
    if (m_toolsRepairPending)
        noteToolsRepairSwappedIn(placedIpatool);
    updateView()->showApplyProgress(QStringLiteral("Файлы заменены. Перезапускаю «Кеструн»…"));
    if (launchUpdatedCopy(newExe)) {
        const std::function<void()> quit = m_quitForRelaunch ? m_quitForRelaunch : [] { QCoreApplication::exit(0); };
        QTimer::singleShot(200, QCoreApplication::instance(), quit);
        return;
    }
    // The new files are in place and the old code still runs: the window may
    // close, and a tools repair must not keep its screen waiting.
    presentUpdateFailure(
        QStringLiteral("Новая версия уже на месте, но запустить её не удалось. Закройте «Кеструн» и откройте снова."));
}

// The new copy waits for this one's single-instance lock, and must outlive
// this process's kill-on-close job.
bool MainWindow::launchUpdatedCopy(const QString& exe)
{
    return launchDetached(exe.toStdString(), { "--after-update", std::to_string(kProgramBuild) },
        QFileInfo(exe).absolutePath().toStdString());
}

void MainWindow::presentUpdateFailure(const QString& text)
{
    updateView()->showApplyFailure(text);
    if (m_toolsRepairPending) {
        m_toolsRepairPending = false;
        m_setupView->showToolsRepair(text, false);
    }
    updatePrimaryControls();
}

// Tools repair downloads the running build again and applies it like an
// update: every file of the release is put back, and the program restarts.
void MainWindow::toolsRepairChanged()
{
    if (!m_toolsRepairSession)
        return;
    UpdateSession& session = *m_toolsRepairSession;
    const std::optional<UpdateManifest>& manifest = session.manifest();
    switch (session.state()) {
    case UpdateSession::State::Idle:
        return;
    case UpdateSession::State::Checking:
        m_setupView->showToolsRepair(QStringLiteral("Связываюсь с сервером «Кеструна»…"), true);
        setStatus(QStringLiteral("Не хватает файлов «Кеструна», скачиваю их с нашего сервера…"));
        return;
    case UpdateSession::State::Available: {
        if (!manifest)
            return;
        const QString folder = QString::fromStdString(updateDirectory());
        if (!QDir().mkpath(folder)) {
            m_setupView->showToolsRepair(
                QStringLiteral("Не удалось создать папку для загрузки. Проверьте свободное место на диске."), false);
            return;
        }
        const QString archive = QDir::toNativeSeparators(
            QDir(folder).filePath(QStringLiteral("Kestrun-tools-%1.zip").arg(manifest->build)));
        if (!session.download(archive))
            m_setupView->showToolsRepair(session.message(), false);
        return;
    }
    case UpdateSession::State::Downloading: {
        const qint64 size = manifest ? manifest->archive_size : 0;
        const qint64 percent = size < 1 ? 0 : session.receivedBytes() * 100 / size;
        m_setupView->showToolsRepair(
            QStringLiteral("Скачиваю файлы «Кеструна» с нашего сервера: %1%").arg(percent), true);
        return;
    }
    case UpdateSession::State::Saved:
        if (!manifest)
            return;
        m_setupView->showToolsRepair(
            QStringLiteral("Файлы скачаны и проверены. Ставлю их на место и перезапускаю «Кеструн»…"), true);
        setStatus(QStringLiteral("Файлы «Кеструна» скачаны, перезапускаю программу…"));
        m_toolsRepairPending = true;
        applyDownloadedUpdate(session.savedPath(), manifest->build);
        return;
    case UpdateSession::State::Current:
    case UpdateSession::State::NotOffered:
    case UpdateSession::State::Failed: {
        const QString text = session.message().isEmpty()
            ? QStringLiteral("Не удалось скачать файлы. Проверьте интернет и нажмите «Установить» ещё раз.")
            : QStringLiteral("Не удалось скачать файлы: %1").arg(session.message());
        m_setupView->showToolsRepair(text, false);
        setStatus(text);
        m_toolsRepairFailure = text;
        return;
    }
    }
}

} // namespace kestrun::ui
