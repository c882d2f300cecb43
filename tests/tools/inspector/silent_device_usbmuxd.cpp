/*
 * A fake usbmuxd with one device that accepts a connection and then says nothing. Each request is
 * a 16-byte header, with the length first and the tag in its last four bytes, followed by a body.
 * ListDevices gets a one-device list. Connect gets result 0, after which the server reads until
 * readSome returns nothing. Any other request ends the session.
 */
#include "tests/tools/inspector/silent_device_usbmuxd.h"

#include "tests/support/fake_usbmuxd.h"

#include <cstdint>

namespace kestrun::test {
namespace {

// Reads four bytes at `at` as a little-endian number, shifting in the most significant byte first.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

} // namespace

SilentDeviceUsbmuxd::SilentDeviceUsbmuxd()
    : m_server(&SilentDeviceUsbmuxd::serve)
{
}

void SilentDeviceUsbmuxd::serve(LoopbackConnection& connection)
{
    for (;;) {
        const std::string header = connection.readExactly(16);
        // A short header means the client closed, so the session ends.
        if (header.size() < 16)
            return;
        const std::uint32_t length = littleEndian(header, 0);
        const std::uint32_t tag = littleEndian(header, 12);
        // The length counts the header too; a length under 16 reads an empty body instead of
        // wrapping around.
        const std::string body = connection.readExactly(length > 16 ? length - 16 : 0);
        if (body.find("<string>ListDevices</string>") != std::string::npos) {
            connection.send(usbmuxPacket(deviceListPlist({ { kSerial } }, PlistFormat::Xml), tag));
        } else if (body.find("<string>Connect</string>") != std::string::npos) {
            connection.send(usbmuxPacket(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                                         "<key>MessageType</key><string>Result</string>"
                                         "<key>Number</key><integer>0</integer></dict></plist>",
                tag));
            // The connection is the device's now: it hears and says nothing.
            while (!connection.readSome().empty()) { }
            return;
        } else {
            return;
        }
    }
}

} // namespace kestrun::test
