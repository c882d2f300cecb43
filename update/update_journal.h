#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrun {

// The record of one swap of the program's files, written and flushed before
// its first move: a swap cut short by a kill or a power loss can then be
// undone or finished at the next start. Each file's place (old, new, moved
// aside) is read from the disk; the journal only says which files and where.
struct UpdateJournal {
    struct Entry {
        std::filesystem::path relative; // below the program folder
        bool replacesOld = false; // an old file stood there and goes aside
    };
    std::filesystem::path unpacked; // the new build
    std::filesystem::path retired; // where old files go aside
    std::vector<Entry> entries; // in the order of the swap
};

// The journal's file in the program folder, ".update-journal".
std::string updateJournalPath(const std::string& appDir);

// Written in full and flushed to the disk, or false. Folders inside appDir
// are kept relative to it, so that a moved program folder still finds them.
bool writeUpdateJournal(const std::string& appDir, const UpdateJournal& journal);

enum class JournalState {
    Missing,
    Torn, // the write was cut: no file had been moved yet
    Unreadable, // there, but cannot be read: nothing may be cleaned
    Read,
};
JournalState readUpdateJournal(const std::string& appDir, UpdateJournal* journal);

} // namespace kestrun
