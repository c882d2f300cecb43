// The bplist00 form of usbmuxd's ListDevices reply. Not a general property
// list decoder: it walks the one path a device list takes (top dictionary,
// DeviceList array, element dictionaries, their Properties dictionaries) and
// bounds-tests every read, so that any byte string ends in a clean answer.

#include "device/usbmux_detail.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrun::detail {
namespace {

// The high four bits of a bplist00 marker byte give the object's type; only the types on the
// device-list path are named. For containers the low four bits hold the count.
enum Marker : unsigned {
    kInteger = 0x1,
    kAsciiString = 0x5,
    kUtf16String = 0x6,
    kArray = 0xA,
    kDictionary = 0xD,
};

// The trailer is the file's last 32 bytes: byte 6 is the offset width O, byte 7 the reference
// width R, then N, T and P as 8-byte big-endian fields.
constexpr std::size_t kTrailerSize = 32;

// A dictionary, array or string whose items are known to lie before the
// offset table.
struct Container {
    // The marker's high nibble, one of the four Marker container types.
    unsigned type = 0;
    // Items for an array, key/value pairs for a dictionary, and characters or UTF-16 units for a
    // string.
    std::uint64_t count = 0;
    // The byte offset of the first item; a dictionary's `count` key references come first, then
    // its `count` value references.
    std::uint64_t data = 0;
};

// One usable element of DeviceList: its normalised serial and the device fields handed to
// remember.
struct Entry {
    std::string serial;
    UsbmuxDevice device;
};

class DeviceListReader {
public:
    // Example: a 1,000-byte reply gets 2*1000+4096 = 6,096 units.
    explicit DeviceListReader(std::string_view bytes)
        : m_bytes(bytes)
        // Real replies need about half a unit per byte; the budget only stops
        // payloads whose references point many times at the same large or
        // overlapping objects from turning a 16 MiB reply into hours of work.
        , m_budget(2 * static_cast<std::uint64_t>(bytes.size()) + 4096)
    {
    }

    // Nothing when the trailer, the top dictionary or its DeviceList array is unreadable, or when
    // the budget runs out; single unreadable elements are skipped.
    std::optional<UsbmuxDeviceMap> read();

private:
    bool readTrailer();
    std::uint64_t bigEndian(std::uint64_t at, std::uint64_t width) const;
    std::optional<std::uint64_t> objectOffset(std::uint64_t index) const;
    std::optional<Container> container(std::uint64_t index) const;
    std::optional<Container> dictionary(std::uint64_t index) const;
    std::uint64_t reference(const Container& container, std::uint64_t item) const;
    std::optional<std::uint64_t> valueForKey(const Container& dictionary, std::string_view key);
    bool keyEquals(std::uint64_t index, std::string_view key) const;
    std::optional<std::string> string(std::uint64_t index);
    std::uint32_t productId(std::uint64_t index) const;
    std::optional<Entry> element(std::uint64_t index);
    bool spend(std::uint64_t units);

    // A view only: the payload must outlive the reader, which parseBinaryDevices keeps by reading
    // within one expression.
    std::string_view m_bytes;
    std::uint64_t m_budget;
    // Set once spend fails, so read can tell a spent budget from an element that was merely
    // unreadable.
    bool m_exhausted = false;
    std::uint64_t m_offsetSize = 0; // O
    std::uint64_t m_referenceSize = 0; // R
    std::uint64_t m_objectCount = 0; // N
    std::uint64_t m_topObject = 0; // T
    std::uint64_t m_tableOffset = 0; // P
};

// No bounds test here: every caller has checked that at+width lies inside m_bytes. Example: bytes
// 01 02 with width 2 give 0x0102 = 258.
std::uint64_t DeviceListReader::bigEndian(std::uint64_t at, std::uint64_t width) const
{
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(m_bytes[at + i]);
    return value;
}

// A failed spend empties the budget, so every later spend fails as well.
bool DeviceListReader::spend(std::uint64_t units)
{
    if (units > m_budget) {
        m_budget = 0;
        m_exhausted = true;
        return false;
    }
    m_budget -= units;
    return true;
}

// Needs at least 40 bytes, the 8-byte magic plus the trailer. The last test, done by division so
// that N*O cannot overflow, makes the table hold N entries of O bytes before the trailer: for
// example, trailer at 968, P = 900 and O = 2 leave room for 34 entries.
bool DeviceListReader::readTrailer()
{
    const std::uint64_t size = m_bytes.size();
    if (size < 8 + kTrailerSize || !m_bytes.starts_with("bplist00"))
        return false;
    const std::uint64_t trailer = size - kTrailerSize;
    m_offsetSize = static_cast<unsigned char>(m_bytes[trailer + 6]);
    m_referenceSize = static_cast<unsigned char>(m_bytes[trailer + 7]);
    m_objectCount = bigEndian(trailer + 8, 8);
    m_topObject = bigEndian(trailer + 16, 8);
    m_tableOffset = bigEndian(trailer + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
        return false;
    if (m_objectCount < 1 || m_objectCount > trailer || m_topObject >= m_objectCount)
        return false;
    if (m_tableOffset < 8 || m_tableOffset > trailer)
        return false;
    return (trailer - m_tableOffset) / m_offsetSize >= m_objectCount;
}

// An offset must lie after the magic and before the offset table, so every object's marker byte is
// readable.
std::optional<std::uint64_t> DeviceListReader::objectOffset(std::uint64_t index) const
{
    if (index >= m_objectCount)
        return std::nullopt;
    // index < N <= (S-32-P)/O, so the product stays inside the table.
    const std::uint64_t entry = m_tableOffset + index * m_offsetSize;
    if (m_bytes.size() - entry < m_offsetSize)
        return std::nullopt;
    const std::uint64_t offset = bigEndian(entry, m_offsetSize);
    if (offset < 8 || offset >= m_tableOffset || offset >= m_bytes.size())
        return std::nullopt;
    return offset;
}

// A low nibble of 0xF means an integer object follows with the real count, 1, 2, 4 or 8 bytes wide
// (low nibble 0 to 3). Example: 0xDF 0x10 0x14 is a dictionary of 20 pairs whose data starts at
// offset+3.
std::optional<Container> DeviceListReader::container(std::uint64_t index) const
{
    const std::optional<std::uint64_t> offset = objectOffset(index);
    if (!offset)
        return std::nullopt;
    const std::uint64_t size = m_bytes.size();
    const auto marker = static_cast<unsigned char>(m_bytes[*offset]);
    Container found;
    found.type = marker >> 4;
    if (found.type != kDictionary && found.type != kArray && found.type != kAsciiString
        && found.type != kUtf16String)
        return std::nullopt;
    if ((marker & 0x0F) != 0x0F) {
        found.count = marker & 0x0F;
        found.data = *offset + 1;
    } else {
        if (*offset + 1 >= size)
            return std::nullopt;
        const auto countMarker = static_cast<unsigned char>(m_bytes[*offset + 1]);
        if ((countMarker >> 4) != kInteger || (countMarker & 0x0F) > 3)
            return std::nullopt;
        const std::uint64_t width = std::uint64_t{1} << (countMarker & 0x0F);
        if (size - (*offset + 2) < width)
            return std::nullopt;
        found.count = bigEndian(*offset + 2, width);
        found.data = *offset + 2 + width;
    }
    // Each case tests that all items fit between `data` and the offset table, which is what lets
    // reference and string read without further bounds tests. Example: 40 bytes left with R = 1
    // allow at most 20 dictionary pairs; a dictionary with no pairs is refused.
    if (found.data > m_tableOffset)
        return std::nullopt;
    // Compared by division so that no claimed count can overflow a product.
    const std::uint64_t available = m_tableOffset - found.data;
    switch (found.type) {
    case kDictionary:
        if (found.count < 1 || found.count > available / (2 * m_referenceSize))
            return std::nullopt;
        break;
    case kArray:
        if (found.count > available / m_referenceSize)
            return std::nullopt;
        break;
    case kAsciiString:
        if (found.count > available)
            return std::nullopt;
        break;
    case kUtf16String:
        if (found.count > available / 2)
            return std::nullopt;
        break;
    }
    return found;
}

// container narrowed to dictionaries.
std::optional<Container> DeviceListReader::dictionary(std::uint64_t index) const
{
    std::optional<Container> found = container(index);
    if (!found || found->type != kDictionary)
        return std::nullopt;
    return found;
}

// Every reference of a container lies before the offset table (checked when
// the container was read), so no reference read can fail.
std::uint64_t DeviceListReader::reference(const Container& container, std::uint64_t item) const
{
    return bigEndian(container.data + item * m_referenceSize, m_referenceSize);
}

// Spends nothing itself; its callers spend one unit per key tried. A UTF-16 key matches only when
// each unit equals the corresponding byte of `key`, so ASCII keys also match when stored as
// UTF-16.
bool DeviceListReader::keyEquals(std::uint64_t index, std::string_view key) const
{
    const std::optional<Container> found = container(index);
    if (!found || found->count != key.size())
        return false;
    if (found->type == kAsciiString)
        return m_bytes.substr(found->data, key.size()) == key;
    if (found->type != kUtf16String)
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (bigEndian(found->data + 2 * i, 2) != static_cast<unsigned char>(key[i]))
            return false;
    }
    return true;
}

// The value of the first key that equals `key`; keys that are not readable
// strings are passed over.
std::optional<std::uint64_t> DeviceListReader::valueForKey(const Container& dictionary, std::string_view key)
{
    // The value references start `count` items after the key references.
    for (std::uint64_t i = 0; i < dictionary.count; ++i) {
        if (!spend(1))
            return std::nullopt;
        if (keyEquals(reference(dictionary, i), key))
            return reference(dictionary, dictionary.count + i);
    }
    return std::nullopt;
}

// Spends one unit per character. A UTF-16 string is taken only when every unit is at most 0xFF,
// and each unit becomes one raw byte, not UTF-8.
std::optional<std::string> DeviceListReader::string(std::uint64_t index)
{
    const std::optional<Container> found = container(index);
    if (!found || (found->type != kAsciiString && found->type != kUtf16String))
        return std::nullopt;
    if (!spend(found->count))
        return std::nullopt;
    if (found->type == kAsciiString)
        return std::string(m_bytes.substr(found->data, found->count));
    std::string text;
    text.reserve(found->count);
    for (std::uint64_t i = 0; i < found->count; ++i) {
        const std::uint64_t unit = bigEndian(found->data + 2 * i, 2);
        if (unit > 0xFF)
            return std::nullopt;
        text += static_cast<char>(unit);
    }
    return text;
}

// Returns 0 when the object is missing, is not an integer of 1, 2, 4 or 8 bytes (the 0x0C mask
// turns away wider widths), runs past the table, or exceeds 0xFFFF. Example: 0x11 0x12 0xA8 gives
// 0x12A8 = 4776.
std::uint32_t DeviceListReader::productId(std::uint64_t index) const
{
    const std::optional<std::uint64_t> offset = objectOffset(index);
    if (!offset)
        return 0;
    const auto marker = static_cast<unsigned char>(m_bytes[*offset]);
    if ((marker >> 4) != kInteger || (marker & 0x0C) != 0)
        return 0;
    const std::uint64_t width = std::uint64_t{1} << (marker & 0x03);
    const std::uint64_t end = *offset + 1 + width;
    if (end > m_tableOffset || end > m_bytes.size())
        return 0;
    // Negative 8-byte values have the top bit set and so exceed the range too.
    const std::uint64_t value = bigEndian(*offset + 1, width);
    return value > 0xFFFF ? 0 : static_cast<std::uint32_t>(value);
}

// An element counts only with a Properties dictionary and a string SerialNumber that normalises to
// something non-empty. An unreadable ConnectionType becomes an empty string, and an unreadable
// ProductID becomes 0.
std::optional<Entry> DeviceListReader::element(std::uint64_t index)
{
    const std::optional<Container> outer = dictionary(index);
    if (!outer)
        return std::nullopt;
    const std::optional<std::uint64_t> propertiesIndex = valueForKey(*outer, "Properties");
    if (!propertiesIndex)
        return std::nullopt;
    const std::optional<Container> properties = dictionary(*propertiesIndex);
    if (!properties)
        return std::nullopt;

    // A key given twice overrides its earlier value, so only the last one of
    // each needs reading.
    std::optional<std::uint64_t> serialIndex;
    std::optional<std::uint64_t> typeIndex;
    std::optional<std::uint64_t> productIndex;
    // One unit per pair, on top of what the strings read afterwards cost.
    for (std::uint64_t i = 0; i < properties->count; ++i) {
        if (!spend(1))
            return std::nullopt;
        const std::uint64_t key = reference(*properties, i);
        const std::uint64_t value = reference(*properties, properties->count + i);
        if (keyEquals(key, "SerialNumber"))
            serialIndex = value;
        else if (keyEquals(key, "ConnectionType"))
            typeIndex = value;
        else if (keyEquals(key, "ProductID"))
            productIndex = value;
    }
    if (!serialIndex)
        return std::nullopt;
    std::optional<std::string> serial = string(*serialIndex);
    if (!serial)
        return std::nullopt;
    Entry entry;
    entry.serial = normalizedUdid(*serial);
    if (entry.serial.empty())
        return std::nullopt;
    if (typeIndex)
        entry.device.connectionType = string(*typeIndex).value_or(std::string());
    if (productIndex)
        entry.device.productId = productId(*productIndex);
    return entry;
}

// The order is trailer, top dictionary T, its DeviceList array, then each element, with one unit
// spent per array item besides what the element spends.
std::optional<UsbmuxDeviceMap> DeviceListReader::read()
{
    if (!readTrailer())
        return std::nullopt;
    const std::optional<Container> top = dictionary(m_topObject);
    if (!top)
        return std::nullopt;
    const std::optional<std::uint64_t> listIndex = valueForKey(*top, "DeviceList");
    if (!listIndex)
        return std::nullopt;
    const std::optional<Container> list = container(*listIndex);
    if (!list || list->type != kArray)
        return std::nullopt;

    UsbmuxDeviceMap devices;
    for (std::uint64_t i = 0; i < list->count; ++i) {
        if (!spend(1))
            return std::nullopt;
        std::optional<Entry> entry = element(reference(*list, i));
        // element returns nothing both for a bad element and for a spent budget; only the latter
        // fails the whole reply, so no partial list comes back.
        if (m_exhausted)
            return std::nullopt;
        if (entry)
            remember(devices, entry->serial, entry->device);
    }
    return devices;
}

} // namespace

// A fresh reader for each payload, so the budget and trailer fields never carry over between
// replies.
std::optional<UsbmuxDeviceMap> parseBinaryDevices(std::string_view payload)
{
    return DeviceListReader(payload).read();
}

} // namespace kestrun::detail
