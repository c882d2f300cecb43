#pragma once

#include <QLockFile>
#include <QMessageBox>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace kestrun::ui {

// A start that must not go on: the box to show and the exit code after it.
struct StartRefusal {
    QMessageBox::Icon icon = QMessageBox::Critical;
    QString title;
    QString text;
    int exitCode = 1;
};

// The settings folder, or the reason the start stops.
struct SettingsFolder {
    QString path; // absolute, created; empty when refused
    std::optional<StartRefusal> refusal;
};

// The folder of settingsFile must be roamingDirectory joined with
// "Кеструн" (roamingDirectory is %APPDATA% on Windows; the comparison
// ignores case), and is created when missing. A temporary or redirected
// folder is refused: the lock and the stored state must live in the one
// persistent place, or two copies could each believe they are alone.
SettingsFolder prepareSettingsFolder(const QString& settingsFile, const QString& roamingDirectory);

// The check as the program makes it: the folder Qt reports for the settings
// file against %APPDATA% (on Linux its counterpart, roamingDataDirectory).
SettingsFolder prepareSettingsFolder();

// The box for a single-instance lock that was not obtained.
StartRefusal lockRefusal(QLockFile::LockError error);

// How long to wait for the lock: right after a self-update the previous copy
// may still be closing. KESTRUN_LOCK_WAIT_AFTER_UPDATE_MS replaces the 30 s
// so that tests need not wait that long.
int lockWaitMilliseconds(qint64 previousBuild);

} // namespace kestrun::ui
