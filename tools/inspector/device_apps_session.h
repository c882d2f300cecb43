#pragma once

#include "tools/inspector/device_apps_lister.h"

#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/lockdown.h>
#include <string>

namespace kestrun::inspector {

// The failure code for an error of the device's lockdown service or of the
// installation service.
std::string lockdownFailureCode(lockdownd_error_t error);
std::string installationProxyFailureCode(instproxy_error_t error);

// Offloading came with iOS 11 (and tvOS 11): older systems cannot report
// offloaded apps. An unreadable version counts as new enough.
bool isTooOldForOffloading(const std::string& productVersion);

} // namespace kestrun::inspector
