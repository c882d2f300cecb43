/*
 * Turns app listings printed by device tools into DeviceAppRecord lists. parseDeviceApps reads
 * objects carrying CFBundle keys, and parseInspectorDeviceApps reads the versioned reply of the
 * inspector's device-apps command, whose arguments inspectorDeviceAppsArguments builds.
 * installedBundleIdentifiers gathers bundle ids from the last output line that has any. cloudApps
 * keeps the demoted records that are not web clips, fills their missing store ids from a catalogue
 * text through storeIdentifierFromCatalog, and sorts them by name.
 */
#include "device/device_apps.h"

#include "device/ascii_text.h"
#include "device/device_app_fields.h"
#include "device/goios_command.h"
#include "platform/json_scanners.h"

#include <algorithm>
#include <string_view>

namespace kestrun {
namespace {

using detail::displaySafe;
using detail::positiveDecimal;
using detail::stringField;
using detail::trueField;
using detail::valueOf;

// Shown when the version is absent or empty.
constexpr std::string_view kNoVersion = "—";
// Bundle ids with this prefix count as web clips and are left out of cloudApps.
constexpr std::string_view kWebClipPrefix = "com.apple.WebKit.PushBundle.";

// The first of the candidate names that is still something once made safe.
std::string shownName(const std::optional<std::string>& displayName, const std::optional<std::string>& bundleName,
    const std::string& bundleId)
{
    // When neither name leaves anything after displaySafe, the bundle id is shown as it stands,
    // without that filtering.
    for (const std::optional<std::string>& candidate : { displayName, bundleName }) {
        if (candidate) {
            std::string safe = displaySafe(*candidate);
            if (!safe.empty())
                return safe;
        }
    }
    return bundleId;
}

std::string versionOrDash(const std::optional<std::string>& version)
{
    return version && !version->empty() ? *version : std::string(kNoVersion);
}

// The digits at the start of the value, for numbers written as JSON numbers.
std::string_view digitsAt(std::string_view text, std::size_t at)
{
    // Example: for `"schema_version": 1,` with `at` on the 1, this gives "1"; a quoted value gives
    // an empty view.
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return text.substr(at, end - at);
}

} // namespace

// Objects without a non-empty CFBundleIdentifier are skipped, and the rest keep their order. The
// store id is read only for demoted apps, from the base64 text of iTunesMetadata.
std::vector<DeviceAppRecord> parseDeviceApps(const std::string& output)
{
    std::vector<DeviceAppRecord> records;
    for (const std::string& object : jsonObjectsIn(output)) {
        std::optional<std::string> bundleId = stringField(object, "CFBundleIdentifier");
        if (!bundleId || bundleId->empty())
            continue;
        DeviceAppRecord record;
        record.bundleId = std::move(*bundleId);
        record.name = shownName(
            stringField(object, "CFBundleDisplayName"), stringField(object, "CFBundleName"), record.bundleId);
        record.version = versionOrDash(stringField(object, "CFBundleShortVersionString"));
        record.demoted = trueField(object, "IsDemotedApp");
        if (record.demoted) {
            if (const std::optional<std::string> metadata = stringField(object, "iTunesMetadata"))
                record.storeId = storeIdentifierFromMetadata(decodeStandardBase64(*metadata));
        }
        records.push_back(std::move(record));
    }
    return records;
}

bool isWebClip(const std::string& bundleId)
{
    return bundleId.starts_with(kWebClipPrefix);
}

std::vector<std::string> installedBundleIdentifiers(const std::string& output)
{
    const std::vector<std::string> lines = linesOf(output);
    std::vector<std::string> identifiers;
    // Walks lines from last to first and stops after the first line that yields any id; the result
    // is sorted and has no duplicates.
    for (auto line = lines.rbegin(); line != lines.rend() && identifiers.empty(); ++line) {
        for (const std::string& object : jsonObjectsIn(*line)) {
            std::optional<std::string> identifier = jsonStringField(object, "CFBundleIdentifier");
            if (identifier && !identifier->empty())
                identifiers.push_back(std::move(*identifier));
        }
    }
    std::sort(identifiers.begin(), identifiers.end());
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    return identifiers;
}

std::vector<std::string> inspectorDeviceAppsArguments(const std::string& udid)
{
    return { "device-apps", "-udid", udid };
}

// With no object carrying schema_version, or a version other than a bare 1, the default reply
// comes back. A version-1 reply without apps gives the code "unsupported". When success is not the
// literal true, the error code and message are kept, but ok stays false.
InspectorDeviceApps parseInspectorDeviceApps(const std::string& output)
{
    InspectorDeviceApps reply;
    // The last object that carries a schema is the reply; log lines and
    // earlier objects around it do not count.
    const std::vector<std::string> objects = jsonObjectsIn(output);
    const auto envelope = std::find_if(objects.rbegin(), objects.rend(),
        [](const std::string& object) { return valueOf(object, "schema_version") != std::string_view::npos; });
    if (envelope == objects.rend())
        return reply;
    const std::string& text = *envelope;
    if (positiveDecimal(digitsAt(text, valueOf(text, "schema_version"))) != 1)
        return reply;
    if (valueOf(text, "apps") == std::string_view::npos) {
        reply.errorCode = "unsupported";
        return reply;
    }
    reply.errorCode = stringField(text, "error_code").value_or(std::string());
    reply.message = stringField(text, "message").value_or(std::string());
    if (!trueField(text, "success"))
        return reply;

    for (const std::string& object : jsonObjectsIn(jsonArrayField(text, "apps"))) {
        std::optional<std::string> bundleId = stringField(object, "bundle_id");
        if (!bundleId || bundleId->empty())
            continue;
        DeviceAppRecord record;
        record.bundleId = std::move(*bundleId);
        record.name = shownName(stringField(object, "name"), std::nullopt, record.bundleId);
        record.version = versionOrDash(stringField(object, "short_version"));
        record.demoted = trueField(object, "demoted");
        // Only a quoted store id is read; a JSON number there leaves storeId as it was.
        if (const std::optional<std::string> storeId = stringField(object, "store_id"))
            record.storeId = positiveDecimal(*storeId);
        reply.apps.push_back(std::move(record));
    }
    reply.ok = true;
    return reply;
}

// Looks for "bundleId": followed by bare digits, first with the id as given, then
// ASCII-lowercased. Ids holding a quote or backslash are refused because they are spliced into the
// quoted search pattern. Example: {"com.x.app": 123} gives 123, and a quoted number gives 0.
std::int64_t storeIdentifierFromCatalog(const std::string& catalogueText, const std::string& bundleId)
{
    if (bundleId.empty() || bundleId.find_first_of("\"\\") != std::string::npos)
        return 0;
    std::size_t at = valueOf(catalogueText, bundleId);
    if (at == std::string_view::npos)
        at = valueOf(catalogueText, detail::lowerAscii(bundleId));
    if (at == std::string_view::npos)
        return 0;
    return positiveDecimal(digitsAt(catalogueText, at));
}

std::vector<DeviceAppRecord> cloudApps(const std::vector<DeviceAppRecord>& records, const std::string& catalogueText)
{
    std::vector<DeviceAppRecord> offloaded;
    for (const DeviceAppRecord& record : records) {
        if (!record.demoted || isWebClip(record.bundleId))
            continue;
        offloaded.push_back(record);
        // A store id below 1 counts as missing and is looked up in the catalogue.
        if (offloaded.back().storeId < 1)
            offloaded.back().storeId = storeIdentifierFromCatalog(catalogueText, record.bundleId);
    }
    // A stable sort on ASCII-lowercased names: equal names keep their input order, and bytes
    // beyond ASCII compare by raw value.
    std::stable_sort(offloaded.begin(), offloaded.end(), [](const DeviceAppRecord& a, const DeviceAppRecord& b) {
        return detail::lowerAscii(a.name) < detail::lowerAscii(b.name);
    });
    return offloaded;
}

} // namespace kestrun
