#pragma once

#include "tools/inspector/device_apps_reply.h"

#include <plist/plist.h>
#include <vector>

namespace kestrun::inspector {

// The attributes asked of the installation service for every app.
inline constexpr const char* kListingAttributes[] = {
    "CFBundleIdentifier",
    "CFBundleDisplayName",
    "CFBundleName",
    "CFBundleShortVersionString",
    "IsDemotedApp",
    "iTunesMetadata",
};

// The apps of the installation service's Browse answer (an array of app
// dictionaries), in its order. Entries without a bundle identifier are
// left out; a Store ID comes from the app's iTunes metadata (a property
// list in a data value) when it holds a usable item id.
std::vector<DeviceApp> appsFromListing(plist_t listing);

// The App Store item id in an app's iTunesMetadata value: the metadata as
// property-list bytes in a data node, or already as a dictionary. 0 when
// there is none.
std::int64_t storeIdFromMetadata(plist_t metadata);

} // namespace kestrun::inspector
