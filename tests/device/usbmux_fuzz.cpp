// Any reply payload, however malformed, reads as a clean device map or as
// no answer: never a crash, a hang or an allocation out of proportion.

#include "device/usbmux.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(const std::string& payload)
{
    const std::optional<kestrun::UsbmuxDeviceMap> devices = kestrun::parseUsbmuxDevices(payload);
    if (!devices)
        return;
    for (const auto& [udid, device] : *devices) {
        if (udid.empty() || kestrun::normalizedUdid(udid) != udid || device.productId > 0xFFFF)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    // Make every input reach the binary reader as well.
    if (!bytes.starts_with("bplist00"))
        check("bplist00" + bytes);
    return 0;
}
