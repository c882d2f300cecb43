#pragma once

#include "catalog/recommended_apps.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrun {

// Which tvOS build an Apple TV install downloads, or why it must not start.
struct AppleTvInstallPlan {
    std::string externalVersionId; // empty whenever error is set
    std::string error; // a Russian sentence; empty when the install may go on
};

// The entered External Version ID, else the row's own; refused when there is
// none, when it is not 1 to 19 digits without a leading zero, or when the
// row's own build needs a newer tvOS than the device has.
AppleTvInstallPlan planAppleTvInstall(
    const RecommendedApp& app, const std::string& enteredExternalVersionId, const std::string& deviceTvOsVersion);

// Whether the built-in Apple TV catalogue dates that build after 1 September
// 2026; nothing when the catalogue does not describe it.
std::optional<bool> appleTvBuildAfterCutoff(std::int64_t storeId, const std::string& externalVersionId);

} // namespace kestrun
