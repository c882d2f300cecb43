#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrun {

// The record of one swap of the program's files, written and flushed before
// its first move: a swap cut short by a kill or a power loss can then be
// undone or finished at the next start. It says what each file was and
// becomes, so that a later start recognises each file by its content
// instead of taking a file that is present for one that was moved.
struct UpdateJournal {
    // A file's content: its size and SHA-256.
    struct Identity {
        std::uint64_t size = 0;
        std::string sha256; // 64 lower-case hexadecimal characters
        bool operator==(const Identity&) const = default;
    };
    struct Entry {
        std::filesystem::path relative; // below the program folder
        std::optional<Identity> was; // the file that stood there and goes aside; none where nothing stood
        Identity becomes; // the file of the new build
    };
    std::filesystem::path unpacked; // the new build
    std::filesystem::path retired; // where old files go aside
    std::vector<Entry> entries; // in the order of the swap
};

// The content of the regular file at the path (a link is not followed);
// none when no regular file stands there or it cannot be read to its end.
std::optional<UpdateJournal::Identity> fileIdentity(const std::filesystem::path& path);

// The journal's file in the program folder, ".update-journal".
std::string updateJournalPath(const std::string& appDir);

// Written in full and flushed to the disk, or false. Folders inside appDir
// are kept relative to it, so that a moved program folder still finds them.
bool writeUpdateJournal(const std::string& appDir, const UpdateJournal& journal);

enum class JournalState {
    Missing,
    Torn, // its end is missing: cut while written, or damaged since
    Unreadable, // there, but not read: nothing may be cleaned
    Read,
};
// A journal of an earlier form, which named the files without their
// content, proves nothing about them and reads as Unreadable.
JournalState readUpdateJournal(const std::string& appDir, UpdateJournal* journal);

} // namespace kestrun
