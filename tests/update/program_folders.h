#pragma once

#include "update/updater.h"

#include <functional>
#include <map>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

#include "tests/support/temp_dir.h"

namespace kestrun::test {

// Relative path to bytes.
using Tree = std::map<std::string, std::string>;

void writeTree(const std::string& root, const Tree& tree);
// "/" turned into "\", as the swap's messages name files.
std::string windowsName(std::string relative);

// A program folder with the old build and, in its staging folder, the new.
struct ProgramFolders {
    ProgramFolders();

    SwapResult swap() const { return swapInUnpackedFiles(app, unpacked, retired); }
    // The program folder without the update's own folders and files.
    Tree programFiles() const;
    // The old build as it was, the new one whole with the old files aside.
    Tree newProgram() const;

    TempDir root;
    std::string app;
    std::string unpacked;
    std::string retired;
    const Tree oldBuild;
    const Tree newBuild;
};

// Stops every swap in this scope at a chosen step (1 = the journal is
// written, then one per move), as a kill or a power loss would; 0 counts.
class SwapStop {
public:
    explicit SwapStop(int at, std::function<void()> atStop = {});
    ~SwapStop();
    SwapStop(const SwapStop&) = delete;
    SwapStop& operator=(const SwapStop&) = delete;

    int steps() const { return m_steps; }

private:
    int m_steps = 0;
};

// The steps of a whole swap of ProgramFolders.
int swapSteps();

// The program that swaps its files (update-apply-helper), stopped at a step
// where it waits until it is killed for real.
class SwappingProgram {
public:
    SwappingProgram(const ProgramFolders& folders, int stopAt, const std::string& signal);
    ~SwappingProgram() { kill(); }
    SwappingProgram(const SwappingProgram&) = delete;
    SwappingProgram& operator=(const SwappingProgram&) = delete;

    bool started() const;
    // Until it writes its signal file at its step; false when it never did.
    bool waitForStop(const std::string& signal) const;
    // As the task manager or a crash ends it: no code of its own runs.
    void kill();

private:
#ifdef _WIN32
    HANDLE m_process = nullptr;
#else
    pid_t m_pid = 0;
#endif
};

} // namespace kestrun::test
