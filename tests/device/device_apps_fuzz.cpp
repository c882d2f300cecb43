// Any tool output, however hostile, reads as clean app records: never a
// crash, a hang, an unsafe name or a Store ID out of range.

#include "device/device_app_fields.h"
#include "device/device_apps.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkRecords(const std::vector<kestrun::DeviceAppRecord>& records, bool storeIdsOnlyWhenOffloaded)
{
    for (const kestrun::DeviceAppRecord& record : records) {
        require(!record.bundleId.empty() && !record.name.empty() && !record.version.empty());
        require(record.storeId >= 0);
        require(!storeIdsOnlyWhenOffloaded || record.demoted || record.storeId == 0);
        // A name is either made safe or the identifier itself.
        require(record.name == record.bundleId || kestrun::detail::displaySafe(record.name) == record.name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    checkRecords(kestrun::parseDeviceApps(bytes), true);
    checkRecords(kestrun::parseInstallationProxyPlist(bytes), true);
    const kestrun::InspectorDeviceApps reply = kestrun::parseInspectorDeviceApps(bytes);
    require(reply.ok || reply.apps.empty());
    checkRecords(reply.apps, false);

    require(kestrun::storeIdentifierFromMetadata(bytes) >= 0);
    require(kestrun::storeIdentifierFromMetadata("bplist00" + bytes) >= 0);
    require(kestrun::decodeStandardBase64(bytes).size() <= bytes.size() * 3 / 4 + 3);

    const std::vector<kestrun::DeviceAppRecord> offloaded = kestrun::cloudApps(reply.apps, bytes);
    for (const kestrun::DeviceAppRecord& record : offloaded)
        require(record.demoted && !kestrun::isWebClip(record.bundleId) && record.storeId >= 0);
    return 0;
}
