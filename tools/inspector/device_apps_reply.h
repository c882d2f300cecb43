#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun::inspector {

// One app as the device's installation service lists it.
struct DeviceApp {
    std::string bundleId;
    std::string name; // display name, else bundle name, else empty
    std::string shortVersion;
    bool demoted = false; // offloaded: only the icon and the data remain
    std::int64_t storeId = 0; // 0 when the app carries no App Store item id
};

// The outcome of one device listing. An empty errorCode means success.
struct DeviceAppsResult {
    std::string errorCode;
    std::vector<DeviceApp> apps;
};

DeviceAppsResult deviceAppsFailure(std::string errorCode);

// The reply: one JSON object and a line feed. schema_version, success, on
// failure error_code and a Russian message, and always "apps" last, so that
// readers that take the first occurrence of a key anywhere in the text find
// the envelope's own keys. A listing too large for the callers' output cap
// becomes the failure "too_large".
std::string deviceAppsReply(const DeviceAppsResult& result);

// 0 for a listing, 2 for a command line it did not accept, 1 otherwise.
int deviceAppsExitCode(const DeviceAppsResult& result);

// The Russian text shown to the user for each failure code.
std::string deviceAppsMessage(std::string_view errorCode);

// The callers read at most 16 MiB of merged output.
inline constexpr std::size_t kMaxDeviceAppsReply = 15 * 1024 * 1024;

} // namespace kestrun::inspector
