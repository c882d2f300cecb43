#pragma once

#include "device/device_apps.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The recommended catalogue: its rows, the reader of the server's document,
// and the questions the install road asks of a row. Pure functions.
namespace kestrun {

// Another App Store entry of the same app (a bank published again under a
// new name, say).
struct AppVariant {
    std::int64_t storeId = 0;
    std::string storeName; // may be empty
    std::string bundleId; // may be empty

    bool operator==(const AppVariant&) const = default;
};

// One catalogue row: a recommendation from the server, a built-in Apple TV
// app, or an app outside the catalogue added for one install.
struct RecommendedApp {
    std::string name;
    std::string storeName; // the App Store title when it differs; may be empty
    std::string bundleId; // empty: taken from the downloaded IPA
    std::int64_t storeId = 0;
    std::string category; // "bank", "appletv" or anything else
    std::vector<AppVariant> variants;
    // The Apple TV build to install; empty in server rows.
    std::string tvExternalVersionId;
    std::string tvVersion;
    std::string minimumTvOs;
    std::string releaseDate; // YYYY-MM-DD
    bool notInRussianStore = false;

    // Listed in the App Store under another name than the one shown; a case
    // difference counts only for letters beyond ASCII.
    bool isRenamedInStore() const;

    bool operator==(const RecommendedApp&) const = default;
};

// The rows of a catalogue document that passed the strict check, in
// document order. Rows without a name or a positive Store ID are dropped.
std::vector<RecommendedApp> parseRecommendedApps(const std::string& text);

// The device's installed (not offloaded) app that is this catalogue app:
// by bundle identifier, and for an app with variants also by any of its
// Store IDs or its variants' bundle identifiers.
std::optional<DeviceAppRecord> findInstalledCatalogApp(
    const RecommendedApp& app, const std::vector<DeviceAppRecord>& records);

} // namespace kestrun
