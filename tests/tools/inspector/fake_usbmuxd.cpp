/*
 * Serves a fake usbmuxd over a LoopbackServer: each request is a 16-byte little-endian header
 * (length, version, type, tag) followed by an XML plist, whose MessageType is recorded under
 * m_mutex and then answered with the same tag. ListDevices returns zero or one device depending on
 * m_device. Listen answers Result 0 and, when a device is listed, an Attached notice. Connect
 * either refuses and closes, or accepts and drains the connection until the peer closes. Every
 * other type gets Result 2; requests() copies the recorded types under the same mutex while
 * connections are served.
 */
#include "tests/tools/inspector/fake_usbmuxd.h"

#include <cstdint>

namespace kestrun::test {
namespace {

// Builds the value from the highest byte down, so bytes 01 02 00 00 at `at` give 0x0201 = 513;
// serve only calls it on a full 16-byte header at offsets 0 and 12.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

// Emits the low byte first, so 264 (0x108) becomes 08 01 00 00.
std::string littleEndian(std::uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Header: total length, protocol version 1, message type 8 (plist), tag.
std::string packet(std::uint32_t tag, const std::string& body)
{
    const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + body + "</plist>";
    // The length covers the 16-byte header plus the plist, so a 100-byte plist gives 116.
    return littleEndian(static_cast<std::uint32_t>(16 + plist.size())) + littleEndian(1) + littleEndian(8)
        + littleEndian(tag) + plist;
}

std::string result(std::uint32_t tag, int number)
{
    return packet(tag,
        "<dict><key>MessageType</key><string>Result</string><key>Number</key><integer>" + std::to_string(number)
            + "</integer></dict>");
}

std::string deviceProperties()
{
    return std::string("<dict><key>ConnectionSpeed</key><integer>480000000</integer>"
                       "<key>ConnectionType</key><string>USB</string><key>DeviceID</key><integer>7</integer>"
                       "<key>LocationID</key><integer>336592896</integer><key>ProductID</key><integer>4776</integer>"
                       "<key>SerialNumber</key><string>")
        + FakeUsbmuxd::kSerial + "</string></dict>";
}

// Returns the first <string> text after the MessageType key, or an empty string when the key or
// either tag is missing; the +8 skips the eight characters of "<string>".
std::string messageType(const std::string& plist)
{
    const std::string key = "<key>MessageType</key>";
    const std::size_t at = plist.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t open = plist.find("<string>", at);
    const std::size_t close = plist.find("</string>", open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    return plist.substr(open + 8, close - open - 8);
}

} // namespace

// m_server is declared last, so m_device, m_onConnect and the mutex exist before the server can
// call serve.
FakeUsbmuxd::FakeUsbmuxd(Device device, OnConnect onConnect)
    : m_device(device)
    , m_onConnect(onConnect)
    , m_server([this](LoopbackConnection& connection) { serve(connection); })
{
}

std::vector<std::string> FakeUsbmuxd::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeUsbmuxd::serve(LoopbackConnection& connection)
{
    for (;;) {
        const std::string header = connection.readExactly(16);
        // A short header means the client closed, which ends this connection's loop.
        if (header.size() < 16)
            return;
        const std::uint32_t length = littleEndian(header, 0);
        const std::uint32_t tag = littleEndian(header, 12);
        // The guard keeps a stated length below 16 from wrapping the unsigned subtraction to a
        // huge read.
        const std::string type = messageType(connection.readExactly(length > 16 ? length - 16 : 0));
        {
            std::lock_guard lock(m_mutex);
            // Recorded before replying, so unknown and refused types appear in requests() too.
            m_requests.push_back(type);
        }
        const std::string devices = m_device == Device::Listed
            ? "<dict><key>DeviceID</key><integer>7</integer><key>MessageType</key><string>Attached</string>"
              "<key>Properties</key>"
                + deviceProperties() + "</dict>"
            : std::string();
        if (type == "ListDevices") {
            connection.send(packet(tag, "<dict><key>DeviceList</key><array>" + devices + "</array></dict>"));
        } else if (type == "Listen") {
            connection.send(result(tag, 0));
            // The Attached notice follows the Result and carries tag 0, as it answers no request.
            if (!devices.empty())
                connection.send(packet(0, devices));
        } else if (type == "Connect") {
            if (m_onConnect == OnConnect::Refuse) {
                connection.send(result(tag, 3));
                return;
            }
            connection.send(result(tag, 0));
            // The connection is the device's now: it hears and says nothing.
            while (!connection.readSome().empty()) { }
            return;
        } else {
            // ReadBUID, ReadPairRecord and the rest: "bad device".
            connection.send(result(tag, 2));
        }
    }
}

} // namespace kestrun::test
