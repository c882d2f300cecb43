#pragma once

#include "device/usbmux.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

// Shared between the usbmuxd readers and the libimobiledevice listings; not
// for use elsewhere.
namespace kestrun::detail {

// Inserts a device or merges it with an entry of the same identifier: a
// cable entry wins over any other, and a known product id is never lost.
void remember(UsbmuxDeviceMap& devices, const std::string& normalizedId, const UsbmuxDevice& device);

// The bplist00 form of a ListDevices reply.
std::optional<UsbmuxDeviceMap> parseBinaryDevices(std::string_view payload);

// An identifier listing printed by a tool (one UDID per line, optionally
// followed by a space and more text) as normalized identifiers; no value when
// a line does not start with an identifier.
std::optional<std::set<std::string>> udidLines(std::string_view text);

} // namespace kestrun::detail
