#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun::inspector {

// What iTunesMetadata.plist says about the purchase.
struct StoreMetadata {
    bool readable = false; // a property list with a dictionary at the top
    std::int64_t itemId = 0; // 0 when missing, repeated or not a positive integer
    std::string bundleId; // softwareVersionBundleId; empty when missing or repeated
    std::string appleId; // the purchasing account; empty when unknown
};

StoreMetadata parseStoreMetadata(std::string_view bytes);

// Which devices an app's Info.plist says it runs on. Both and Other match
// no target: an app that claims iPhone and Apple TV at once, and one built
// only for other devices (Mac, Apple Watch, Apple Vision).
enum class AppPlatform { Ios, Tvos, Both, Other };

// What the app's own Info.plist says.
struct AppInfo {
    bool readable = false;
    std::string bundleId; // empty when missing, repeated or not a string
    std::string minimumOs; // MinimumOSVersion without surrounding blanks; may be empty
    AppPlatform platform = AppPlatform::Ios;
};

AppInfo parseAppInfo(std::string_view bytes);

} // namespace kestrun::inspector
