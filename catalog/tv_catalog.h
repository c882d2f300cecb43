#pragma once

#include "catalog/recommended_apps.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The built-in Apple TV catalogue. An Apple TV install needs the External
// Version ID of a tvOS build: without it the App Store hands out the iPhone
// version, and apps withdrawn from the store cannot be found at all.
namespace kestrun {

// The build to download for an Apple TV, or why the install must not start.
struct AppleTvInstallPlan {
    std::string externalVersionId; // empty whenever error is set
    std::string error; // Russian; empty when the install may go on
};

// The 35 built-in rows, category "appletv", built once and kept.
const std::vector<RecommendedApp>& appleTvCatalog();

// 1 to 19 digits without a leading zero: the form of a build's External
// Version ID.
bool isExternalVersionId(const std::string& id);

// The entered External Version ID, else the row's own; refused when there
// is none, when it is not 1 to 19 digits without a leading zero, or when the
// row's own build needs a newer tvOS than the device has.
AppleTvInstallPlan planAppleTvInstall(
    const RecommendedApp& app, const std::string& enteredExternalVersionId, const std::string& deviceTvOsVersion);

// Whether the catalogue's build of that app came out after 1 September
// 2026, when the App Store may no longer hand such builds out; nothing when
// the catalogue does not describe that build.
std::optional<bool> appleTvBuildAfterCutoff(std::int64_t storeId, const std::string& externalVersionId);

} // namespace kestrun
