#pragma once

#include "tests/support/loopback_server.h"

#include <mutex>
#include <string>
#include <vector>

namespace kestrun::test {

// A usbmuxd on 127.0.0.1 that speaks just enough of the property-list
// protocol for libusbmuxd: it lists no device or one, and answers a
// connection to the device by refusing it or by falling silent.
class FakeUsbmuxd {
public:
    enum class Device { None, Listed };
    enum class OnConnect { Refuse, FallSilent };

    FakeUsbmuxd(Device device, OnConnect onConnect = OnConnect::Refuse);

    std::string address() const { return m_server.address(); }
    // The message types received so far, in order.
    std::vector<std::string> requests() const;

    static constexpr const char* kSerial = "00008101-000A1B2C3D4E5F60";

private:
    void serve(LoopbackConnection& connection);

    Device m_device;
    OnConnect m_onConnect;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    LoopbackServer m_server;
};

} // namespace kestrun::test
