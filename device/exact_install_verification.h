#pragma once

#include "device/goios_command.h"
#include "platform/command_result.h"

#include <QHash>
#include <QString>
#include <string>

// Proof that an install landed, read from go-ios `apps` listings taken
// before and after it. Pure functions, safe on any thread.
namespace kestrun::ui {

struct InstalledApp {
    // "CFBundleShortVersionString"; a null string when absent or null.
    QString shortVersion;
    // "CFBundleVersion"; likewise.
    QString buildVersion;
    // "IsDemotedApp": the offloaded placeholder of an app.
    bool demoted = false;
};

struct InstalledApps {
    // The listing was read whole and accepted; `apps` is empty otherwise.
    bool ok = false;
    // Keyed by the exact, case-sensitive bundle identifier.
    QHash<QString, InstalledApp> apps;
};

// Reads a go-ios `apps` run strictly: a successful run of 1 byte to 16 MiB
// holding exactly one app array among clean log objects. Anything doubtful
// (an error log, a half-written or second array, text between the values, a
// malformed entry) gives a listing that is not `ok`.
InstalledApps parseInstalledApps(const CommandResult& result);

// Confirmed only when the listing after the install holds the app, not as a
// placeholder, and it was absent or a placeholder before or its version pair
// changed: the same build as before proves nothing.
DeviceOutcome confirmExactInstalledApp(
    const CommandResult& after, const std::string& bundleId, const InstalledApps& before);

// The listing is good and shows the app as the placeholder of an offloaded
// app (the device has not swapped in the new build yet).
bool isDemotedPlaceholder(const CommandResult& listing, const std::string& bundleId);

} // namespace kestrun::ui
