/*
 * Reads two parts of a ZIP central-directory entry: its kind, from the external attributes, and
 * the Info-ZIP Unicode path names, from its extra field. zipEntryType reads the Unix file type in
 * the upper 16 bits and the DOS/Windows attribute bits in the lower ones. zipUnicodePaths walks
 * the extra field's little-endian id/size records.
 */
#include "platform/zip_entry_fields.h"

namespace kestrun {
namespace {

// Octal, as in a Unix mode: the type bits, then the regular-file and directory types.
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixRegular = 0100000;
constexpr std::uint32_t kUnixDirectory = 0040000;
constexpr std::uint32_t kWindowsReparsePoint = 0x400;
constexpr std::uint32_t kWindowsDevice = 0x40;
constexpr std::uint32_t kWindowsDirectory = 0x10;
constexpr std::uint16_t kUnicodePathField = 0x7075;
// The version byte and the CRC of the header's name come first.
constexpr std::size_t kUnicodePathHead = 5;

// Callers ensure that at + 1 lies inside bytes.
std::uint16_t little16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

} // namespace

ZipEntryType zipEntryType(std::uint32_t externalAttributes)
{
    const std::uint32_t unixType = (externalAttributes >> 16) & kUnixTypeMask;
    // Example: 0x41ED0010 has upper half 040755, whose type bits are 0040000, so it is not
    // Special; it is then a Folder by both the Unix type and bit 0x10.
    if ((unixType != 0 && unixType != kUnixRegular && unixType != kUnixDirectory)
        || (externalAttributes & (kWindowsReparsePoint | kWindowsDevice)) != 0)
        return ZipEntryType::Special;
    if (unixType == kUnixDirectory || (externalAttributes & kWindowsDirectory) != 0)
        return ZipEntryType::Folder;
    return ZipEntryType::File;
}

std::vector<std::string_view> zipUnicodePaths(std::string_view extra)
{
    std::vector<std::string_view> names;
    // The loop needs at least the 4-byte id/size header. at only moves past a record that fits, so
    // it never exceeds extra.size() and the unsigned subtraction cannot wrap.
    for (std::size_t at = 0; extra.size() - at >= 4;) {
        const std::size_t size = little16(extra, at + 2);
        // A record claiming more bytes than remain ends the walk; names already found are kept.
        if (extra.size() - at - 4 < size)
            break;
        if (little16(extra, at) == kUnicodePathField && size >= kUnicodePathHead)
            names.push_back(extra.substr(at + 4 + kUnicodePathHead, size - kUnicodePathHead));
        at += 4 + size;
    }
    return names;
}

} // namespace kestrun
