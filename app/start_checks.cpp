/*
 * Decides whether a start may go on, and what box and exit code end it when it may not.
 * prepareSettingsFolder accepts only the folder roaming directory plus "Кеструн" and creates it.
 * lockRefusal maps a failed single-instance lock to a StartRefusal. lockWaitMilliseconds gives how
 * long to wait for that lock. Each refusal carries its icon, title, text and exit code, and the
 * caller shows it.
 */
#include "app/start_checks.h"

#include "platform/settings_store.h"
#include "platform/system_paths.h"

#include <QDir>
#include <QFileInfo>

namespace kestrun::ui {
namespace {

const QString kStartFailedTitle = QStringLiteral("Не удалось запустить «Кеструн»");
const QString kLockFailedTitle = QStringLiteral("Не удалось защитить данные «Кеструна»");

// Absolute, forward slashes, with "." and ".." removed, so that differently spelled paths to the
// same folder compare equal: "C:\\x\\..\\y" becomes "C:/y".
QString normalizedFolder(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

SettingsFolder refused(const QString& text)
{
    // Every refusal here is critical, exits with code 1 and leaves the path empty.
    return SettingsFolder { QString(), StartRefusal { QMessageBox::Critical, kStartFailedTitle, text, 1 } };
}

} // namespace

SettingsFolder prepareSettingsFolder(const QString& settingsFile, const QString& roamingDirectory)
{
    if (settingsFile.isEmpty())
        return refused(QStringLiteral("Windows не сообщил постоянную личную папку приложения. "
                                      "Поэтому «Кеструн» не запущен."));

    const QString folder = QFileInfo(settingsFile).absolutePath();
    // An empty or relative roaming directory fails before any comparison; otherwise the folder
    // must equal roaming plus "Кеструн", ignoring case.
    const bool persistent = !roamingDirectory.isEmpty() && !QDir::isRelativePath(roamingDirectory)
        && normalizedFolder(folder).compare(
               normalizedFolder(QDir(roamingDirectory).filePath(QStringLiteral("Кеструн"))), Qt::CaseInsensitive)
            == 0;
    if (!persistent)
        return refused(QStringLiteral("Windows не выдал единственную постоянную папку %APPDATA%\\Кеструн. "
                                      "Работа через временную папку небезопасна, поэтому программа не запущена. "
                                      "Проверьте переменную APPDATA текущего профиля."));

    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return refused(QStringLiteral("Нет доступа к личной папке настроек. Поэтому «Кеструн» не запущен."));
    return SettingsFolder { folder, std::nullopt };
}

SettingsFolder prepareSettingsFolder()
{
    return prepareSettingsFolder(
        QString::fromStdString(defaultSettingsPath()), QString::fromStdString(kestrun::roamingDataDirectory()));
}

StartRefusal lockRefusal(QLockFile::LockError error)
{
    switch (error) {
    // The lock is held by another copy: an information box and exit code 0, since nothing went
    // wrong.
    case QLockFile::LockFailedError:
        return StartRefusal { QMessageBox::Information, QStringLiteral("«Кеструн» уже открыто"),
            QStringLiteral("Переключитесь на уже запущенное окно. Одновременно можно открыть "
                           "только одну копию программы."),
            0 };
    case QLockFile::PermissionError:
        return StartRefusal { QMessageBox::Critical, kLockFailedTitle,
            QStringLiteral("Нет доступа к блокировке в личной папке приложения. Запуск без "
                           "взаимного исключения небезопасен."),
            1 };
    // NoError and UnknownError fall through to the generic critical refusal below.
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    return StartRefusal { QMessageBox::Critical, kLockFailedTitle,
        QStringLiteral("Windows не смог создать надёжную блокировку приложения. Запуск "
                       "остановлен, чтобы две копии не изменили одни и те же сохранённые данные."),
        1 };
}

int lockWaitMilliseconds(qint64 previousBuild)
{
    // Without a previous build there is nothing to wait for, and the lock is tried once.
    if (previousBuild <= 0)
        return 0;
    bool ok = false;
    const int replaced = qEnvironmentVariableIntValue("KESTRUN_LOCK_WAIT_AFTER_UPDATE_MS", &ok);
    // "0" is accepted; a negative or non-numeric value, or an unset variable, leaves the 30000 ms
    // default.
    return ok && replaced >= 0 ? replaced : 30000;
}

} // namespace kestrun::ui
