/*
 * Carries out usbmuxd's ListDevices exchange: it builds the request packet, reads a reply's total
 * length from its 16-byte header and turns the reply's property list into a device map. XML
 * replies are read by byte searches bounded to the relevant region rather than by a parser, and
 * their entries are stored through detail::remember, which merges reports of one identifier.
 * bplist00 replies are handed to detail::parseBinaryDevices. Maps are keyed by normalizedUdid, the
 * form that udidLines, uniqueUdids and keepCabledDevices also compare by. This lets identifiers
 * written with dashes or in lower case meet the same entry.
 */
#include "device/usbmux.h"

#include "device/ascii_text.h"
#include "device/usbmux_detail.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace kestrun {
namespace {

using detail::isBlank;
using detail::lowerAscii;
using detail::upperAscii;

// The header alone is 16 bytes, so no packet can be shorter; a reply claiming more than 16 MiB is
// refused.
constexpr std::uint64_t kShortestPacket = 16;
constexpr std::uint64_t kLongestPacket = 16 * 1024 * 1024;
constexpr std::uint32_t kLargestProductId = 0xFFFF;

constexpr std::string_view kDocumentType = R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
                                           R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)";

// Lowest byte first: 1 becomes the bytes 0x01 0x00 0x00 0x00.
void appendLittleEndian32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The first occurrence of needle that starts at or after `from` and before
// `before`, or npos. The search never looks further than it has to, so that
// a reply of many entries stays linear to read.
std::size_t findBefore(std::string_view text, std::string_view needle, std::size_t from, std::size_t before)
{
    if (from >= before || from >= text.size())
        return std::string_view::npos;
    // `starts` counts the allowed start positions, and the window adds needle.size() - 1 bytes so
    // that a needle starting at before - 1 still fits whole; with from 10, before 50 and a 5-byte
    // needle the window is 44 bytes, indexes 10..53, and matches can start at 10..49.
    const std::size_t starts = std::min(before, text.size()) - from;
    const std::size_t found = text.substr(from, starts - 1 + needle.size()).find(needle);
    return found == std::string_view::npos ? found : from + found;
}

// Stops at `end`, at the end of text or at the first non-blank byte, whichever comes first.
std::size_t skipBlanks(std::string_view text, std::size_t at, std::size_t end)
{
    while (at < end && at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

bool startsAt(std::string_view text, std::size_t at, std::string_view prefix)
{
    return at <= text.size() && text.substr(at).starts_with(prefix);
}

// The <string> value that follows <key>key</key> within [from, to].
std::optional<std::string> stringAfterKey(std::string_view payload, std::string_view key, std::size_t from,
                                          std::size_t to)
{
    // The key is matched only as a whole element, so "<key>SerialNumberX</key>" is not taken for
    // SerialNumber.
    const std::string needle = "<key>" + std::string(key) + "</key>";
    const std::size_t keyAt = findBefore(payload, needle, from, to);
    if (keyAt == std::string_view::npos)
        return std::nullopt;
    // Only blank bytes may sit between the key and its value; any other element there gives no
    // value.
    const std::size_t at = skipBlanks(payload, keyAt + needle.size(), to);
    if (at >= payload.size())
        return std::nullopt;
    // The empty element <string/> yields an empty string, which is a value, not a failure.
    if (startsAt(payload, at, "<string/>"))
        return std::string();
    constexpr std::string_view open = "<string>";
    if (!startsAt(payload, at, open))
        return std::nullopt;
    const std::size_t valueAt = at + open.size();
    // to + 1 lets the closing tag start at `to` itself; the text between the tags is returned as
    // written, without decoding XML entities.
    const std::size_t close = findBefore(payload, "</string>", valueAt, to + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(payload.substr(valueAt, close - valueAt));
}

// The <integer> after <key>ProductID</key> within [from, to]; 0 for anything
// that is not a plain decimal number up to 65535.
std::uint32_t productIdInRange(std::string_view payload, std::size_t from, std::size_t to)
{
    constexpr std::string_view needle = "<key>ProductID</key>";
    const std::size_t keyAt = findBefore(payload, needle, from, to);
    if (keyAt == std::string_view::npos)
        return 0;
    const std::size_t at = skipBlanks(payload, keyAt + needle.size(), to);
    constexpr std::string_view open = "<integer>";
    if (!startsAt(payload, at, open))
        return 0;
    const std::size_t digitsAt = at + open.size();
    const std::size_t close = findBefore(payload, "</integer>", digitsAt, to + 1);
    // An empty element such as <integer></integer> gives 0.
    if (close == std::string_view::npos || close == digitsAt)
        return 0;
    std::uint64_t value = 0;
    // "1234" builds 1, 12, 123, 1234; "70000" passes 65535 and is answered with 0; "-1" and "+5"
    // fail the digit check.
    for (char c : payload.substr(digitsAt, close - digitsAt)) {
        if (c < '0' || c > '9')
            return 0;
        // Anything past 65535 is refused anyway, so the sum cannot overflow.
        if (value <= kLargestProductId)
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value > kLargestProductId ? 0 : static_cast<std::uint32_t>(value);
}

// Plain byte searches, no XML parser: usbmuxd's replies are machine-written
// and only a handful of values matter.
std::optional<UsbmuxDeviceMap> parseXmlDevices(std::string_view payload)
{
    constexpr std::string_view listKey = "<key>DeviceList</key>";
    // Only the first DeviceList key is used; without one the payload is not a device list.
    const std::size_t keyAt = payload.find(listKey);
    if (keyAt == std::string_view::npos)
        return std::nullopt;
    const std::size_t at = skipBlanks(payload, keyAt + listKey.size(), payload.size());
    if (at >= payload.size())
        return std::nullopt;
    // A self-closed array is an empty list, a valid answer distinct from no value.
    if (startsAt(payload, at, "<array/>"))
        return UsbmuxDeviceMap();
    constexpr std::string_view arrayOpen = "<array>";
    if (!startsAt(payload, at, arrayOpen))
        return std::nullopt;
    const std::size_t contentStart = at + arrayOpen.size();
    // The last </array> of the payload closes the search window, so an array nested in an entry
    // does not cut the window short.
    const std::size_t arrayEnd = payload.rfind("</array>");
    if (arrayEnd == std::string_view::npos || arrayEnd < contentStart)
        return std::nullopt;

    constexpr std::string_view propertiesKey = "<key>Properties</key>";
    constexpr std::string_view dictOpen = "<dict>";
    constexpr std::string_view dictClose = "</dict>";
    UsbmuxDeviceMap devices;
    std::size_t cursor = contentStart;
    for (;;) {
        // Each pass takes the next Properties key, the <dict> after it and the first </dict> after
        // that, then moves the cursor past it, so entries are read in order and the cursor only
        // moves forward.
        const std::size_t propertiesAt = findBefore(payload, propertiesKey, cursor, arrayEnd);
        if (propertiesAt == std::string_view::npos)
            break;
        const std::size_t from = findBefore(payload, dictOpen, propertiesAt + propertiesKey.size(), arrayEnd);
        if (from == std::string_view::npos)
            break;
        const std::size_t to = findBefore(payload, dictClose, from, arrayEnd + 1);
        if (to == std::string_view::npos)
            break;
        cursor = to + dictClose.size();

        const std::optional<std::string> serial = stringAfterKey(payload, "SerialNumber", from, to);
        // An entry without a SerialNumber string, or with one that normalizes to nothing, is
        // skipped.
        if (!serial)
            continue;
        const std::string key = normalizedUdid(*serial);
        if (key.empty())
            continue;
        UsbmuxDevice device;
        // A missing ConnectionType becomes the empty string and an unreadable ProductID becomes 0,
        // matching the UsbmuxDevice defaults.
        device.connectionType = stringAfterKey(payload, "ConnectionType", from, to).value_or(std::string());
        device.productId = productIdInRange(payload, from, to);
        detail::remember(devices, key, device);
    }
    return devices;
}

} // namespace

namespace detail {

void remember(UsbmuxDeviceMap& devices, const std::string& normalizedId, const UsbmuxDevice& device)
{
    // The first entry for an identifier is stored as given.
    const auto [entry, inserted] = devices.try_emplace(normalizedId, device);
    if (inserted)
        return;
    UsbmuxDevice& known = entry->second;
    // An entry already marked USB stays; a later report may only supply the product id it lacks.
    if (isUsbConnectionType(known.connectionType)) {
        if (known.productId == 0)
            known.productId = device.productId;
        return;
    }
    // Otherwise the newer report replaces the entry but keeps the old product id when the new one
    // is 0: {"Network", 1234} followed by {"USB", 0} gives {"USB", 1234}, and a later {"Network",
    // 0} leaves that unchanged.
    const std::uint32_t productId = device.productId != 0 ? device.productId : known.productId;
    known = device;
    known.productId = productId;
}

std::optional<std::set<std::string>> udidLines(std::string_view text)
{
    std::set<std::string> udids;
    std::size_t start = 0;
    // The `<=` also visits the piece after a final line break; that piece is empty and skipped,
    // and start then passes text.size(), ending the loop. Empty text yields an empty set, not no
    // value.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && isBlank(line.front()))
            line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back()))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // The identifier is the text up to the first space; whatever follows it on the line is
        // ignored.
        const std::string_view token = line.substr(0, line.find(' '));
        // Only 20 to 64 characters of hex digits and '-' are accepted; any other line, such as a
        // message, makes the whole listing unreadable.
        if (token.size() < 20 || token.size() > 64)
            return std::nullopt;
        if (!std::all_of(token.begin(), token.end(), [](char c) { return c == '-' || isHexDigit(c); }))
            return std::nullopt;
        // Forms of one identifier written differently collapse to one normalized entry.
        udids.insert(normalizedUdid(std::string(token)));
    }
    return udids;
}

} // namespace detail

std::string usbmuxListDevicesRequest()
{
    std::string payload;
    payload += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    payload += kDocumentType;
    payload += "\n<plist version=\"1.0\">\n"
               "<dict>\n"
               "\t<key>ClientVersionString</key>\n"
               "\t<string>Kestrun</string>\n"
               "\t<key>MessageType</key>\n"
               "\t<string>ListDevices</string>\n"
               "\t<key>ProgName</key>\n"
               "\t<string>Kestrun</string>\n"
               "</dict>\n"
               "</plist>\n";

    constexpr std::uint32_t protocolVersion = 1;
    constexpr std::uint32_t plistMessage = 8;
    constexpr std::uint32_t tag = 1;
    std::string packet;
    // The length field counts the whole packet, header included: kShortestPacket plus the payload
    // bytes.
    appendLittleEndian32(packet, static_cast<std::uint32_t>(kShortestPacket + payload.size()));
    appendLittleEndian32(packet, protocolVersion);
    appendLittleEndian32(packet, plistMessage);
    appendLittleEndian32(packet, tag);
    return packet + payload;
}

std::uint64_t usbmuxPacketLength(const std::string& header)
{
    if (header.size() < kShortestPacket)
        return 0;
    std::uint64_t length = 0;
    // Bytes 3 down to 0 are folded in, so byte 0 ends up lowest: 0x10 0x01 0x00 0x00 reads as 272.
    // Bytes 4..15 are not inspected.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(header[static_cast<std::size_t>(i)]);
    // A value under 16 or above 16 MiB returns 0, the same as a header that is too short.
    return length >= kShortestPacket && length <= kLongestPacket ? length : 0;
}

std::optional<UsbmuxDeviceMap> parseUsbmuxDevices(const std::string& payload)
{
    // The binary property-list magic selects the binary reader; anything else is tried as XML.
    if (payload.starts_with("bplist00"))
        return detail::parseBinaryDevices(payload);
    return parseXmlDevices(payload);
}

ConnectionTypeMap connectionTypesOf(const UsbmuxDeviceMap& devices)
{
    ConnectionTypeMap types;
    for (const auto& [udid, device] : devices)
        types.emplace_hint(types.end(), udid, device.connectionType);
    return types;
}

std::string normalizedUdid(const std::string& udid)
{
    std::string normalized;
    normalized.reserve(udid.size());
    for (char c : udid) {
        // " ab-cd 12 " becomes "ABCD12".
        if (c != '-' && !isBlank(c))
            normalized += upperAscii(c);
    }
    return normalized;
}

bool isLegacyUdid(const std::string& udid)
{
    const std::string normalized = normalizedUdid(udid);
    // Dashes are dropped before counting, so 40 hex digits split by dashes still qualify; any
    // other length does not.
    return normalized.size() == 40 && std::all_of(normalized.begin(), normalized.end(), isHexDigit);
}

bool isUsbConnectionType(const std::string& connectionType)
{
    // Compared without regard to case, so "usb" and "Usb" count, while "USB2" does not.
    return connectionType.size() == 3 && upperAscii(connectionType[0]) == 'U' && upperAscii(connectionType[1]) == 'S'
        && upperAscii(connectionType[2]) == 'B';
}

AppleDeviceKind appleDeviceKindForProductId(std::uint32_t productId)
{
    switch (productId) {
    case 0x12A8:
    case 0x12AB:
        return AppleDeviceKind::IPhoneOrIPad;
    case 0x12A7:
        return AppleDeviceKind::AppleTv;
    default:
        return AppleDeviceKind::Other;
    }
}

std::vector<std::string> uniqueUdids(const std::vector<std::string>& ids)
{
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& id : ids) {
        std::string normalized = normalizedUdid(id);
        // The first written form is kept and returned unchanged: "ab-cd" followed by "ABCD" keeps
        // only "ab-cd". Identifiers that normalize to empty, such as "--", are dropped.
        if (!normalized.empty() && seen.insert(std::move(normalized)).second)
            unique.push_back(id);
    }
    return unique;
}

CabledDevices keepCabledDevices(const std::vector<std::string>& ids,
                                const std::optional<ConnectionTypeMap>& connectionTypes)
{
    CabledDevices kept;
    // Without connection types nothing is filtered and networkCount stays 0.
    if (!connectionTypes) {
        kept.udids = ids;
        return kept;
    }
    for (const std::string& id : ids) {
        const auto type = connectionTypes->find(normalizedUdid(id));
        // Only a case-insensitive "network" drops an id; ids missing from the map, or of any other
        // type, are kept.
        if (type != connectionTypes->end() && lowerAscii(type->second) == "network")
            ++kept.networkCount;
        else
            kept.udids.push_back(id);
    }
    return kept;
}

} // namespace kestrun
