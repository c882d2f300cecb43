#pragma once

#include <cstdint>
#include <string>

namespace kestrun {

// An exclusive lock on a file, held by an open handle: it binds every
// process and every user that opens the same file, and the system lets go of
// it when its holder ends, however it ends. The file is created when missing
// and stays afterwards, since removing a lock file lets two holders in.
// LockFileEx on Windows, flock on POSIX.
class FileLock {
public:
    enum class Outcome {
        Locked,
        HeldElsewhere, // another handle holds it, in this process or another
        Unavailable, // the file cannot be opened or created
    };

    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on the file at the UTF-8 path without waiting. A lock
    // held before is let go first.
    Outcome tryLock(const std::string& path);
    void release();
    bool isLocked() const { return m_handle != kNone; }

private:
    // INVALID_HANDLE_VALUE on Windows, -1 as a descriptor: the same bits.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone;
};

} // namespace kestrun
