#include "app/main_window.h"

#include "account/apple_account_view.h"
#include "account/ipatool_keychain.h"
#include "account/unicorn_cache_seeder.h"
#include "app/program_file.h"
#include "platform/directory_writable.h"
#include "platform/system_paths.h"
#include "platform/tool_discovery.h"
#include "ui/setup_view.h"
#include "update/update.h"
#include "update/update_session.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace kestrun::ui {
namespace {

// The build the tools repair presents itself as: one below the running
// build, so that the server offers the current release again.
constexpr qint64 kToolsRepairBuild = kProgramBuild - 1;

QString programToolsFolder()
{
    const QString folder = programFolder();
    return folder.isEmpty() ? QString() : QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("Tools")));
}

// Where the user may put tools without administrator rights; the program's
// own Tools folder when the per-user location is unknown.
QString personalToolsFolder()
{
    const QString local = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return local.isEmpty() ? programToolsFolder()
                           : QDir::toNativeSeparators(QDir(local).filePath(QStringLiteral("Tools")));
}

// Builds recorded by the tools repair; 0 when absent (as in the settings of a
// build that never wrote the key):
// - tools/autoRepairBuild: the build whose automatic repair has been started;
// - tools/ipatoolRestoredBuild: the build whose automatic repair brought a
//   missing ipatool back.
const QString kAutoRepairBuildKey = QStringLiteral("tools/autoRepairBuild");
const QString kIpatoolRestoredBuildKey = QStringLiteral("tools/ipatoolRestoredBuild");

qint64 recordedBuild(const QString& key)
{
    const QSettings preferences(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
    return preferences.value(key, 0).toLongLong();
}

void recordBuild(const QString& key, qint64 build)
{
    QSettings preferences(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"));
    preferences.setValue(key, build);
    preferences.sync();
}

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

bool MainWindow::requiredToolsFound() const
{
    return !m_ipatoolPath.empty() && !m_goIosPath.empty() && !m_inspectorPath.empty();
}

void MainWindow::findTools()
{
    if (m_appleAccountView->isBusy() || m_installRunning || m_installCheckOrPreparationRunning)
        return;

    const std::string previousIpatool = m_ipatoolPath;
    const QString personalTools = personalToolsFolder();
    const ToolFolders folders { programFolder().toStdString(), programToolsFolder().toStdString(),
                                personalTools.toStdString() };
    const ToolPaths tools = discoverTools(folders, environmentVariable("PATH"));
    m_ipatoolPath = tools.ipatool;
    m_inspectorPath = tools.inspector;
    m_ideviceInstallerPath = tools.ideviceinstaller;
    m_ideviceToolsPath = tools.ideviceTools;
    m_ideviceIdPath = tools.ideviceId;
    m_goIosPath = tools.goIos;

    // A different ipatool keeps a different sign-in.
    if (m_ipatoolPath != previousIpatool) {
        m_signedIn = false;
        m_account.clear();
    }
    m_appleAccountView->setIpatoolPath(text(m_ipatoolPath));
    // Kept for the run once obtained. Without it ipatool is not started, and
    // the next tool search asks again.
    if (m_keychainPassphrase.empty()) {
        std::string error;
        std::string notice;
        m_keychainPassphrase = ipatoolKeychainPassphrase(&error, &notice);
        if (!error.empty())
            setStatus(text(error));
        else if (!notice.empty())
            setStatus(text(notice));
    }
    m_appleAccountView->setKeychainPassphrase(text(m_keychainPassphrase));
    const UnicornSeedResult seeding = seedUnicornCache(programToolsFolder(), QString());
    if (!seeding.error.isEmpty())
        setStatus(seeding.error);

    maybeAutoRepairTools();

    m_setupView->setAntivirusSuspected(m_antivirusSuspected);
    m_setupView->showTools(personalTools, text(m_ipatoolPath), text(m_goIosPath), text(m_inspectorPath),
                           text(m_ideviceInstallerPath));
    if (requiredToolsFound() && !m_toolsRepairFailure.isEmpty()) {
        if ((m_statusLine ? m_statusLine->text() : m_pendingStatus) == m_toolsRepairFailure)
            setStatus(QString());
        m_toolsRepairFailure.clear();
    }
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
        // A sign-in completed from here leads on to the dashboard.
        m_appleAccountOpenedByUser = false;
        return;
    }
    m_setupView->showFailure(QStringLiteral("Не все утилиты найдены. Проверьте имена файлов и папку Tools."));
}

// Once per run, and once per build across runs: the preference is written
// before the repair starts, so a repair that fails (or whose files an
// antivirus removes again) is not retried at every start.
void MainWindow::maybeAutoRepairTools()
{
    if (requiredToolsFound() || m_autoRepairTried)
        return;
    const QString programTools = programToolsFolder();
    if (!isAutoRepairProgramName(QFileInfo(programFilePath()).fileName().toStdString()) || programTools.isEmpty()
        || !QFileInfo(programTools).isDir())
        return;
    m_autoRepairTried = true;

    if (recordedBuild(kAutoRepairBuildKey) != kProgramBuild) {
        QTimer::singleShot(1500, Qt::PreciseTimer, this, [this] {
            recordBuild(kAutoRepairBuildKey, kProgramBuild);
            repairTools(true);
        });
        return;
    }
    // This build's automatic repair ran in an earlier run. Only when it put
    // ipatool back is an ipatool missing again most likely taken by an
    // antivirus; a repair that restored nothing (no download, a refused
    // archive) leaves the ordinary missing-tool line and its «Установить».
    m_antivirusSuspected = m_ipatoolPath.empty() && recordedBuild(kIpatoolRestoredBuildKey) == kProgramBuild;
}

void MainWindow::repairTools(bool automatic)
{
    if (m_updateApplying || (m_toolsRepairSession && m_toolsRepairSession->isBusy()))
        return;
    if (m_installRunning || m_installCheckOrPreparationRunning || m_preparationSession
        || m_appleAccountView->isBusy()) {
        if (!automatic)
            m_setupView->showToolsRepair(
                QStringLiteral("Дождитесь окончания текущей операции и нажмите «Установить» ещё раз."), false);
        return;
    }
    if (!directoryWritable(programFolder().toStdString())) {
        m_setupView->showToolsRepair(
            QStringLiteral("В папку программы нельзя писать без прав администратора. Скачайте «Кеструн» заново со "
                           "страницы установки, она откроется в браузере."),
            false);
        if (!automatic)
            openIpatoolPage();
        return;
    }
    if (!m_toolsRepairSession) {
        m_toolsRepairSession = new UpdateSession(kToolsRepairBuild, this);
        connect(m_toolsRepairSession, &UpdateSession::changed, this, &MainWindow::toolsRepairChanged);
    }
    m_setupView->showFailure(QString());
    // A repair that only replaced an ipatool already there restores nothing
    // an antivirus could have taken again.
    m_autoRepairRestoresIpatool = automatic && m_ipatoolPath.empty();
    m_toolsRepairSession->check();
}

// Written before the relaunch: the next start of this build tells an
// ipatool taken again from one that no repair ever brought back.
void MainWindow::noteToolsRepairSwappedIn(bool placedIpatool)
{
    if (m_autoRepairRestoresIpatool && placedIpatool)
        recordBuild(kIpatoolRestoredBuildKey, kProgramBuild);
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
    const QString folder = personalToolsFolder();
    if (folder.isEmpty()) {
        m_setupView->showFailure(QStringLiteral("Не удалось определить папку, где запущено «Кеструн»."));
        return;
    }
    if (!QDir().mkpath(folder)) {
        m_setupView->showFailure(QStringLiteral(
            "Не удалось создать папку Tools. Проверьте, что текущему профилю Windows доступна личная папка приложения."));
        return;
    }
    if (!openExternalTarget(QUrl::fromLocalFile(folder)))
        m_setupView->showFailure(QStringLiteral("Папка Tools создана, но Проводник Windows не смог её открыть."));
}

void MainWindow::openIpatoolPage()
{
    const QString host = websiteHost();
    QUrl page;
    page.setScheme(QStringLiteral("https"));
    page.setHost(host);
    page.setPath(QStringLiteral("/windows"));
    if (!openExternalTarget(page))
        m_setupView->showFailure(
            QStringLiteral("Не удалось открыть сайт %1 в браузере. Переустановите «Кеструн» вручную.").arg(host));
}

// Windows Security is a packaged app: the shell passes its link to the
// system's activation service, which starts the app outside our
// kill-on-close job. The link-opening copy that other links go through
// while the job is active takes only https and file links and would drop
// this one without a word, so it goes to the shell directly.
void MainWindow::openWindowsSecurity()
{
    if (!QDesktopServices::openUrl(QUrl(QStringLiteral("windowsdefender://threat/"))))
        m_setupView->showFailure(
            QStringLiteral("Не удалось открыть «Безопасность Windows». Откройте её из меню «Пуск»."));
}

void MainWindow::openAppleDevicesPage()
{
    if (!openExternalTarget(QUrl(QStringLiteral("https://apps.microsoft.com/detail/9np83lwlpz9k"))))
        m_setupView->showFailure(QStringLiteral("Не удалось открыть Apple Devices в Microsoft Store."));
}

} // namespace kestrun::ui
