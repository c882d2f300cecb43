#pragma once

#include "tools/inspector/byte_source.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrun::inspector {

// The two small files the IPA check reads from the archive.
struct IpaArchiveContents {
    // Empty, or why the archive was refused: "archive" (not a ZIP archive,
    // damaged, ambiguous about its directory or its count of entries, with
    // bytes before it that belong to no entry or to more than one, one of
    // the two files not a plain file, encrypted or packed in an unsupported
    // way), "archive_limits" (beyond the bounds below or
    // kMaxInflatedBeforeDirectory), "archive_names" (unsafe or ambiguous
    // entry names, or a Unicode path field that names another),
    // "app_missing", "app_ambiguous", "digest_mismatch" (an entry whose data
    // does not match its checksum) or "read".
    std::string errorCode;
    std::optional<std::string> storeMetadata; // iTunesMetadata.plist; none when absent
    std::string appInfo; // Payload/<name>.app/Info.plist
};

// Reads the archive's directory, its local headers and descriptors, the
// data whose size follows them (deflated data inflated, up to
// kMaxInflatedBeforeDirectory in all), and the two files, never more: the
// time and memory spent are bounded by the limits below, and the bytes read
// by a few times the file's size, whatever the archive claims.
IpaArchiveContents readIpaArchive(ByteSource& source);

inline constexpr std::uint64_t kMaxArchiveEntries = 300000;
inline constexpr std::uint64_t kMaxDirectorySize = 64 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPropertyListEntry = 4 * 1024 * 1024;

} // namespace kestrun::inspector
