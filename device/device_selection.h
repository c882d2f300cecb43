#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Choosing the one device to work with, and the advice for a usbmuxd that
// refuses connections. Pure functions, safe on any thread.
namespace kestrun::ui {

struct DeviceSelection {
    int status = 0; // 0 no device, 1 exactly one, 2 several
    std::string udid; // the chosen identifier, unchanged, when status is 1
    bool fromSetAside = false; // every identifier was set aside and the choice was made among them
    std::size_t setAsideCount = 0; // set aside while the choice was made among the others
};

DeviceSelection selectSingleDevice(const std::vector<std::string>& ids);

// Identifiers for which setAside answers true (an Apple TV, for the device
// refresh) are chosen only when nothing else is connected. The predicate is
// asked once per non-empty identifier, in order; an empty one selects among
// all identifiers.
DeviceSelection selectSingleDevice(const std::vector<std::string>& ids,
                                   const std::function<bool(const std::string&)>& setAside);

// The Apple-service advice when go-ios output shows that nothing accepts
// connections on usbmuxd's port 27015; empty otherwise.
std::string deviceConnectionHint(const std::string& goIosOutput);

} // namespace kestrun::ui
