#include "update/update_folder_lock.h"

#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kestrun {
namespace {

// The folders this thread holds the lock of.
thread_local std::vector<std::string> t_heldFolders;

std::string folderKey(const std::string& appDir)
{
    std::filesystem::path folder = nativePath(appDir).lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();
    return pathText(folder);
}

} // namespace

std::string updateLockPath(const std::string& appDir)
{
    return joinPath(appDir, ".update-lock");
}

UpdateFolderLock::UpdateFolderLock(const std::string& appDir)
    : m_folder(folderKey(appDir))
{
    if (std::find(t_heldFolders.begin(), t_heldFolders.end(), m_folder) != t_heldFolders.end()) {
        m_outcome = FileLock::Outcome::Locked;
        return;
    }
    m_outcome = m_file.tryLock(updateLockPath(appDir));
    if (m_outcome != FileLock::Outcome::Locked)
        return;
    t_heldFolders.push_back(m_folder);
    m_outermost = true;
}

UpdateFolderLock::~UpdateFolderLock()
{
    if (!m_outermost)
        return;
    const auto held = std::find(t_heldFolders.begin(), t_heldFolders.end(), m_folder);
    if (held != t_heldFolders.end())
        t_heldFolders.erase(held);
}

std::string UpdateFolderLock::refusal() const
{
    switch (m_outcome) {
    case FileLock::Outcome::Locked:
        return {};
    case FileLock::Outcome::HeldElsewhere:
        return "Эту папку «Кеструна» сейчас обновляет другая копия программы, возможно, другого пользователя "
               "Windows. Файлы не тронуты; дождитесь конца того обновления и попробуйте снова.";
    case FileLock::Outcome::Unavailable:
        break;
    }
    return "Не удалось занять папку программы для замены файлов: файл .update-lock в ней не открывается. "
           "Файлы не тронуты.";
}

} // namespace kestrun
