#pragma once

#include "platform/file_lock.h"

#include <string>

namespace kestrun {

// The lock file in the program folder, ".update-lock".
std::string updateLockPath(const std::string& appDir);

// Whoever changes the program folder's update files holds this for the
// whole change: an apply from its first check to the end of its swap, the
// start-up recovery, the clean-up of leftovers. It lives in the program
// folder, so it binds every copy of the program and every user that runs it
// from there, and the system frees it when its holder dies. A thread that
// holds it for a folder may take it again for the same folder, since the
// steps of an apply are also used alone.
class UpdateFolderLock {
public:
    // Takes the lock without waiting.
    explicit UpdateFolderLock(const std::string& appDir);
    ~UpdateFolderLock();
    UpdateFolderLock(const UpdateFolderLock&) = delete;
    UpdateFolderLock& operator=(const UpdateFolderLock&) = delete;

    bool isHeld() const { return m_outcome == FileLock::Outcome::Locked; }
    bool isHeldElsewhere() const { return m_outcome == FileLock::Outcome::HeldElsewhere; }
    // Why files cannot be replaced now, for the user; empty while held.
    std::string refusal() const;

private:
    std::string m_folder;
    FileLock m_file;
    FileLock::Outcome m_outcome = FileLock::Outcome::Unavailable;
    bool m_outermost = false; // this one took the file; the inner ones lean on it
};

} // namespace kestrun
