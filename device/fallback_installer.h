#pragma once

#include <QString>
#include <chrono>

// The libimobiledevice installers the install worker falls back on when
// go-ios cannot install an IPA: «Резерв 2» runs ideviceinstaller, «Резерв 3»
// the idevice-tools multi-tool. Both block until the tool ends and must not
// run at the same time (they share the ASCII-path copy of the IPA).
namespace kestrun::ui {

struct FallbackInstallResult {
    // False when the tool is not there and nothing was tried.
    bool attempted = false;
    bool installed = false;
    // Russian, with the device identifier masked; empty on success and when
    // nothing was attempted.
    QString message;
};

// `expectedSha256` is the hexadecimal digest of the prepared IPA (empty
// skips the check of the copy).
FallbackInstallResult installViaLibimobile(
    const QString& toolPath, const QString& ipaPath, const QString& expectedSha256, const QString& udid);
FallbackInstallResult installViaIdeviceTools(
    const QString& toolPath, const QString& ipaPath, const QString& expectedSha256, const QString& udid);

namespace detail {

// The limit of one tool run, 15 minutes in the program; tests shorten it.
void setFallbackRunLimitForTesting(std::chrono::milliseconds limit);

} // namespace detail
} // namespace kestrun::ui
