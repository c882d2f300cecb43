#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The connected device as go-ios describes it, and the questions every screen
// asks of it. Pure functions, safe on any thread.
namespace kestrun {

// The install target: which App Store platform the apps are for.
enum class DevicePlatform : std::int32_t {
    IPhoneOrIPad = 0,
    AppleTv = 1,
};

// Every field is empty when go-ios did not report it.
struct DeviceInfo {
    std::string udid; // as go-ios prints it, not normalized
    std::string chipId; // "0x" and upper-case hexadecimal
    std::string name;
    std::string productType; // iPhone15,2, AppleTV11,1, ...
    std::string osVersion;
    std::string deviceClass; // iPhone, iPad, AppleTV, ...

    bool isIPhone() const;
    bool isIPad() const;
    // Also when only the product type tells, as for a record without a class.
    bool isAppleTV() const;
    // "tvOS", "iPadOS" or "iOS".
    std::string platformName() const;
    // The model's name as Apple sells it, else the product type itself.
    std::string marketingName() const;

    bool operator==(const DeviceInfo&) const = default;
};

// The record from the output of `ios info`.
DeviceInfo parseDeviceInfo(const std::string& output);

// The UDIDs of `ios list` output, in order, duplicates kept.
std::vector<std::string> parseDeviceList(const std::string& output);

// 1 when a is newer than b, -1 when older, 0 when equal; no value unless both
// are 1 to 4 dot-separated groups of 1 to 6 digits. Missing groups count as 0.
std::optional<int> compareOsVersions(const std::string& a, const std::string& b);

// The refusal for an Apple device that is neither an iPhone, an iPad nor an
// Apple TV.
std::string unsupportedDeviceMessage(const DeviceInfo& info);

} // namespace kestrun
