#pragma once

#include "tools/inspector/device_apps_reply.h"

#include <string>

namespace kestrun::inspector {

// Asks the device's installation service, through usbmuxd (the one in
// USBMUXD_SOCKET_ADDRESS when that is set), for its user apps, offloaded
// ones included. A build without the device libraries answers the failure
// "unavailable" at once.
DeviceAppsResult listDeviceApps(const std::string& udid);

} // namespace kestrun::inspector
