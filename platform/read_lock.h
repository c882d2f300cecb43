#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrun {

// An open read handle that keeps a file as it stands while it is held. On
// Windows other processes may still read the file but can neither write to,
// rename nor delete it. POSIX has no share modes: there it is only an open
// descriptor, and whoever relies on the file must protect it otherwise (a
// private folder, a digest checked right before use).
class ReadLock {
public:
    ReadLock() = default;
    ~ReadLock() { release(); }
    ReadLock(ReadLock&& other) noexcept;
    ReadLock& operator=(ReadLock&& other) noexcept;
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

    // Opens the existing file (UTF-8 path); false, and nothing held, when it
    // cannot be opened. A lock held before is released first.
    bool acquire(const std::string& path);
    // The same for a path that must name a regular file itself: a link,
    // junction or folder standing there is refused rather than followed.
    // The size of the opened file in bytes; nothing, and nothing held, when
    // refused.
    std::optional<std::int64_t> acquireRegularFile(const std::string& path);
    void release();
    bool isHeld() const { return m_handle != kNone; }

private:
    // INVALID_HANDLE_VALUE on Windows, -1 as a descriptor: the same bits.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_handle = kNone;
};

} // namespace kestrun
