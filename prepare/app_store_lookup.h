#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrun::ui {

// The App Store item that carries a bundle identifier.
struct BundleLookupMatch {
    std::int64_t storeId = 0; // its trackId
    std::string bundleId; // as the App Store spells it
    QString name; // its trackName, simplified, at most 120 characters
};

struct BundleLookupOutcome {
    std::optional<BundleLookupMatch> match;
    bool answered = false; // some storefront replied with status 200
    QString failure; // of the last storefront that failed; empty when none did
};

// Asks Apple's public lookup service which item has the bundle identifier,
// in the Russian storefront and then in the US one, each within 15 seconds.
// Blocking: run it on a background thread. A reply that cannot be read
// counts as an answer without a match.
BundleLookupOutcome lookUpBundleInAppStore(const std::string& bundleId);

// The first item of a 200 reply that carries the bundle identifier (in any
// letter case) and a whole trackId from 1 to 2^53 - 1.
std::optional<BundleLookupMatch> bundleLookupMatch(const std::string& body, const std::string& bundleId);

} // namespace kestrun::ui
