/*
 * Plays usbmuxd over a loopback connection: the device list becomes a property list, written as
 * XML or in the binary form, wrapped in a 16-byte packet and sent for each ListDevices request,
 * while other requests get a Result of 1. Tests change the payload, force a whole reply packet or
 * ask for split replies through setters and read back the raw requests; serve shares this state
 * under m_mutex. usbmuxExchange is the matching one-request client.
 */
#include "tests/support/fake_usbmuxd.h"

#include <chrono>
#include <thread>
#include <utility>

namespace kestrun::test {
namespace {

// Just enough of a property list to write usbmuxd's replies in both forms.
struct Value {
    // Kind decides which fields count: text for String and Data, number for Integer, entries for
    // Dictionary, items for Array.
    enum class Kind { Dictionary, Array, String, Integer, Data } kind = Kind::String;
    std::string text; // string or data bytes
    std::uint64_t number = 0;
    // Entries keep their order, so dictionaries are written as built.
    std::vector<std::pair<std::string, Value>> entries;
    std::vector<Value> items;
};

Value plistString(std::string text) { return {Value::Kind::String, std::move(text), 0, {}, {}}; }
Value plistInteger(std::uint64_t number) { return {Value::Kind::Integer, {}, number, {}, {}}; }
Value plistData(std::string bytes) { return {Value::Kind::Data, std::move(bytes), 0, {}, {}}; }
Value plistArray(std::vector<Value> items) { return {Value::Kind::Array, {}, 0, {}, std::move(items)}; }
Value plistDictionary(std::vector<std::pair<std::string, Value>> entries)
{
    return {Value::Kind::Dictionary, {}, 0, std::move(entries), {}};
}

// Standard base64 with = padding, three bytes to four characters; the single byte M gives TQ==.
std::string base64(const std::string& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            chunk |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

// Indents by depth tabs, keys one tab deeper than their dict; keys and texts go in as given.
void writeXml(const Value& value, int depth, std::string& out)
{
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    switch (value.kind) {
    case Value::Kind::Dictionary:
        out += indent + "<dict>\n";
        for (const auto& [key, item] : value.entries) {
            out += indent + "\t<key>" + key + "</key>\n";
            writeXml(item, depth + 1, out);
        }
        out += indent + "</dict>\n";
        break;
    case Value::Kind::Array:
        if (value.items.empty()) {
            out += indent + "<array/>\n";
            break;
        }
        out += indent + "<array>\n";
        for (const Value& item : value.items)
            writeXml(item, depth + 1, out);
        out += indent + "</array>\n";
        break;
    case Value::Kind::String:
        out += indent + "<string>" + value.text + "</string>\n";
        break;
    case Value::Kind::Integer:
        out += indent + "<integer>" + std::to_string(value.number) + "</integer>\n";
        break;
    case Value::Kind::Data:
        out += indent + "<data>" + base64(value.text) + "</data>\n";
        break;
    }
}

std::string xmlDocument(const Value& root)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    writeXml(root, 0, out);
    return out + "</plist>\n";
}

void appendBigEndian(std::string& out, std::uint64_t value, unsigned width)
{
    for (unsigned i = width; i-- > 0;)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The smallest of 1, 2, 4 or 8 bytes that holds the value: 255 needs 1, 256 needs 2.
unsigned widthFor(std::uint64_t value)
{
    return value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x100000000ULL ? 4 : 8;
}

// The marker's low nibble is the base-2 logarithm of the width, then the value follows big-endian;
// 300 gives 0x11 0x01 0x2C.
void appendInteger(std::string& out, std::uint64_t value)
{
    const unsigned width = widthFor(value);
    out += static_cast<char>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
    appendBigEndian(out, value, width);
}

// Counts below 15 fit in the marker's low nibble; larger ones set it to 0xF and add an integer
// object, so a 20-byte string starts 0x5F 0x10 0x14.
void appendMarker(std::string& out, unsigned type, std::size_t count)
{
    if (count < 15) {
        out += static_cast<char>((type << 4) | count);
        return;
    }
    out += static_cast<char>((type << 4) | 0x0F);
    appendInteger(out, count);
}

// Objects are numbered depth-first, each container before its members.
class BinaryWriter {
public:
    // count must run first, since it fixes the reference width; m_objects and m_offsets are never
    // reset, so each document needs a fresh writer. After the objects come the offset table and a
    // 32-byte trailer: six zero bytes, offset width, reference width, object count, top object 0
    // and table offset.
    std::string write(const Value& root)
    {
        count(root);
        m_referenceSize = widthFor(m_objects);
        std::string out = "bplist00";
        writeObject(root, out);
        const std::uint64_t tableOffset = out.size();
        const unsigned offsetSize = widthFor(tableOffset);
        for (std::uint64_t offset : m_offsets)
            appendBigEndian(out, offset, offsetSize);
        out.append(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(m_referenceSize);
        appendBigEndian(out, m_objects, 8);
        appendBigEndian(out, 0, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    // Each value is one object and each dictionary key one more, as keys are written as string
    // objects.
    void count(const Value& value)
    {
        ++m_objects;
        for (const auto& [key, item] : value.entries) {
            ++m_objects;
            count(item);
        }
        for (const Value& item : value.items)
            count(item);
    }

    // Objects in a value's subtree, keys included, used to skip past a member's subtree when
    // handing out indices.
    static std::uint64_t size(const Value& value)
    {
        std::uint64_t total = 1;
        for (const auto& entry : value.entries)
            total += 1 + size(entry.second);
        for (const Value& item : value.items)
            total += size(item);
        return total;
    }

    // The object takes the next index; its members follow it.
    void writeObject(const Value& value, std::string& out)
    {
        // References are worked out before members are written, so they hold only while
        // writeObject takes indices in the order of this walk: for {A: 1, B: [2]} the root is 0,
        // key A 1, value 1 2, key B 3, the array 4 and its item 5.
        const std::uint64_t index = m_offsets.size();
        m_offsets.push_back(out.size());
        switch (value.kind) {
        case Value::Kind::Dictionary: {
            appendMarker(out, 0xD, value.entries.size());
            // Keys and values take the indices right after this object.
            std::uint64_t next = index + 1;
            std::vector<std::uint64_t> keys;
            std::vector<std::uint64_t> values;
            for (const auto& entry : value.entries) {
                keys.push_back(next++);
                values.push_back(next);
                next += size(entry.second);
            }
            // All key references come before all value references.
            for (std::uint64_t key : keys)
                appendBigEndian(out, key, m_referenceSize);
            for (std::uint64_t item : values)
                appendBigEndian(out, item, m_referenceSize);
            for (const auto& [key, item] : value.entries) {
                writeObject(plistString(key), out);
                writeObject(item, out);
            }
            break;
        }
        case Value::Kind::Array: {
            appendMarker(out, 0xA, value.items.size());
            std::uint64_t next = index + 1;
            for (const Value& item : value.items) {
                appendBigEndian(out, next, m_referenceSize);
                next += size(item);
            }
            for (const Value& item : value.items)
                writeObject(item, out);
            break;
        }
        case Value::Kind::String:
            // The count is the number of bytes that follow the marker.
            appendMarker(out, 0x5, value.text.size());
            out += value.text;
            break;
        case Value::Kind::Integer:
            appendInteger(out, value.number);
            break;
        case Value::Kind::Data:
            appendMarker(out, 0x4, value.text.size());
            out += value.text;
            break;
        }
    }

    std::uint64_t m_objects = 0;
    unsigned m_referenceSize = 1;
    std::vector<std::uint64_t> m_offsets;
};

// Network devices get an address and service name, others a speed and location, each derived from
// the device ID so devices differ; ProductID appears only when non-zero and SerialNumber always
// comes last.
Value deviceEntry(const FakeUsbmuxDevice& device, std::uint64_t deviceId)
{
    std::vector<std::pair<std::string, Value>> properties;
    if (device.connectionType == "Network") {
        // A sockaddr_in (192.168.1.x) padded like usbmuxd's storage.
        std::string address = {'\x10', '\x02', '\0', '\0', '\xC0', '\xA8', '\x01', static_cast<char>(deviceId)};
        address.resize(128, '\0');
        properties = {
            {"ConnectionType", plistString(device.connectionType)},
            {"DeviceID", plistInteger(deviceId)},
            {"EscapedFullServiceName", plistString("00:11:22:33:44:" + std::to_string(10 + deviceId)
                                              + "@fe80::1._apple-mobdev2._tcp.local.")},
            {"InterfaceIndex", plistInteger(4)},
            {"NetworkAddress", plistData(address)},
        };
    } else {
        properties = {
            {"ConnectionSpeed", plistInteger(480000000)},
            {"ConnectionType", plistString(device.connectionType)},
            {"DeviceID", plistInteger(deviceId)},
            {"LocationID", plistInteger(336592896 + deviceId)},
        };
    }
    if (device.productId != 0)
        properties.emplace_back("ProductID", plistInteger(device.productId));
    properties.emplace_back("SerialNumber", plistString(device.serialNumber));
    return plistDictionary({
        {"DeviceID", plistInteger(deviceId)},
        {"MessageType", plistString("Attached")},
        {"Properties", plistDictionary(std::move(properties))},
    });
}

// Reads four bytes from offset at as a little-endian number and needs at + 4 bytes present; bytes
// 20 00 00 00 give 32.
std::uint32_t littleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Plain text search for the first string after a MessageType key; a body without that XML text
// gives an empty type and so the refusal.
std::string messageType(const std::string& body)
{
    const std::string key = "<key>MessageType</key>";
    const std::size_t at = body.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t open = body.find("<string>", at);
    const std::size_t close = body.find("</string>", open);
    if (open == std::string::npos || close == std::string::npos)
        return {};
    return body.substr(open + 8, close - open - 8);
}

} // namespace

// Devices are numbered from 1 in list order under a single DeviceList array.
std::string deviceListPlist(const std::vector<FakeUsbmuxDevice>& devices, PlistFormat format)
{
    std::vector<Value> entries;
    for (std::size_t i = 0; i < devices.size(); ++i)
        entries.push_back(deviceEntry(devices[i], i + 1));
    const Value root = plistDictionary({{"DeviceList", plistArray(std::move(entries))}});
    return format == PlistFormat::Xml ? xmlDocument(root) : BinaryWriter().write(root);
}

// Prefixes four little-endian 32-bit fields: total length with the header, two fixed values and
// the request's tag; a 100-byte payload starts 74 00 00 00.
std::string usbmuxPacket(const std::string& payload, std::uint32_t tag)
{
    std::string packet;
    for (std::uint32_t field : {static_cast<std::uint32_t>(16 + payload.size()), 1u, 8u, tag}) {
        for (int shift = 0; shift < 32; shift += 8)
            packet += static_cast<char>((field >> shift) & 0xFF);
    }
    return packet + payload;
}

FakeUsbmuxd::FakeUsbmuxd(std::vector<FakeUsbmuxDevice> devices, PlistFormat format)
    : m_payload(deviceListPlist(devices, format))
    , m_server([this](LoopbackConnection& connection) { serve(connection); })
{
}

void FakeUsbmuxd::setDevices(std::vector<FakeUsbmuxDevice> devices, PlistFormat format)
{
    setPayload(deviceListPlist(devices, format));
}

// A new payload also drops any forced packet, so setDevices undoes setReplyPacket.
void FakeUsbmuxd::setPayload(std::string payload)
{
    std::lock_guard lock(m_mutex);
    m_payload = std::move(payload);
    m_replyPacket.reset();
}

// Sent as given, tag included, to every later ListDevices request.
void FakeUsbmuxd::setReplyPacket(std::string packet)
{
    std::lock_guard lock(m_mutex);
    m_replyPacket = std::move(packet);
}

void FakeUsbmuxd::setSplitReply(bool split)
{
    std::lock_guard lock(m_mutex);
    m_split = split;
}

int FakeUsbmuxd::listRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_listRequests;
}

std::vector<std::string> FakeUsbmuxd::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FakeUsbmuxd::serve(LoopbackConnection& connection)
{
    // usbmuxd keeps a connection open for further requests; clients close it.
    for (;;) {
        // A short header or body means the stream ended, which ends this connection.
        const std::string header = connection.readExactly(16);
        if (header.size() < 16)
            return;
        const std::uint32_t length = littleEndian32(header, 0);
        // Lengths include the 16-byte header; anything above 1 MiB is refused too.
        if (length < 16 || length > (1u << 20))
            return;
        const std::string body = connection.readExactly(length - 16);
        if (body.size() < length - 16)
            return;
        const std::uint32_t tag = littleEndian32(header, 12);

        std::string reply;
        bool split = false;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(header + body);
            if (messageType(body) == "ListDevices") {
                ++m_listRequests;
                reply = m_replyPacket ? *m_replyPacket : usbmuxPacket(m_payload, tag);
                split = m_split;
            } else {
                // Result 1 (bad command): pair records and listening are not played.
                const Value refusal = plistDictionary({{"MessageType", plistString("Result")}, {"Number", plistInteger(1)}});
                reply = usbmuxPacket(xmlDocument(refusal), tag);
            }
        }
        // A split reply goes out as the 16-byte header, a 50 ms pause, then the rest; shorter
        // replies go whole.
        if (split && reply.size() > 16) {
            if (!connection.send(std::string_view(reply).substr(0, 16)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reply.erase(0, 16);
        }
        if (!connection.send(reply))
            return;
    }
}

// Sends one raw request on a new connection and returns header plus body, or nothing when
// connecting, sending or reading falls short.
std::optional<std::string> usbmuxExchange(std::uint16_t port, const std::string& request)
{
    const std::unique_ptr<LoopbackConnection> connection = connectLoopback(port);
    if (!connection || !connection->send(request))
        return std::nullopt;
    std::string reply = connection->readExactly(16);
    if (reply.size() < 16)
        return std::nullopt;
    const std::uint32_t length = littleEndian32(reply, 0);
    if (length < 16)
        return std::nullopt;
    reply += connection->readExactly(length - 16);
    if (reply.size() < length)
        return std::nullopt;
    return reply;
}

} // namespace kestrun::test
