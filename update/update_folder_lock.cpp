/*
 * Takes a non-waiting file lock on ".update-lock" in the program folder and records each taken
 * lock as a thread and folder pair in a process-wide list under one mutex. When the same thread
 * asks again for a folder with the same key, it is told Locked without touching the file. Only the
 * instance that took the file records and later removes its pair; nested instances rely on it.
 * refusal maps the outcome to user text.
 */
#include "update/update_folder_lock.h"

#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

// The folders whose lock each thread holds. Not thread_local: MinGW's
// threads free such an object twice when they end.
struct HeldFolder {
    std::thread::id thread;
    // A folderKey result, so the paths that normalFolder makes into one folder match as one.
    std::string folder;
    bool operator==(const HeldFolder&) const = default;
};

std::mutex& heldFoldersMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<HeldFolder>& heldFolders()
{
    static std::vector<HeldFolder> folders;
    return folders;
}

bool heldByThisThread(const std::string& folder)
{
    const std::lock_guard<std::mutex> guard(heldFoldersMutex());
    const std::vector<HeldFolder>& held = heldFolders();
    return std::find(held.begin(), held.end(), HeldFolder { std::this_thread::get_id(), folder }) != held.end();
}

std::string folderKey(const std::string& appDir)
{
    return pathText(normalFolder(nativePath(appDir)));
}

} // namespace

std::string updateLockPath(const std::string& appDir)
{
    return joinPath(appDir, ".update-lock");
}

UpdateFolderLock::UpdateFolderLock(const std::string& appDir)
    : m_folder(folderKey(appDir))
{
    // This is the nested case: m_file stays untaken and m_outermost stays false, so this
    // destructor removes nothing.
    if (heldByThisThread(m_folder)) {
        m_outcome = FileLock::Outcome::Locked;
        return;
    }
    m_outcome = m_file.tryLock(updateLockPath(appDir));
    if (m_outcome != FileLock::Outcome::Locked)
        return;
    const std::lock_guard<std::mutex> guard(heldFoldersMutex());
    // The pair is recorded only after the file lock succeeded, so a failed attempt never makes
    // later ones on this thread look nested.
    heldFolders().push_back({ std::this_thread::get_id(), m_folder });
    m_outermost = true;
}

UpdateFolderLock::~UpdateFolderLock()
{
    // Nested and failed instances own no entry in the list.
    if (!m_outermost)
        return;
    const std::lock_guard<std::mutex> guard(heldFoldersMutex());
    std::vector<HeldFolder>& held = heldFolders();
    // Only one matching pair is erased; m_file, a member, is destroyed after this body runs.
    const auto mine = std::find(held.begin(), held.end(), HeldFolder { std::this_thread::get_id(), m_folder });
    if (mine != held.end())
        held.erase(mine);
}

std::string UpdateFolderLock::refusal() const
{
    switch (m_outcome) {
    case FileLock::Outcome::Locked:
        return {};
    case FileLock::Outcome::HeldElsewhere:
        return "Эту папку «Кеструна» сейчас обновляет другая копия программы, возможно, другого пользователя "
               "Windows. Файлы не тронуты; дождитесь конца того обновления и попробуйте снова.";
    // Unavailable, and any value the switch does not name, falls through to the text after it.
    case FileLock::Outcome::Unavailable:
        break;
    }
    return "Не удалось занять папку программы для замены файлов: файл .update-lock в ней не открывается. "
           "Файлы не тронуты.";
}

} // namespace kestrun
