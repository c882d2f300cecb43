#pragma once

#include "device/device_info.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The background half of the device refresh: from go-ios, usbmuxd and
// idevice_id it finds the one device on the cable, reads it and checks it.
// Runs on a background thread and blocks on every tool run and socket wait;
// reads nothing but its snapshot and touches no window state.
namespace kestrun::ui {

// What the window hands the job when a refresh starts.
struct DeviceDiscoverySnapshot {
    std::string goIosPath;
    std::string ideviceIdPath; // empty when the tool was not found
    std::set<std::string> hiddenDevices; // normalized UDIDs the user hid
    std::uint64_t generation = 0;
    int deviceInfoTimeoutMs = 30000; // `ios info` of the chosen device
    int probeInfoTimeoutMs = 5000; // each `ios info` probe of an unknown kind
    // The pause before the second `ios list` after a failed first one.
    int listRetryDelayMs = 1500;
};

struct DeviceDiscoveryOutcome {
    DeviceInfo device; // every field empty when no device was confirmed
    std::string message; // for the device card; empty exactly when a device was confirmed
    std::uint64_t generation = 0;
    std::vector<std::string> listedIds; // normalized, as go-ios listed them
    std::vector<std::string> keptIds; // normalized, after the cable and hidden filters
    std::string diagnostic; // one technical line
    std::string trustId; // the device that needs trust or pairing, as go-ios listed it
    std::optional<std::set<std::string>> usbSet; // normalized UDIDs known to be on the cable
    bool retryWanted = false;
    bool appleTvTarget = false;
    bool appleTvNearby = false;
};

DeviceDiscoveryOutcome runDeviceDiscovery(const DeviceDiscoverySnapshot& snapshot);

} // namespace kestrun::ui
