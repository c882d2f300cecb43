#pragma once

#include <cstdint>
#include <string>

namespace kestrun {

// A download path that an update session keeps, from the moment its
// download begins until the session lets the result go. While any hold on
// it lives, the clean-up of the download folder leaves the file alone, and
// with it the temporary files being written beside it: the same name
// followed by "." and a suffix. Holds are one record for the whole process,
// so the clean-up on its own thread sees every session's.
class HeldDownload {
public:
    // Holds nothing.
    HeldDownload() = default;
    // A UTF-8 path; it is held from here on, before any file is made there.
    explicit HeldDownload(const std::string& path);
    ~HeldDownload();
    HeldDownload(HeldDownload&& other) noexcept;
    // The new path is held before the old one is let go.
    HeldDownload& operator=(HeldDownload&& other) noexcept;
    HeldDownload(const HeldDownload&) = delete;
    HeldDownload& operator=(const HeldDownload&) = delete;

private:
    void release();

    std::uint64_t m_id = 0;
};

// Removes, one by one, every entry of the folder (a UTF-8 path) that no hold
// covers; each entry is judged and removed under the record's lock, so a
// session that takes a hold meanwhile keeps its file. The folder itself stays,
// since a session may be about to create its file there. True when nothing
// unheld is left, also for a folder that does not exist.
bool removeUnheldDownloads(const std::string& folder);

} // namespace kestrun
