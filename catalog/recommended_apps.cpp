/*
 * Reads the recommended catalogue out of JSON text with the tolerant scanners, and matches a
 * catalogue row against a device's app records. parseRecommendedApps turns each object of the
 * top-level "apps" array into a row, and variantsOf fills each row's variant list in the same way.
 * findInstalledCatalogApp looks only among records that are not demoted. It tries the bundle
 * identifier first and then, for rows with variants, the Store IDs and the variants' bundle
 * identifiers.
 */
#include "catalog/recommended_apps.h"

#include "device/ascii_text.h"
#include "platform/json_scanners.h"

#include <algorithm>

namespace kestrun {
namespace {

using detail::lowerAscii;

std::string stringOf(const std::string& object, const char* key)
{
    // A field that is missing or not a string reads as empty, so callers test for emptiness rather
    // than presence.
    return jsonStringField(object, key).value_or(std::string());
}

bool sameIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    // The length test skips lowering two strings that cannot match. Only ASCII letters fold, so
    // other bytes must be equal exactly.
    return a.size() == b.size() && lowerAscii(a) == lowerAscii(b);
}

std::vector<AppVariant> variantsOf(const std::string& app)
{
    std::vector<AppVariant> variants;
    for (const std::string& object : jsonObjectsIn(jsonArrayField(app, "variants"))) {
        const std::int64_t storeId = jsonNumberField(object, "store_id");
        // A variant without a positive Store ID is dropped. Its name and bundle may stay empty.
        if (storeId > 0)
            variants.push_back({ storeId, stringOf(object, "store_name"), stringOf(object, "bundle_id") });
    }
    return variants;
}

} // namespace

bool RecommendedApp::isRenamedInStore() const
{
    // "Bank" against "BANK" is not a rename, because both lower to the same ASCII text. A case
    // change in a Cyrillic letter does count.
    return !storeName.empty() && lowerAscii(name) != lowerAscii(storeName);
}

std::vector<RecommendedApp> parseRecommendedApps(const std::string& text)
{
    const std::string apps = jsonArrayField(text, "apps");
    std::vector<RecommendedApp> rows;
    // When there is no "apps" array, the objects of the whole text are read as rows.
    for (const std::string& object : jsonObjectsIn(apps.empty() ? text : apps)) {
        RecommendedApp row;
        row.name = stringOf(object, "name");
        row.storeId = jsonNumberField(object, "store_id");
        // A row needs both a name and a positive Store ID; anything less is skipped before the
        // other fields are read.
        if (row.name.empty() || row.storeId <= 0)
            continue;
        row.storeName = stringOf(object, "store_name");
        row.bundleId = stringOf(object, "bundle_id");
        row.category = stringOf(object, "category");
        row.variants = variantsOf(object);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<DeviceAppRecord> findInstalledCatalogApp(
    const RecommendedApp& app, const std::vector<DeviceAppRecord>& records)
{
    // Demoted records never match.
    std::vector<const DeviceAppRecord*> installed;
    for (const DeviceAppRecord& record : records) {
        if (!record.demoted)
            installed.push_back(&record);
    }
    const auto first = [&installed](auto matches) -> std::optional<DeviceAppRecord> {
        const auto found = std::find_if(
            installed.begin(), installed.end(), [&matches](const DeviceAppRecord* record) { return matches(*record); });
        return found == installed.end() ? std::nullopt : std::optional<DeviceAppRecord>(**found);
    };

    // The bundle is tried over all records first, so a bundle match wins over a Store ID match on
    // an earlier record.
    if (!app.bundleId.empty()) {
        if (auto found
            = first([&app](const DeviceAppRecord& r) { return sameIgnoringAsciiCase(r.bundleId, app.bundleId); }))
            return found;
    }
    // Without variants the Store ID is never consulted, so a row with an empty bundle finds
    // nothing.
    if (app.variants.empty())
        return std::nullopt;
    return first([&app](const DeviceAppRecord& record) {
        // The positive test keeps a record with a zero Store ID from matching a row or variant
        // whose ID is also zero.
        if (record.storeId > 0 && record.storeId == app.storeId)
            return true;
        return std::any_of(app.variants.begin(), app.variants.end(), [&record](const AppVariant& variant) {
            return (record.storeId > 0 && record.storeId == variant.storeId)
                || (!variant.bundleId.empty() && sameIgnoringAsciiCase(record.bundleId, variant.bundleId));
        });
    });
}

} // namespace kestrun
