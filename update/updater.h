#pragma once

#include "platform/directory_writable.h"
#include "platform/unzip_command.h"

#include <cstdint>
#include <string>

// The file side of self-update: where archives go, where an archive is
// unpacked, and how the unpacked build replaces the program's files with a
// backup of each old file and a rollback on failure. Paths are UTF-8;
// nothing here throws for a file-system failure.
namespace kestrun {

// The outcome of swapping an unpacked build in.
struct SwapResult {
    bool ok = false; // every file of the new build is in place
    int moved = 0; // files moved into the program folder; 0 unless ok
    std::string message; // Russian, for the user, in every outcome
};

// Downloaded update and tools archives: the settings folder joined with
// "Обновление". Not created here.
std::string updateDirectory();
// The program folder's ".update-<build>": the unpacked archive of that build.
std::string updateStagingDirectory(const std::string& appDir, std::int64_t build);
// The program folder's ".retired-<build>": the old files an apply moved aside.
std::string updateRetiredDirectory(const std::string& appDir, std::int64_t build);

// Removes the staging and retired folders of earlier runs from appDir (its
// immediate ".update-*" and ".retired-*" folders; files of such names stay).
// True when none is left, also for a folder that does not exist; false when
// listing fails, and then nothing is removed.
bool removeUpdateLeftovers(const std::string& appDir);

// The folder of the unpacked build below root: root itself when it holds
// executable, else the first immediate subfolder that does; empty when
// neither does. Deeper levels are not searched.
std::string findUnpackedApplication(const std::string& root, const std::string& executable);

// Moves every file below unpackedDir to the same relative path in appDir,
// each old file first to the same path in retiredDir. The program's own
// executable at the top comes last. At the first file that cannot be
// replaced every earlier move is undone, newest first. On success the old
// files stay in retiredDir and the emptied folders in unpackedDir.
SwapResult swapInUnpackedFiles(
    const std::string& appDir, const std::string& unpackedDir, const std::string& retiredDir);

} // namespace kestrun
