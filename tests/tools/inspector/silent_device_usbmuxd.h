#pragma once

#include "tests/support/loopback_server.h"

#include <string>

namespace kestrun::test {

// A usbmuxd that lists one device and lets a client connect to it, after
// which the device neither answers nor hangs up: the stuck device the tool
// must not wait on for ever.
class SilentDeviceUsbmuxd {
public:
    SilentDeviceUsbmuxd();

    std::string address() const { return m_server.address(); }

    static constexpr const char* kSerial = "00008101-000A1B2C3D4E5F60";

private:
    static void serve(LoopbackConnection& connection);

    LoopbackServer m_server;
};

} // namespace kestrun::test
