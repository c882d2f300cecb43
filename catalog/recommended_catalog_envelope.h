#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Standard C++ despite the namespace: the catalogue fetch and the window
// know the check by this name.
namespace kestrun::ui {

// The identifier rule of the install road: 1 to 255 bytes of ASCII letters,
// digits, '-' and '.', with no dot at either end and no two dots together.
// Letter case is kept as typed.
bool validBundleIdentifier(std::string_view id);

// Largest catalogue document the program reads.
inline constexpr std::size_t kRecommendedCatalogLimit = 2097152;

// The strict check every catalogue document passes before it is read: one
// JSON object (blanks only around it) with an "apps" array, containers at
// most 128 deep, no key twice in one object, every "store_id" a 64-bit
// integer literal and every "bundle_id" string a plain bundle identifier
// or empty. The tolerant reader relies on these rules.
bool validateRecommendedCatalogEnvelope(const std::string& text);

} // namespace kestrun::ui
