#pragma once

#include <string>

namespace kestrun {

// The settings the program keeps between runs.
struct Settings {
    // Keep a local copy of every downloaded and checked IPA, so that a
    // reinstall of the same build needs no new download.
    bool keepDownloadedCopies = true;
};

// The per-user folder of the program's data (the roaming application-data
// folder joined with "Кеструн"): the IPA cache and the update downloads live
// below it; start-up refuses to run unless the settings file lies there too.
// When that folder is unknown or its path is 512 UTF-16 units or longer, the
// temporary folder stands in. Nothing is created; safe on any thread.
std::string settingsDirectory();

} // namespace kestrun
