#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The apps on the device as go-ios, ideviceinstaller and the inspector list
// them, and the offloaded ones among them. Pure functions over tool output,
// safe on any thread.
namespace kestrun {

// One app on the device, as any of the app listings reports it.
struct DeviceAppRecord {
    std::string bundleId;
    std::string name; // display-safe; the bundle identifier when the listing gives none
    std::string version; // "—" when the listing gives none
    bool demoted = false; // offloaded: only its icon and data remain on the device
    std::int64_t storeId = 0; // 0 when the listing gives none

    bool operator==(const DeviceAppRecord&) const = default;
};

// The inspector's device listing. errorCode is "unsupported" for a reply of
// schema 1 without an app list (a tool older than the listing).
struct InspectorDeviceApps {
    bool ok = false;
    std::vector<DeviceAppRecord> apps; // empty unless ok
    std::string errorCode;
    std::string message; // as the tool wrote it, not sanitised
};

// go-ios `apps`: one record per app object, in output order. Store IDs are
// taken from the metadata of offloaded apps only.
std::vector<DeviceAppRecord> parseDeviceApps(const std::string& output);

// A home-screen web app, not an App Store app.
bool isWebClip(const std::string& bundleId);

// The bundle identifiers of the last line of a go-ios `apps` output that
// names any, sorted by bytes and without duplicates.
std::vector<std::string> installedBundleIdentifiers(const std::string& output);

// ideviceinstaller's XML property-list listing; nothing without "<plist".
std::vector<DeviceAppRecord> parseInstallationProxyPlist(const std::string& text);

// The "itemId" of an app's iTunes metadata, a binary or XML property list;
// 0 when there is none or it is not a positive 64-bit number.
std::int64_t storeIdentifierFromMetadata(const std::string& bytes);

// Standard Base64 (RFC 4648 alphabet, blanks skipped, padding optional);
// empty on any other byte.
std::string decodeStandardBase64(const std::string& text);

std::vector<std::string> inspectorDeviceAppsArguments(const std::string& udid);
InspectorDeviceApps parseInspectorDeviceApps(const std::string& output);

// The Store ID the bundle-identifier table (JSON text, one member per app)
// gives the identifier, trying it as written and then lower-cased; 0 when
// the table does not know it.
std::int64_t storeIdentifierFromCatalog(const std::string& catalogueText, const std::string& bundleId);

// The offloaded App Store apps among the records, missing Store IDs taken
// from the table, sorted stably by name without regard to ASCII case.
std::vector<DeviceAppRecord> cloudApps(const std::vector<DeviceAppRecord>& records, const std::string& catalogueText);

} // namespace kestrun
