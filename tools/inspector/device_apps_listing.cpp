/*
 * Turns the installation service's app listing into DeviceApp records. appsFromListing walks the
 * array, skips entries that are not dictionaries or have no bundle identifier, and fills each
 * record from string, boolean and metadata keys. storeIdFromMetadata reads the store item id from
 * iTunesMetadata, which comes either as a dictionary or as data holding a serialized property list
 * that it parses itself.
 */
#include "tools/inspector/device_apps_listing.h"

#include "tools/inspector/property_list.h"

#include <optional>
#include <string>

namespace kestrun::inspector {
namespace {

// The device's own dictionaries: a repeated key is not expected, so the
// first one counts, as the service's other clients read it.
std::string text(plist_t app, const char* key)
{
    // A missing or non-string value reads as the empty string.
    return stringValue(plist_dict_get_item(app, key)).value_or(std::string());
}

bool isTrue(plist_t node)
{
    // Only a real boolean counts; a string "true" or an integer 1 reads as false.
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return false;
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

} // namespace

std::int64_t storeIdFromMetadata(plist_t metadata)
{
    if (!metadata)
        return 0;
    if (plist_get_node_type(metadata) == PLIST_DICT)
        return storeIdentifierValue(plist_dict_get_item(metadata, "itemId"));
    if (plist_get_node_type(metadata) != PLIST_DATA)
        return 0;
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(metadata, &length);
    // Empty data gives 0 without parsing.
    if (!bytes || length == 0)
        return 0;
    // Data that does not parse, or whose top is not a dictionary, gives 0.
    const PropertyList parsed = PropertyList::parse(std::string_view(bytes, static_cast<std::size_t>(length)));
    if (!parsed || plist_get_node_type(parsed.root()) != PLIST_DICT)
        return 0;
    return storeIdentifierValue(plist_dict_get_item(parsed.root(), "itemId"));
}

std::vector<DeviceApp> appsFromListing(plist_t listing)
{
    std::vector<DeviceApp> apps;
    if (!listing || plist_get_node_type(listing) != PLIST_ARRAY)
        return apps;
    const std::uint32_t count = plist_array_get_size(listing);
    // Skipped entries leave reserved capacity unused.
    apps.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        plist_t entry = plist_array_get_item(listing, i);
        if (!entry || plist_get_node_type(entry) != PLIST_DICT)
            continue;
        DeviceApp app;
        app.bundleId = text(entry, "CFBundleIdentifier");
        // An entry without a usable identifier is left out of the result.
        if (app.bundleId.empty())
            continue;
        app.name = text(entry, "CFBundleDisplayName");
        // CFBundleName stands in when the display name is missing or empty.
        if (app.name.empty())
            app.name = text(entry, "CFBundleName");
        app.shortVersion = text(entry, "CFBundleShortVersionString");
        app.demoted = isTrue(plist_dict_get_item(entry, "IsDemotedApp"));
        app.storeId = storeIdFromMetadata(plist_dict_get_item(entry, "iTunesMetadata"));
        apps.push_back(std::move(app));
    }
    return apps;
}

} // namespace kestrun::inspector
