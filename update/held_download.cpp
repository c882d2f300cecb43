/*
 * Keeps one process-wide record of held download paths, each under a fresh id and guarded by one
 * mutex. A HeldDownload adds its hold on construction and erases it on release, destruction or
 * when moved-over. removeUnheldDownloads lists a folder first, then takes the mutex for each entry
 * in turn, skipping entries a hold covers and removing the rest. A hold covers its file name and
 * any name that continues it with ".".
 */
#include "update/held_download.h"

#include "platform/files.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// The folder is stored as normalFolder gives it and compared with the folder's normalFolder form
// during clean-up; the name is the native file name.
struct Hold {
    fs::path folder;
    fs::path::string_type name;
};

struct Record {
    std::mutex mutex;
    std::map<std::uint64_t, Hold> holds;
    // Ids come from pre-incrementing this, so the first is 1 and 0 stays free to mean "holds
    // nothing".
    std::uint64_t lastId = 0;
};

// A function-local static, built on first use, so sessions and the clean-up thread share one
// record.
Record& record()
{
    static Record holds;
    return holds;
}

// One spelling per folder: separators and "." or ".." steps do not make
// another folder, nor does a trailing separator.
// QSaveFile writes to the target's name followed by "." and a random suffix.
bool covers(const Hold& hold, const fs::path& folder, const fs::path::string_type& name)
{
    // A hold on "app.zip" covers "app.zip" and "app.zip.x7Q", but not "app.zipx" or "app.zi". A
    // hold with an empty name covers nothing.
    if (hold.name.empty() || hold.folder != folder || !name.starts_with(hold.name))
        return false;
    return name.size() == hold.name.size() || name[hold.name.size()] == fs::path::value_type('.');
}

bool isHeld(const Record& holds, const fs::path& folder, const fs::path::string_type& name)
{
    for (const auto& [id, hold] : holds.holds) {
        if (covers(hold, folder, name))
            return true;
    }
    return false;
}

} // namespace

HeldDownload::HeldDownload(const std::string& path)
{
    const fs::path target = nativePath(path).lexically_normal();
    Record& holds = record();
    const std::lock_guard<std::mutex> lock(holds.mutex);
    m_id = ++holds.lastId;
    holds.holds.emplace(m_id, Hold { normalFolder(target.parent_path()), target.filename().native() });
}

HeldDownload::~HeldDownload()
{
    release();
}

HeldDownload::HeldDownload(HeldDownload&& other) noexcept
    : m_id(other.m_id)
{
    // The source is left holding nothing, so its destructor erases no record.
    other.m_id = 0;
}

HeldDownload& HeldDownload::operator=(HeldDownload&& other) noexcept
{
    if (this != &other) {
        release();
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

void HeldDownload::release()
{
    if (m_id == 0)
        return;
    Record& holds = record();
    const std::lock_guard<std::mutex> lock(holds.mutex);
    holds.holds.erase(m_id);
    m_id = 0;
}

bool removeUnheldDownloads(const std::string& folder)
{
    std::error_code error;
    const fs::path root = nativePath(folder);
    // An empty folder text or a path that is no directory counts as clean.
    if (folder.empty() || !fs::is_directory(root, error))
        return true;

    std::vector<fs::path> entries;
    fs::directory_iterator listing(root, error);
    // The whole listing is gathered before any removal, so nothing is deleted from the directory
    // while it is being iterated.
    for (; !error && listing != fs::directory_iterator(); listing.increment(error))
        entries.push_back(listing->path());
    if (error)
        return false;

    const fs::path normal = normalFolder(root);
    Record& holds = record();
    bool clean = true;
    for (const fs::path& entry : entries) {
        // Judged and removed in one step: a session that takes its hold
        // meanwhile and then finds its earlier file there keeps that file.
        const std::lock_guard<std::mutex> lock(holds.mutex);
        if (isHeld(holds, normal, entry.filename().native()))
            continue;
        std::error_code left;
        // symlink_status checks the entry itself and not a link's target, so a link left behind
        // counts as a failure.
        if (!removeDirectoryTree(pathText(entry)) || fs::exists(fs::symlink_status(entry, left)))
            clean = false;
    }
    return clean;
}

} // namespace kestrun
