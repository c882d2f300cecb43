#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun {

// Another App Store entry of the same catalogue app, such as a bank that
// was published again under a new name.
struct AppVariant {
    std::int64_t storeId = 0;
    std::string storeName; // may be empty
    std::string bundleId; // may be empty
};

// One row of the catalogue the dashboard shows: a recommended app from the
// service server, an Apple TV app of the built-in catalogue, or an app the
// user named by ID. Strings are UTF-8.
struct RecommendedApp {
    std::string name;
    std::string storeName; // the App Store title when it differs; may be empty
    std::string bundleId; // may be empty: then the downloaded IPA names it
    std::int64_t storeId = 0;
    std::string category; // "bank", "appletv" or anything else
    std::vector<AppVariant> variants;
    std::string tvExternalVersionId; // the tvOS build to install; Apple TV rows only
    std::string tvVersion;
    std::string minimumTvOs;
    std::string releaseDate; // YYYY-MM-DD
    bool notInRussianStore = false;
};

} // namespace kestrun
