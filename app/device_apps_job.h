#pragma once

#include "device/device_apps.h"
#include "device/goios_command.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The background half of reading the device's app lists: the inspector
// first, then go-ios, then ideviceinstaller for the offloaded apps the
// others did not give. Runs on a background thread and blocks on every tool
// run; reads nothing but its request and the shared generation counter.
namespace kestrun::ui {

struct DeviceAppsRequest {
    std::string goIosPath;
    std::string ideviceInstallerPath; // empty: no fallback listing
    std::string inspectorPath; // empty: the offloaded apps may stay unknown
    std::string udid;
    // The bundle-identifier to Store ID table, as text.
    std::string catalogueText;
    bool appleTv = false;
    // The window's counter and the value it took for this read: once they
    // differ, the read is void and starts no further tool.
    std::shared_ptr<const std::atomic<std::uint64_t>> generationCounter;
    std::uint64_t generation = 0;
};

struct DeviceAppLists {
    std::vector<kestrun::InstalledApp> installed; // the apps that are not offloaded
    std::vector<DeviceAppRecord> offloaded; // as cloudApps gives them
    std::string error; // go-ios failed and nothing made up for it: neither list is usable
    std::string note; // why the offloaded apps may be missing
    std::string udid;
    std::uint64_t generation = 0;
    int appCount = -1; // the apps the device reported; -1 when unknown
};

DeviceAppLists readDeviceAppLists(const DeviceAppsRequest& request);

} // namespace kestrun::ui
