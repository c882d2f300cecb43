#pragma once

#include "platform/settings.h"

#include <cstdint>
#include <string>

// The settings file: one small UTF-8 text that the store accepts only in the
// exact form it writes itself. Loading never repairs or rewrites it; saving
// replaces it atomically, owner-only, and reads it back.
namespace kestrun::ui {

inline constexpr std::uint32_t kSettingsMissing = 0;
inline constexpr std::uint32_t kSettingsLoaded = 1;
inline constexpr std::uint32_t kSettingsFailed = 2;

struct SettingsLoadResult {
    // kSettingsMissing (no file: the defaults), kSettingsLoaded or kSettingsFailed.
    std::uint32_t status = kSettingsMissing;
    // What the file holds when loaded; the defaults when there is no file;
    // after a failure the choice that keeps nothing, which is what the
    // unreadable file may have said.
    Settings settings;
    // One Russian sentence when the load failed, else empty.
    std::string error;
};

// Qt's folder for the application's roaming data (%APPDATA%\Кеструн on
// Windows, as no organisation is set) joined with "settings" (Qt's forward
// slashes), as UTF-8; empty when Qt reports none. Start-up refuses to run
// unless this is the one persistent folder.
std::string defaultSettingsPath();

// Loads the file at defaultSettingsPath(), creating its folder when missing.
SettingsLoadResult loadSettingsStore();

bool saveSettingsStore(const Settings& settings, std::string* error);

// Writes the settings so that the next load returns them, and proves it by
// loading them back. The defaults are stored as no file at all: their text
// is empty, and the loader reads a missing file as the defaults. A failure
// leaves the previous file as it was. `error` is cleared on entry.
bool saveSettingsStoreAtPath(const std::string& path, const Settings& settings, std::string* error);

} // namespace kestrun::ui
