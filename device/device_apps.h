#pragma once

#include <cstdint>
#include <string>

namespace kestrun {

// One app on the device, as any of the app listings reports it.
struct DeviceAppRecord {
    std::string bundleId;
    std::string name; // display-safe; the bundle identifier when the listing gives none
    std::string version; // "—" when the listing gives none
    bool demoted = false; // offloaded: only its icon and data remain on the device
    std::int64_t storeId = 0; // 0 when the listing gives none
};

} // namespace kestrun
