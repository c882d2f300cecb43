#pragma once

#include <string>
#include <string_view>

namespace kestrun::inspector {

// What an archive entry is to the IPA check, judged by its raw name.
enum class EntryRole {
    Other,
    StoreMetadata, // exactly "iTunesMetadata.plist" at the root
    AppInfo, // exactly "Payload/<name>.app/Info.plist"
    // A name that an unpacker could take for one of the two above (other
    // letter case, backslashes, "./" or doubled slashes): the check would
    // read one file and the device another, so the archive is refused.
    Lookalike,
};

// appFolder receives <name>.app for EntryRole::AppInfo.
EntryRole entryRole(std::string_view name, std::string* appFolder = nullptr);

// A name that points outside the unpacking folder or cannot be unpacked
// safely: empty, absolute, with a drive letter, a ".." step or a NUL.
bool isUnsafeEntryName(std::string_view name);

// The file a name unpacks to on Windows, to tell whether two entries land
// on one path: backslashes as slashes, empty and "." steps dropped, ASCII
// letters in lower case, trailing dots and spaces of a step dropped.
std::string unpackedPath(std::string_view name);

} // namespace kestrun::inspector
