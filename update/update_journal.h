#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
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

// Whether a journal of appDir can name these folders: its staging folder
// (or the one folder of the archive inside it) for the new build, and its
// retired folder for the old files.
bool journalCanName(const std::string& appDir, const std::filesystem::path& unpacked,
    const std::filesystem::path& retired);

// Written whole under another name, flushed and only then renamed into
// place, so the journal's own name never holds a part of one; its last line
// carries the SHA-256 of everything before it. False when any step fails,
// with the system's reason in *error when asked.
bool writeUpdateJournal(const std::string& appDir, const UpdateJournal& journal, std::error_code* error = nullptr);

// The unfinished copy a write cut short leaves beside the journal.
std::string unfinishedUpdateJournalPath(const std::string& appDir);

enum class JournalState {
    Missing,
    Torn, // of the earlier form without a seal, its end missing: cut while written, or damaged since
    Damaged, // it does not prove its own text, or a path in it leaves the folders a swap uses
    Unreadable, // there, but not read: nothing may be cleaned
    Read,
};
// A journal of the first form, which named the files without their content,
// proves nothing about them and reads as Unreadable. One of the form before
// the seal (which the build before this one writes while it installs this
// one) is read as that build wrote it, its paths held to the same rules.
JournalState readUpdateJournal(const std::string& appDir, UpdateJournal* journal);

} // namespace kestrun
