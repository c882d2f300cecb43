#pragma once

#include "catalog/recommended_apps.h"
#include "catalog/recommended_catalog_envelope.h" // validBundleIdentifier

#include <cstdint>
#include <string>
#include <vector>

// How the text a user types or pastes names an App Store app: a Store ID, an
// App Store link that carries one, or a bundle identifier; and which row of
// the shown catalogue it names. Pure functions over UTF-8 bytes, where only
// ASCII bytes count as blanks, digits, letters or separators. Standard C++
// despite the namespace: the window's install road knows them by this name.
namespace kestrun::ui {

// The outcome of resolveStoreId.
struct StoreIdResolution {
    // 0 one row carries the ID and its bundle identifier is acceptable,
    // 1 empty input, 2 no Store ID in it (or over 4096 bytes), 3 the ID is
    // zero or too large, 4 the catalogue was not to be checked, 5 no row
    // carries it, 6 several rows do, 7 the one row's bundle identifier is
    // unacceptable, 8 no row carries it and apps outside are allowed.
    int status = 1;
    std::int64_t storeId = 0; // the ID read; 0 when none
    int rowIndex = -1; // the row; -1 unless status is 0
};

// The link form: "id" (any case) at the start or after '/', '?' or '&',
// followed by 5 or more digits. 0 with storeId set, 2 when there is no such
// run, 3 when the first run found is zero or too large.
int parseStoreIdentifierText(const std::string& text, long long& storeId);

// The Store ID of a bare number or a link; 0 when there is none.
long long storeIdentifierFromInput(const std::string& input);

// The trimmed input when it is a bundle identifier with a dot and holds no
// Store ID; else empty.
std::string bundleIdentifierFromInput(const std::string& input);

// Empty (after trimming) or 1 to 20 ASCII digits.
bool validExternalVersionId(const std::string& text);

// checkCatalogue: the rows may be trusted for the check; allowExternal: an
// app outside the catalogue may be installed.
StoreIdResolution resolveStoreId(const std::string& input, const std::vector<kestrun::RecommendedApp>& rows,
    bool checkCatalogue, bool allowExternal);

} // namespace kestrun::ui
