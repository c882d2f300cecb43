#include "update/update_archive.h"

#include "platform/files.h"
#include "platform/text_encoding.h"
#include "platform/zip_entry_fields.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrun {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEnd64 = 0x06064b50;
constexpr std::uint32_t kEnd64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint64_t kDirectoryCap = 64u << 20;
constexpr std::size_t kEndSearch = 22 + 65535;
const std::string kEndSignature("PK\x05\x06", 4);
// bsdtar looks for the end record in the last 16 KiB only, and reads a
// Zip64 end record of at most 16 KiB.
constexpr std::size_t kBsdtarTail = 16384;
constexpr std::uint64_t kBsdtarEnd64Cap = 16384;

// A damaged archive is one that does not unpack.
const std::string kUnreadable = "Не удалось распаковать архив обновления. Прежняя версия на месте.";

std::uint64_t little(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& path)
        : m_stream(nativePath(path), std::ios::binary)
    {
        if (m_stream && m_stream.seekg(0, std::ios::end))
            m_size = static_cast<std::uint64_t>(m_stream.tellg());
    }

    std::uint64_t size() const { return m_size; }

    std::optional<std::string> read(std::uint64_t offset, std::uint64_t length)
    {
        if (offset > m_size || length > m_size - offset)
            return std::nullopt;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        m_stream.clear();
        if (!m_stream.seekg(static_cast<std::streamoff>(offset))
            || !m_stream.read(bytes.data(), static_cast<std::streamsize>(length)))
            return std::nullopt;
        return bytes;
    }

private:
    std::ifstream m_stream;
    std::uint64_t m_size = 0;
};

// Where the directory lies and what it holds, as the end records state it.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t end = 0; // where the end records begin, and so where the directory must stop
};

// The directory every unpacker reads, or none when they could read
// different ones. unzip and .NET's ZipFile take the end-record signature
// nearest the end of the file (unzip, for some file lengths, even one that
// starts in the last 22 bytes); bsdtar takes the nearest in the last 16 KiB
// and, finding none there, reads the entries' own headers in order, with
// any the directory does not name. So the last signature must be this
// record, within those 16 KiB, its comment reaching exactly to the end,
// which leaves the comment nothing an unpacker could take. Signatures
// before it, in a file's data (a stored ZIP, say), are no unpacker's
// choice; only one whose comment would reach exactly to the end is
// refused: it holds this record and its directory in that comment, and a
// reader that wants the comment to end the file would take it instead.
std::optional<Directory> findDirectory(ArchiveFile& file)
{
    const std::uint64_t tailSize = std::min<std::uint64_t>(file.size(), kEndSearch);
    const std::uint64_t tailStart = file.size() - tailSize;
    const std::optional<std::string> tail = file.read(tailStart, tailSize);
    if (!tail || tail->size() < 22)
        return std::nullopt;
    const std::size_t at = tail->rfind(kEndSignature);
    if (at == std::string::npos || at + 22 > tail->size() || at + 22 + little(*tail, at + 20, 2) != tail->size()
        || tail->size() - at >= kBsdtarTail)
        return std::nullopt;
    for (std::size_t other = at; other > 0;) {
        other = tail->rfind(kEndSignature, other - 1);
        if (other == std::string::npos)
            break;
        if (other + 22 + little(*tail, other + 20, 2) == tail->size())
            return std::nullopt;
    }

    const std::uint64_t endOffset = tailStart + at;
    const std::uint64_t entries = little(*tail, at + 10, 2);
    const std::uint64_t size = little(*tail, at + 12, 4);
    const std::uint64_t offset = little(*tail, at + 16, 4);
    if (little(*tail, at + 4, 2) != 0 || little(*tail, at + 6, 2) != 0 || little(*tail, at + 8, 2) != entries)
        return std::nullopt; // an archive of several volumes
    const std::optional<std::string> locator = endOffset >= 20 ? file.read(endOffset - 20, 20) : std::nullopt;
    if (!locator || little(*locator, 0, 4) != kEnd64Locator) {
        if (entries == 0xffff || size == 0xffffffff || offset == 0xffffffff)
            return std::nullopt;
        return Directory { entries, offset, size, endOffset };
    }

    // Zip64: the record the locator names ends where the locator begins, on
    // the one volume, and every field of the plain end record is either
    // marked as too large or the same, so that unpackers that consult the
    // Zip64 record only for marked fields read the same directory.
    const std::uint64_t end64Offset = little(*locator, 8, 8);
    const std::optional<std::string> end64 = file.read(end64Offset, 56);
    if (little(*locator, 4, 4) != 0 || little(*locator, 16, 4) != 1 || !end64 || little(*end64, 0, 4) != kEnd64
        || little(*end64, 16, 4) != 0 || little(*end64, 20, 4) != 0 || little(*end64, 24, 8) != little(*end64, 32, 8))
        return std::nullopt;
    const std::uint64_t end64Length = little(*end64, 4, 8) + 12;
    if (end64Length < 56 || end64Length > kBsdtarEnd64Cap || end64Offset + end64Length != endOffset - 20)
        return std::nullopt;
    const Directory directory { little(*end64, 32, 8), little(*end64, 48, 8), little(*end64, 40, 8), end64Offset };
    if ((entries != 0xffff && entries != directory.entries) || (size != 0xffffffff && size != directory.size)
        || (offset != 0xffffffff && offset != directory.offset))
        return std::nullopt;
    return directory;
}

// Windows' own upper-casing for the scripts a release may name its files
// in: Latin, Greek and Cyrillic.
char16_t foldCase(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= 0xe0 && c <= 0xfe && c != 0xf7) || (c >= 0x3b1 && c <= 0x3cb && c != 0x3c2)
        || (c >= 0x430 && c <= 0x44f))
        return static_cast<char16_t>(c - 0x20);
    if (c == 0xff)
        return 0x178;
    if (c >= 0x450 && c <= 0x45f)
        return static_cast<char16_t>(c - 0x50);
    if (((c >= 0x100 && c <= 0x137) || (c >= 0x14a && c <= 0x177) || (c >= 0x460 && c <= 0x481)
            || (c >= 0x48a && c <= 0x4bf) || (c >= 0x4d0 && c <= 0x52f))
        && (c & 1))
        return static_cast<char16_t>(c - 1);
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e) || (c >= 0x4c1 && c <= 0x4ce)) && !(c & 1))
        return static_cast<char16_t>(c - 1);
    return c;
}

// Windows opens a device for these names, in any folder and with any
// extension, instead of a file.
bool isDeviceName(const std::u16string& part)
{
    std::u16string base = part.substr(0, part.find(u'.'));
    while (!base.empty() && base.back() == u' ')
        base.pop_back();
    if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL" || base == u"CONIN$" || base == u"CONOUT$")
        return true;
    if (base.size() != 4 || (!base.starts_with(u"COM") && !base.starts_with(u"LPT")))
        return false;
    const char16_t digit = base[3];
    return (digit >= u'0' && digit <= u'9') || digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
}

struct Name {
    std::u16string key; // the one file Windows would make of it
    bool folder = false;
    bool acceptable = true;
};

// "a/./b", "a//b", "a\b", "A/B" and "a/b. " all name the file "a/b".
Name normalised(const std::string& raw)
{
    Name name;
    if (raw.empty() || raw.front() == '/' || raw.front() == '\\') {
        name.acceptable = false;
        return name;
    }
    name.folder = raw.back() == '/' || raw.back() == '\\';
    const std::u16string text = utf8ToUtf16(raw);
    std::u16string part;
    auto endPart = [&] {
        while (!part.empty() && (part.back() == u'.' || part.back() == u' '))
            part.pop_back();
        if (part.empty())
            return;
        if (isDeviceName(part))
            name.acceptable = false;
        if (!name.key.empty())
            name.key += u'/';
        name.key += part;
        part.clear();
    };
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char16_t c = i < text.size() ? text[i] : u'/';
        if (c == u'/' || c == u'\\') {
            if (part == u"..")
                name.acceptable = false;
            endPart();
            continue;
        }
        if (c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|'
            || c == 0xfffd)
            name.acceptable = false;
        part += foldCase(c);
    }
    if (name.key.empty())
        name.acceptable = false;
    return name;
}

using ExtraFields = std::map<std::uint64_t, std::string>;

// An entry's extra fields by id; none when they do not hold together or an
// id comes twice, which unpackers would read differently.
std::optional<ExtraFields> extraFields(const std::string& extra)
{
    ExtraFields fields;
    for (std::size_t field = 0; field + 4 <= extra.size();) {
        const std::uint64_t id = little(extra, field, 2);
        const std::size_t length = static_cast<std::size_t>(little(extra, field + 2, 2));
        if (field + 4 + length > extra.size() || !fields.emplace(id, extra.substr(field + 4, length)).second)
            return std::nullopt;
        field += 4 + length;
    }
    return fields;
}

// Whether a Unicode path field in the extra field names another file than
// the header's own name.
bool namesAnotherFile(const std::string& extra, const std::string& raw)
{
    for (const std::string_view path : zipUnicodePaths(extra)) {
        if (normalised(std::string(path)).key != normalised(raw).key)
            return true;
    }
    return false;
}

std::string refusal(const std::string& what, const std::string& name)
{
    return "В архиве обновления " + what + " (" + name + "), замена отменена. Прежняя версия на месте.";
}

} // namespace

std::string updateArchiveRefusal(const std::string& archivePath)
{
    ArchiveFile file(archivePath);
    const std::optional<Directory> directory = findDirectory(file);
    // The first entry at the very start: nothing else, such as another
    // archive format, may come before it.
    const std::optional<std::string> start = file.read(0, 4);
    if (!directory || directory->entries == 0 || directory->size > kDirectoryCap || !start
        || little(*start, 0, 4) != kLocalHeader)
        return kUnreadable;
    // The directory fills the room up to the end records exactly: only then
    // do unpackers that read entries until the end record, those that count
    // them (unzip modulo 65 536) and those that move the stated offset by
    // where the end record lies all read the same entries.
    if (directory->offset > directory->end || directory->size != directory->end - directory->offset)
        return kUnreadable;
    const std::optional<std::string> listing = file.read(directory->offset, directory->size);
    if (!listing)
        return kUnreadable;

    struct Seen {
        bool folder = false;
        std::string shown;
    };
    std::map<std::u16string, Seen> names;
    std::size_t at = 0;
    for (std::uint64_t index = 0; index < directory->entries; ++index) {
        if (at + 46 > listing->size() || little(*listing, at, 4) != kCentralHeader)
            return kUnreadable;
        const std::uint64_t nameLength = little(*listing, at + 28, 2);
        const std::uint64_t extraLength = little(*listing, at + 30, 2);
        const std::uint64_t commentLength = little(*listing, at + 32, 2);
        const std::uint32_t attributes = static_cast<std::uint32_t>(little(*listing, at + 38, 4));
        std::uint64_t localOffset = little(*listing, at + 42, 4);
        const std::size_t next = at + 46 + nameLength + extraLength + commentLength;
        if (next > listing->size())
            return kUnreadable;
        const std::string raw = listing->substr(at + 46, nameLength);
        const std::string extra = listing->substr(at + 46 + nameLength, extraLength);

        const std::optional<ExtraFields> fields = extraFields(extra);
        if (!fields)
            return kUnreadable;
        if (const auto zip64 = fields->find(kZip64Extra); zip64 != fields->end() && localOffset == 0xffffffff) {
            // Sizes come first when they are marked as too large too.
            std::size_t skip = (little(*listing, at + 24, 4) == 0xffffffff ? 8 : 0)
                + (little(*listing, at + 20, 4) == 0xffffffff ? 8 : 0);
            if (skip + 8 > zip64->second.size())
                return kUnreadable;
            localOffset = little(zip64->second, skip, 8);
        }

        const std::string shown = isExactUtf8(raw) ? raw : "?";
        // Some unpackers take the name from the Unicode path field instead.
        if (namesAnotherFile(extra, raw))
            return refusal("у файла два разных имени", shown);

        // Unpackers that read the entries in order take the name from the
        // entry's own header, with its own Unicode path field.
        const std::optional<std::string> local = file.read(localOffset, 30);
        const std::optional<std::string> localName
            = local ? file.read(localOffset + 30, little(*local, 26, 2)) : std::nullopt;
        if (!local || little(*local, 0, 4) != kLocalHeader || !localName || *localName != raw)
            return kUnreadable;
        const std::optional<std::string> localExtra
            = file.read(localOffset + 30 + localName->size(), little(*local, 28, 2));
        const std::optional<ExtraFields> localFields = localExtra ? extraFields(*localExtra) : std::nullopt;
        if (!localFields)
            return kUnreadable;
        if (namesAnotherFile(*localExtra, raw))
            return refusal("у файла два разных имени", shown);

        const Name name = normalised(raw);
        const ZipEntryType type = zipEntryType(attributes);
        // bsdtar makes a folder of an entry whose type says folder, unzip and
        // .NET only of one whose name ends in a slash.
        if (type == ZipEntryType::Special || (type == ZipEntryType::Folder && !name.folder))
            return refusal("есть ссылка или особый файл", shown);

        if (!name.acceptable)
            return refusal("есть недопустимое имя", shown);
        if (!names.emplace(name.key, Seen { name.folder, shown }).second)
            return refusal("одно имя записано дважды", shown);
        at = next;
    }
    if (at != listing->size())
        return kUnreadable; // more entries than stated
    // A file may not also be a folder on the way to another entry.
    for (const auto& [key, seen] : names) {
        for (std::size_t slash = key.find(u'/'); slash != std::u16string::npos; slash = key.find(u'/', slash + 1)) {
            const auto parent = names.find(key.substr(0, slash));
            if (parent != names.end() && !parent->second.folder)
                return refusal("одно имя записано дважды", parent->second.shown);
        }
    }
    return {};
}

} // namespace kestrun
