#include "tools/inspector/device_apps_lister.h"

namespace kestrun::inspector {

// Built where libimobiledevice is not to be had (the Windows build): the
// program then lists the device's apps through go-ios and ideviceinstaller.
DeviceAppsResult listDeviceApps(const std::string&)
{
    return deviceAppsFailure("unavailable");
}

} // namespace kestrun::inspector
