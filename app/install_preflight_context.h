#pragma once

#include "catalog/recommended_apps.h"
#include "prepare/prepared_ipa.h"

#include <cstdint>
#include <string>

// One install request as the window checked it when the user asked. It is
// shared read-only between the window and its background checks and never
// changed once made: a later step that needs other values (the prepared IPA,
// the sign-in channel's proxy) builds a copy. Strings are UTF-8.
struct InstallPreflightContext {
    int row = -1; // in the shown catalogue rows at request time
    // The row as it was; after preparation its Store ID and bundle
    // identifier are the prepared IPA's.
    kestrun::RecommendedApp app;
    kestrun::ui::PreparedIpaPtr prepared; // null until prepared
    std::string catalogueBundleId; // the row's, kept through preparation
    std::string inspectorPath;
    std::string ipatoolPath;
    std::string goIosPath;
    std::string ideviceinstallerPath;
    std::string ideviceToolsPath;
    std::string udid;
    std::uint64_t catalogueGeneration = 0;
    std::string externalVersionId; // empty: the latest build
    int platform = 0; // kestrun::DevicePlatform: 0 iPhone or iPad, 1 Apple TV
    std::string deviceOsVersion;
    std::string loginProxy; // the sign-in channel's proxy; empty: direct
    bool triedThroughChannel = false;
    std::uint64_t catalogueApplyCount = 0;
};
