#pragma once

#include "platform/directory_writable.h"
#include "platform/unzip_command.h"

#include <cstdint>
#include <functional>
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

enum class ApplyRecovery {
    None, // no apply was cut short
    Restored, // every file of the journal is the old build's again
    Completed, // every file of the journal is the new build's: it stays
    Stuck, // not one build, or not known which: nothing may be cleaned yet
    Busy, // another copy of the program works on the folder now: it was left alone
};

struct InterruptedApply {
    ApplyRecovery outcome = ApplyRecovery::None;
    std::string message; // Russian, for the user; empty for None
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
// listing fails, an apply has not ended (its journal is there) or another
// copy of the program holds the folder's update lock, and then nothing is
// removed.
bool removeUpdateLeftovers(const std::string& appDir);

// The folder of the unpacked build below root: root itself when it holds
// executable, else the first immediate subfolder that does; empty when
// neither does. Deeper levels are not searched.
std::string findUnpackedApplication(const std::string& root, const std::string& executable);

// Moves every file below unpackedDir to the same relative path in appDir,
// each old file first to the same path in retiredDir. The program's own
// executable at the top comes last. A journal of the files and their
// content is flushed to the disk before the first move and removed when the
// swap has ended. Each new file is held ready before its old one goes aside,
// so a file's place is empty at most between two renames (never on POSIX,
// where the old file keeps its place until the new one replaces it). At the
// first file that cannot be replaced every earlier move is undone, newest
// first; when that fails too the journal stays. On success the old files
// stay in retiredDir and the emptied folders in unpackedDir. unpackedDir and
// retiredDir must be appDir's staging and retired folders (the journal names
// nothing else), and the swap holds appDir's update lock throughout.
SwapResult swapInUnpackedFiles(
    const std::string& appDir, const std::string& unpackedDir, const std::string& retiredDir);

// The start-up step, before any clean-up: an apply that its journal shows
// cut short is kept when every file of the journal is the new build's, and
// otherwise undone, each file moved only when it is the one the journal
// names. Anything the journal does not know leaves every file where it is
// and the verdict Stuck, as does a journal that cannot be read or does not
// prove its own text, or one of the unsealed form without its end once
// anything has gone aside. While another copy of the program holds the
// folder's update lock nothing is touched: Busy.
InterruptedApply finishInterruptedApply(const std::string& appDir);

namespace detail {
// Called after the journal is written and after every move of a swap; when
// it answers false the swap stops on the spot, as a kill would stop it.
void setSwapStepHookForTests(std::function<bool()> hook);
} // namespace detail

} // namespace kestrun
