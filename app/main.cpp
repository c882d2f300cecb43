#include "app/application_icon.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/qt_translation.h"
#include "app/shell_open.h"
#include "app/start_checks.h"
#include "app/start_options.h"
#include "platform/regular_expression_jit.h"
#include "platform/windows_shutdown_job.h"
#include "ui/application_style.h"
#include "update/update.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <memory>
#include <string>

namespace {

int refuseStart(const kestrun::ui::StartRefusal& refusal)
{
    kestrun::ui::showNotice(refusal.icon, nullptr, refusal.title, refusal.text);
    return refusal.exitCode;
}

} // namespace

// Reached from main and, on Windows, from wWinMain (C++ forbids calling main).
int kestrunMain(int argc, char** argv)
{
    using namespace kestrun::ui;

    keepRegularExpressionsOffTheJit();
    QApplication application(argc, argv);
    // Without it Qt's own menus and buttons speak English.
    installQtTranslation();
    applyKestrunStyle(application, storedDarkPreference());
    // The name also names the per-user data folders: no organisation is set.
    QApplication::setApplicationName(QStringLiteral("Кеструн"));
    QApplication::setApplicationVersion(QString::fromUtf8(kestrun::kProgramVersion));
    QApplication::setWindowIcon(applicationIcon());

    const QStringList arguments = QCoreApplication::arguments();
    const StartOptions options = parseStartOptions(arguments);
    if (options.shellOpen)
        return runShellOpen(arguments);

    const SettingsFolder folder = prepareSettingsFolder();
    if (folder.refusal)
        return refuseStart(*folder.refusal);

    QLockFile lock(QDir(folder.path).filePath(QStringLiteral("application.lock")));
    if (!lock.tryLock(lockWaitMilliseconds(options.previousBuild)))
        return refuseStart(lockRefusal(lock.error()));

    // A failed job only changes how the window closes and opens links.
    std::string jobError;
    const bool processJobActive = kestrun::ui::initializeProcessJob(&jobError);

    int result = 0;
    {
        MainWindow window(processJobActive);
        window.show();
        if (options.previousBuild > 0)
            window.announceUpdated(options.previousBuild);
        if (options.openUpdate)
            window.openUpdateOnStart();
        result = QApplication::exec();
    }
    return result;
}

int main(int argc, char** argv)
{
    return kestrunMain(argc, argv);
}
