#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun::inspector {

// The device an IPA is checked for: --platform tvos, --platform ios, or
// nothing (an iPhone or iPad whose OS version the caller does not know).
enum class TargetPlatform { Unspecified, Tvos, Ios };

struct IpaCheckCommand {
    std::string ipaPath;
    std::int64_t storeId = 0;
    std::string bundleId; // empty: not compared
    TargetPlatform platform = TargetPlatform::Unspecified;
};

struct DeviceAppsCommand {
    std::string udid;
};

struct InspectorCommand {
    enum class Kind { IpaCheck, DeviceApps, Invalid };
    Kind kind = Kind::Invalid;
    IpaCheckCommand ipaCheck;
    DeviceAppsCommand deviceApps;
    // For an invalid command line: answer with the device-listing reply
    // (the first argument was "device-apps") rather than the IPA-check one.
    bool invalidDeviceApps = false;
};

// The two command lines, strictly: every option once, each with a value,
// nothing unknown. Anything else is Kind::Invalid.
//   --ipa PATH --store-id N [--bundle-id ID] [--platform tvos|ios]
//   device-apps -udid UDID
InspectorCommand parseInspectorCommand(const std::vector<std::string>& arguments);

// A Store ID as the callers write it: 1 to 19 decimal digits without a
// leading zero that fit a signed 64-bit integer; 0 otherwise.
std::int64_t parseStoreId(const std::string& text);

} // namespace kestrun::inspector
