/*
 * Turns ideviceinstaller's XML app listing into DeviceAppRecord values and reads the Store ID from
 * demoted apps' metadata. parseInstallationProxyPlist pulls elements from PlistTagScanner and
 * tracks the array/dict nesting level. It feeds the leaves of each app dictionary to a
 * ListingRecord, whose finished() fills in fallbacks. For a demoted app, finished() passes the
 * base64 metadata through decodeStandardBase64 to storeIdentifierFromMetadata. That function hands
 * it to BinaryMetadata or xmlItemId, depending on its header. Every metadata reader returns 0 on
 * anything it cannot read.
 */
#include "device/device_app_fields.h"
#include "device/device_apps.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

// ideviceinstaller's XML listing and the Store ID inside an app's iTunes
// metadata. Both are read by a flat tag scanner, not an XML parser: the
// listing is machine-written and only a few known elements matter.
namespace kestrun {
namespace {

using detail::displaySafe;
using detail::positiveDecimal;

// Deepest array/dict nesting accepted; past it the listing parse stops with the records so far,
// and xmlItemId gives 0.
constexpr int kMaxLevel = 32;

enum class TagKind { Open, Close, SelfClosing };

struct Element {
    std::string_view name;
    // Returned elements are array or dict of any kind, or leaves that are Open (with content) or
    // SelfClosing; closing leaf tags are never returned.
    TagKind kind = TagKind::Open;
    std::string_view content; // text of an opened leaf element; empty otherwise
};

bool isStructural(std::string_view name)
{
    return name == "array" || name == "dict";
}

// Walks the tags from the first "<plist" on. Leaf elements come with their
// raw text content; their closing tags are consumed with it.
class PlistTagScanner {
public:
    // Without "<plist", m_at is npos, so next() returns nothing at once.
    explicit PlistTagScanner(std::string_view text)
        : m_text(text)
        , m_at(text.find("<plist"))
    {
    }

    // The next element, or nothing when the tags end or one is cut short.
    std::optional<Element> next()
    {
        while (m_at < m_text.size()) {
            const std::size_t open = m_text.find('<', m_at);
            if (open == std::string_view::npos)
                break;
            const std::size_t close = m_text.find('>', open + 1);
            if (close == std::string_view::npos)
                break;
            std::string_view tag = m_text.substr(open + 1, close - open - 1);
            m_at = close + 1;
            // Tags beginning with '!' or '?', such as the XML declaration, DOCTYPE and comments,
            // are skipped.
            if (tag.empty() || tag.front() == '!' || tag.front() == '?')
                continue;
            Element element;
            // "</dict>" becomes Close and "<true/>" becomes SelfClosing named "true". Attributes
            // are cut off the name at the first blank.
            if (tag.front() == '/') {
                element.kind = TagKind::Close;
                tag.remove_prefix(1);
            } else if (tag.back() == '/') {
                element.kind = TagKind::SelfClosing;
                tag.remove_suffix(1);
            }
            element.name = tag.substr(0, tag.find_first_of(" \t\r\n"));
            // The plist element itself is skipped in both directions, so levels count from the
            // first array or dict inside it.
            if (element.name == "plist")
                continue;
            if (isStructural(element.name))
                return element;
            // Closing tags of leaves are normally consumed with their content; a stray one is
            // ignored.
            if (element.kind == TagKind::Close)
                continue;
            if (element.kind == TagKind::Open) {
                // The content runs to the first "</name>" after the opening tag and is kept raw,
                // so "<string>a&amp;b</string>" gives "a&amp;b". With no closing tag the scan
                // ends.
                const std::string closing = "</" + std::string(element.name) + ">";
                const std::size_t end = m_text.find(closing, m_at);
                if (end == std::string_view::npos)
                    break;
                element.content = m_text.substr(m_at, end - m_at);
                m_at = end + closing.size();
            }
            return element;
        }
        // Setting npos makes every later call return nothing as well.
        m_at = std::string_view::npos;
        return std::nullopt;
    }

private:
    std::string_view m_text;
    std::size_t m_at;
};

// Only the five named entities are decoded. A numeric one like "&#38;" or an unknown name is
// copied unchanged, ampersand included.
std::string xmlUnescape(std::string_view text)
{
    static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed { { { "amp", '&' }, { "lt", '<' },
        { "gt", '>' }, { "quot", '"' }, { "apos", '\'' } } };
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const std::size_t semicolon = text[at] == '&' ? text.find(';', at + 1) : std::string_view::npos;
        // An '&' with no ';' within eight characters is copied as a plain character. So "&amp;"
        // (';' four on) decodes, but a bare "&" never swallows the text after it.
        if (semicolon == std::string_view::npos || semicolon - at > 8) {
            out += text[at];
            continue;
        }
        const std::string_view name = text.substr(at + 1, semicolon - at - 1);
        const auto named
            = std::find_if(kNamed.begin(), kNamed.end(), [name](const auto& entry) { return entry.first == name; });
        if (named != kNamed.end())
            out += named->second;
        else
            out.append(text.substr(at, semicolon - at + 1));
        // at jumps to the ';', and the loop's ++at moves past it.
        at = semicolon;
    }
    return out;
}

// One app dictionary of the listing while it is read.
struct ListingRecord {
    DeviceAppRecord record;
    // The key whose value comes next; each element consumes it, so a value only ever belongs to
    // the key directly before it.
    std::string key;
    std::string displayName;
    std::string bundleName;
    // Base64 text of the iTunesMetadata data element, decoded only in finished().
    std::string metadata;

    void take(const Element& element)
    {
        // The key is moved out and then cleared, since a moved-from string is not guaranteed to be
        // empty.
        const std::string currentKey = std::move(key);
        key.clear();
        if (currentKey == "IsDemotedApp") {
            // Set to whether the value is a <true/> element; <false/> or any other value makes it
            // false.
            record.demoted = element.name == "true";
            return;
        }
        if (currentKey == "iTunesMetadata") {
            if (element.name == "data")
                metadata = std::string(element.content);
            return;
        }
        // Apart from the two keys above, only string values are read; integers, booleans and data
        // under other keys are ignored.
        if (element.name != "string")
            return;
        if (currentKey == "CFBundleIdentifier")
            record.bundleId = xmlUnescape(element.content);
        else if (currentKey == "CFBundleDisplayName")
            displayName = xmlUnescape(element.content);
        else if (currentKey == "CFBundleName")
            bundleName = xmlUnescape(element.content);
        else if (currentKey == "CFBundleShortVersionString")
            record.version = xmlUnescape(element.content);
    }

    // Rvalue-qualified: called once, on a completed dictionary, and moves the record out.
    DeviceAppRecord finished() &&
    {
        // The name falls back from display name to bundle name to bundle id; a missing version
        // shows as "—".
        record.name = displaySafe(displayName);
        if (record.name.empty())
            record.name = displaySafe(bundleName);
        if (record.name.empty())
            record.name = record.bundleId;
        if (record.version.empty())
            record.version = "—";
        // Looked up only for demoted apps that carried metadata. Base64 that fails to decode gives
        // empty bytes, which storeIdentifierFromMetadata turns into 0.
        if (record.demoted && !metadata.empty())
            record.storeId = storeIdentifierFromMetadata(decodeStandardBase64(metadata));
        return std::move(record);
    }
};

// Reads width bytes most significant first, e.g. bytes 01 02 with width 2 give 258; callers make
// sure they lie inside the data.
std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Apple's binary property list, read only as far as the top dictionary's
// "itemId" needs; every offset and count is checked against the data.
class BinaryMetadata {
public:
    explicit BinaryMetadata(std::string_view data)
        : m_data(data)
    {
    }

    // The last 32 bytes are the trailer. It holds the offset and reference sizes at 26 and 25
    // bytes from the end, then 8-byte big-endian fields for object count, top object and
    // offset-table start. With the 8-byte "bplist00" header, anything under 40 bytes cannot hold
    // one.
    std::int64_t itemId()
    {
        const std::size_t size = m_data.size();
        if (size < 40)
            return 0;
        const std::size_t trailer = size - 32;
        m_offsetSize = static_cast<unsigned char>(m_data[size - 26]);
        m_refSize = static_cast<unsigned char>(m_data[size - 25]);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return 0;
        m_objectCount = bigEndian(m_data, size - 24, 8);
        const std::uint64_t top = bigEndian(m_data, size - 16, 8);
        m_tableStart = bigEndian(m_data, size - 8, 8);
        // The offset table must start past the header, end inside the trailer and hold one entry
        // per object. Every later read relies on these checks, and any failure gives 0.
        if (m_objectCount < 1 || m_objectCount > trailer || top >= m_objectCount || m_tableStart < 8
            || m_tableStart > trailer || (trailer - m_tableStart) / m_offsetSize < m_objectCount)
            return 0;

        const std::optional<std::size_t> dictionary = objectAt(top);
        // The top object's marker must have 0xD in its high nibble, the dictionary type.
        if (!dictionary || (static_cast<unsigned char>(m_data[*dictionary]) >> 4) != 0xD)
            return 0;
        std::size_t at = *dictionary;
        const std::optional<std::uint64_t> count = lengthAt(at);
        // A dictionary of count pairs stores count key references and then count value references,
        // so both runs must fit before the offset table.
        if (!count || *count > (m_tableStart - at) / m_refSize / 2)
            return 0;
        const std::size_t values = at + static_cast<std::size_t>(*count) * m_refSize;
        // Key i pairs with value i. With count 3 and 1-byte references, key references sit at
        // at..at+2 and value references at at+3..at+5.
        for (std::uint64_t i = 0; i < *count; ++i) {
            const std::optional<std::size_t> key = objectAt(referenceAt(at + i * m_refSize));
            if (!key || asciiStringAt(*key) != "itemId")
                continue;
            const std::optional<std::size_t> value = objectAt(referenceAt(values + i * m_refSize));
            // The first key reading "itemId" decides; a bad value reference gives 0 rather than
            // trying later keys.
            return value ? numberAt(*value) : 0;
        }
        return 0;
    }

private:
    // Relies on m_refSize, which itemId sets from the trailer before any helper runs; the helpers
    // are only called from itemId.
    std::uint64_t referenceAt(std::size_t at) const { return bigEndian(m_data, at, m_refSize); }

    // An object's position, when its reference and its offset are sound.
    std::optional<std::size_t> objectAt(std::uint64_t reference) const
    {
        if (reference >= m_objectCount)
            return std::nullopt;
        // The table entry lies inside the data because itemId checked that the table holds
        // m_objectCount entries.
        const std::uint64_t offset
            = bigEndian(m_data, static_cast<std::size_t>(m_tableStart + reference * m_offsetSize), m_offsetSize);
        // Objects must sit after the header and before the offset table.
        if (offset < 8 || offset >= m_tableStart)
            return std::nullopt;
        return static_cast<std::size_t>(offset);
    }

    // The length in the marker's low nibble, or the integer that follows a
    // nibble of 0xF; at moves past both.
    std::optional<std::uint64_t> lengthAt(std::size_t& at) const
    {
        // Marker 0x53 gives length 3 and moves at by one. A marker of 0x5F followed by 0x10 0x14
        // reads the one-byte integer 20 and moves at by three.
        const unsigned nibble = static_cast<unsigned char>(m_data[at]) & 0x0F;
        ++at;
        if (nibble != 0x0F)
            return nibble;
        if (at >= m_tableStart || (static_cast<unsigned char>(m_data[at]) >> 4) != 0x1)
            return std::nullopt;
        // The integer's width is 2 to the power of its low nibble; widths over 8 bytes are
        // rejected.
        const std::size_t width = std::size_t { 1 } << (static_cast<unsigned char>(m_data[at]) & 0x0F);
        if (width > 8 || at + 1 + width > m_tableStart)
            return std::nullopt;
        const std::uint64_t length = bigEndian(m_data, at + 1, width);
        at += 1 + width;
        return length;
    }

    std::optional<std::string_view> asciiStringAt(std::size_t at) const
    {
        // A high nibble of 0x5 marks an ASCII string; any other type gives nothing, which callers
        // treat as no match.
        if ((static_cast<unsigned char>(m_data[at]) >> 4) != 0x5)
            return std::nullopt;
        const std::optional<std::uint64_t> length = lengthAt(at);
        // The length is checked against the bytes left before the offset table.
        if (!length || *length > m_tableStart - at)
            return std::nullopt;
        return m_data.substr(at, static_cast<std::size_t>(*length));
    }

    std::int64_t numberAt(std::size_t at) const
    {
        const auto marker = static_cast<unsigned char>(m_data[at]);
        // An integer object; an 8-byte value with its top bit set is negative in this format and
        // gives 0.
        if ((marker >> 4) == 0x1) {
            const std::size_t width = std::size_t { 1 } << (marker & 0x0F);
            if (width > 8 || at + 1 + width > m_tableStart)
                return 0;
            const std::uint64_t value = bigEndian(m_data, at + 1, width);
            return value >> 63 ? 0 : static_cast<std::int64_t>(value);
        }
        // A Store ID stored as ASCII text is read by positiveDecimal.
        if (const std::optional<std::string_view> text = asciiStringAt(at))
            return positiveDecimal(*text);
        return 0;
    }

    std::string_view m_data;
    std::size_t m_offsetSize = 0;
    std::size_t m_refSize = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_tableStart = 0;
};

// Only keys at level 1, inside the top dictionary, count. "itemId" there, followed by an integer
// or string, is read by positiveDecimal, and a value of any other leaf type gives 0.
std::int64_t xmlItemId(std::string_view text)
{
    PlistTagScanner scanner(text);
    int level = 0;
    bool afterItemIdKey = false;
    while (const std::optional<Element> element = scanner.next()) {
        if (isStructural(element->name)) {
            // A structural element clears the pending key, so an itemId whose value is an array or
            // dict is passed over.
            afterItemIdKey = false;
            if (element->kind == TagKind::Open && ++level > kMaxLevel)
                return 0;
            // More closes than opens, or nesting past kMaxLevel, yields 0.
            if (element->kind == TagKind::Close && --level < 0)
                return 0;
            continue;
        }
        if (level != 1)
            continue;
        if (element->name == "key") {
            afterItemIdKey = element->content == "itemId";
        } else if (afterItemIdKey) {
            return element->name == "integer" || element->name == "string" ? positiveDecimal(element->content) : 0;
        }
    }
    return 0;
}

// Standard alphabet only: 'A' is 0, 'a' is 26, '0' is 52, '+' is 62 and '/' is 63; '-' and '_'
// give -1.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// Level 1 is the outer array, and each dict opened at level 2 is one app; values nested deeper are
// skipped. A dictionary without a CFBundleIdentifier string produces no record. Bad nesting ends
// the loop early and returns the apps read so far.
std::vector<DeviceAppRecord> parseInstallationProxyPlist(const std::string& text)
{
    std::vector<DeviceAppRecord> records;
    PlistTagScanner scanner(text);
    int level = 0;
    std::optional<ListingRecord> open;
    while (const std::optional<Element> element = scanner.next()) {
        if (isStructural(element->name)) {
            if (element->kind == TagKind::Open) {
                if (++level > kMaxLevel)
                    break;
                if (level == 2 && element->name == "dict")
                    open.emplace();
                else if (level == 3 && open)
                    open->key.clear(); // a nested value: the key has had it
            } else if (element->kind == TagKind::Close) {
                // Closing anything at level 2 returns to level 1, but only a dict close finishes
                // the record.
                if (level == 2) {
                    level = 1;
                    if (element->name == "dict" && open) {
                        if (!open->record.bundleId.empty())
                            records.push_back(std::move(*open).finished());
                        open.reset();
                    }
                } else if (--level < 0) {
                    break;
                }
            }
            continue;
        }
        // Only leaves directly inside an app dictionary are read; a key sets the pending key, and
        // anything else is its value.
        if (level != 2 || !open)
            continue;
        if (element->name == "key")
            open->key = std::string(element->content);
        else
            open->take(*element);
    }
    return records;
}

std::int64_t storeIdentifierFromMetadata(const std::string& bytes)
{
    // Binary plists are recognised by their header and XML ones by "<plist" anywhere; anything
    // else, including empty input, gives 0.
    if (bytes.starts_with("bplist00"))
        return BinaryMetadata(bytes).itemId();
    if (bytes.find("<plist") != std::string::npos)
        return xmlItemId(bytes);
    return 0;
}

// Blanks, as detail::isListingBlank judges them, are skipped, and '=' padding ends the data. Any
// other character, or an alphabet character after padding, makes the whole result empty.
std::string decodeStandardBase64(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int gathered = 0;
    bool ended = false;
    for (const char c : text) {
        if (detail::isListingBlank(c))
            continue;
        if (c == '=') {
            ended = true;
            continue;
        }
        const int value = base64Value(c);
        if (value < 0 || ended)
            return {};
        // Each character adds six bits, and a byte is emitted once eight are gathered, so "TWE="
        // gives "Ma"; fewer than eight left at the end are dropped. The mask keeps only the byte
        // just completed as older bits pile up.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        gathered += 6;
        if (gathered >= 8) {
            gathered -= 8;
            bytes += static_cast<char>((bits >> gathered) & 0xFF);
        }
    }
    return bytes;
}

} // namespace kestrun
