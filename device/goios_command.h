#pragma once

#include "device/device_info.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The go-ios command lines and the reading of what go-ios prints: failure
// texts, Apple TV refusals, trust markers, and one app in an `apps` listing.
// Pure functions over UTF-8 text, safe on any thread.
namespace kestrun {

struct InstalledApp {
    std::string bundleId;
    std::string name;
    std::string version;

    bool operator==(const InstalledApp&) const = default;
};

enum class DeviceOutcome : int {
    Confirmed = 0,
    NotConfirmed = 1,
};

std::vector<std::string> deviceListArguments();
std::vector<std::string> deviceInfoArguments(const std::string& udid);
std::vector<std::string> installedAppsArguments(const std::string& udid);
std::vector<std::string> installArguments(const std::string& ipaPath, const std::string& udid);
std::vector<std::string> pairArguments(const std::string& udid);

// The text split at every CR and LF, empty pieces dropped, lines untrimmed.
std::vector<std::string> linesOf(const std::string& text);

// The Russian failure text for a failed go-ios run. Callers pass it through
// redactDeviceIdentifier before showing it.
std::string errorMessage(const std::string& output);

// The same reading for the device card, which never shows go-ios's own
// English: the Russian advice that fits the failure, or nothing when no
// advice does.
std::optional<std::string> deviceFailureAdvice(const std::string& output);

// The most telling technical line, cut to maxBytes at a character boundary
// and marked with "…"; empty when go-ios wrote nothing.
std::string technicalErrorText(const std::string& output, std::uint64_t maxBytes);

std::string installFailureMessage(const std::string& output, DevicePlatform platform);

// The explanation for a package the Apple TV refused, or an empty text.
std::string appleTvInstallRefusal(const std::string& output);

// The device refused because this computer is not trusted or not paired.
bool isTrustFailure(const std::string& output);
// A trust failure, or pairing or the trust prompt mentioned at all.
bool mentionsPairing(const std::string& output);

// Every occurrence of udid replaced by "устройства".
std::string redactDeviceIdentifier(const std::string& text, const std::string& udid);

// The app from the latest `ios apps` listing in the output.
std::optional<InstalledApp> findInstalledApp(const std::string& output, const std::string& bundleId);
DeviceOutcome confirmInstallation(const std::string& output, const std::string& bundleId);

} // namespace kestrun
