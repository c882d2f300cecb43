#pragma once

#include "platform/files.h"

#include <cstdint>
#include <filesystem>

namespace kestrun {

// A file made ready to be renamed. On Windows it is opened for deletion and
// shared for reading only: until the rename no other program can write,
// rename or delete it, and the rename cannot be refused for a file someone
// else holds. A POSIX rename is never refused for an open file; there only
// the path is kept.
class HeldFile {
public:
    explicit HeldFile(std::filesystem::path path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Moved once the file is held; SourceMissing, or Refused while another
    // program keeps it (worth another try).
    MoveOutcome hold();
    // Renames the held file to `to`, where nothing may stand, except on POSIX
    // another name of the file at `keptAt` (as setAside leaves it): that name
    // is replaced in the same step, so the place is never empty.
    MoveOutcome moveTo(const std::filesystem::path& to, const std::filesystem::path& keptAt);

private:
    std::filesystem::path m_path;
    [[maybe_unused]] std::intptr_t m_handle = -1; // Windows only: POSIX keeps the path
};

} // namespace kestrun
