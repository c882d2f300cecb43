#pragma once

#include "tests/support/loopback_server.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::test {

// One device the fake reports. Network entries carry the address fields that
// libusbmuxd insists on.
struct FakeUsbmuxDevice {
    std::string serialNumber;
    std::string connectionType = "USB";
    std::uint32_t productId = 0x12A8; // 0 leaves the ProductID key out
};

enum class PlistFormat { Xml, Binary };

// The ListDevices reply payload as usbmuxd writes it: XML in the layout of
// libplist, or bplist00.
std::string deviceListPlist(const std::vector<FakeUsbmuxDevice>& devices, PlistFormat format);

// A usbmuxd on a loopback port (point USBMUXD_SOCKET_ADDRESS at address()).
// It answers ListDevices with the configured list, every other request with
// a refusal, and records every request it reads.
class FakeUsbmuxd {
public:
    explicit FakeUsbmuxd(std::vector<FakeUsbmuxDevice> devices = {}, PlistFormat format = PlistFormat::Xml);

    void setDevices(std::vector<FakeUsbmuxDevice> devices, PlistFormat format = PlistFormat::Xml);
    // Served as the ListDevices payload instead of the device list.
    void setPayload(std::string payload);
    // Served byte for byte instead of the whole reply packet.
    void setReplyPacket(std::string packet);
    // Sends the 16-byte header alone first and the payload a moment later.
    void setSplitReply(bool split);

    std::string address() const { return m_server.address(); }
    std::uint16_t port() const { return m_server.port(); }
    int listRequests() const;
    // Every request packet read, header included, in order of arrival.
    std::vector<std::string> requests() const;

private:
    void serve(LoopbackConnection& connection);

    mutable std::mutex m_mutex;
    std::string m_payload;
    std::optional<std::string> m_replyPacket;
    bool m_split = false;
    int m_listRequests = 0;
    std::vector<std::string> m_requests;
    LoopbackServer m_server; // last: its threads use the members above
};

// The plist message packet (version 1, type 8) around a payload.
std::string usbmuxPacket(const std::string& payload, std::uint32_t tag);

// One exchange with the usbmuxd at 127.0.0.1:port: sends the request and
// reads one reply packet by its length field; nothing when the connection
// fails or closes early.
std::optional<std::string> usbmuxExchange(std::uint16_t port, const std::string& request);

} // namespace kestrun::test
