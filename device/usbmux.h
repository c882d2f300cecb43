#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// usbmuxd's view of the connected devices and the identifier rules that
// every device list goes through. Pure functions, safe on any thread.
namespace kestrun {

// One device as usbmuxd reports it.
struct UsbmuxDevice {
    std::string connectionType; // "USB", "Network", ... as reported; empty when absent
    std::uint32_t productId = 0; // USB product id, 0..65535; 0 when unknown

    bool operator==(const UsbmuxDevice&) const = default;
};

// Keyed by normalizedUdid.
using UsbmuxDeviceMap = std::map<std::string, UsbmuxDevice>;
using ConnectionTypeMap = std::map<std::string, std::string>;

enum class AppleDeviceKind : int {
    Other = 0,
    IPhoneOrIPad = 1,
    AppleTv = 2,
};

struct CabledDevices {
    std::vector<std::string> udids;
    std::size_t networkCount = 0;
};

// The complete ListDevices request: 16-byte header and XML property list.
std::string usbmuxListDevicesRequest();

// The total packet length from the first 16 bytes of a reply, or 0 when
// fewer bytes are given or the length lies outside 16..16 MiB.
std::uint64_t usbmuxPacketLength(const std::string& header);

// The reply payload (XML or bplist00) as a device map; no value when the
// payload is not a readable device list, an empty map when usbmuxd knows no
// device.
std::optional<UsbmuxDeviceMap> parseUsbmuxDevices(const std::string& payload);

ConnectionTypeMap connectionTypesOf(const UsbmuxDeviceMap& devices);

// Without '-' and blank bytes, ASCII letters upper-cased.
std::string normalizedUdid(const std::string& udid);

// 40 hexadecimal digits once normalized: the UDID form of older devices.
bool isLegacyUdid(const std::string& udid);

bool isUsbConnectionType(const std::string& connectionType);

AppleDeviceKind appleDeviceKindForProductId(std::uint32_t productId);

// The identifiers in order, without empty ones and without later written
// forms of a device already listed.
std::vector<std::string> uniqueUdids(const std::vector<std::string>& ids);

// Drops identifiers that usbmuxd reports as network-connected only.
CabledDevices keepCabledDevices(const std::vector<std::string>& ids,
                                const std::optional<ConnectionTypeMap>& connectionTypes);

} // namespace kestrun
