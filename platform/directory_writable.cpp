/*
 * Checks writability by actually creating, writing and removing a probe file rather than reading
 * permissions.
 */
#include "platform/directory_writable.h"

#include "platform/files.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kestrun {

bool directoryWritable(const std::string& dir)
{
    std::error_code error;
    if (dir.empty() || !std::filesystem::is_directory(nativePath(dir), error))
        return false;

    const auto clock
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    const std::filesystem::path probe = nativePath(joinPath(dir, ".write-probe-" + std::to_string(clock.count())));
    bool written = false;
    {
        // The stream sits in its own scope so the file is closed before remove.
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out.is_open())
            return false;
        out.write("kestrun", 7);
        out.flush();
        written = !out.fail();
    }
    // A failed remove is ignored; the answer rests only on the write.
    std::filesystem::remove(probe, error);
    return written;
}

} // namespace kestrun
