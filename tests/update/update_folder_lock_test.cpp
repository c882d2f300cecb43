#include "platform/file_lock.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/update/program_folders.h"
#include "update/update_folder_lock.h"
#include "update/update_journal.h"
#include "update/updater.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

#ifdef _WIN32
#include "platform/win_text.h"

#include <windows.h>
#endif

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::ProgramFolders;
using test::SwappingProgram;
using test::Tree;

TEST(FileLock, HasOneHolderAndOutlivesItsHolderOnTheDisk)
{
    test::TempDir root;
    const std::string path = root.file("Кеструн lock");
    FileLock first;
    ASSERT_EQ(first.tryLock(path), FileLock::Outcome::Locked);
    FileLock second;
    EXPECT_EQ(second.tryLock(path), FileLock::Outcome::HeldElsewhere) << "another handle in the same process too";
    EXPECT_FALSE(second.isLocked());
#ifdef _WIN32
    // Nobody removes the file that others lock.
    EXPECT_FALSE(DeleteFileW(wide(path).c_str()));
#endif
    first.release();
    EXPECT_TRUE(fileExists(path)) << "removing a lock file would let two holders in";
    EXPECT_EQ(second.tryLock(path), FileLock::Outcome::Locked);

    FileLock folder;
    fs::create_directories(nativePath(root.file("a folder")));
    EXPECT_EQ(folder.tryLock(root.file("a folder")), FileLock::Outcome::Unavailable);
    EXPECT_EQ(folder.tryLock(root.file("missing/lock")), FileLock::Outcome::Unavailable);
}

// The steps of an apply call each other on one thread; any other thread,
// like any other process, finds the folder held.
TEST(UpdateFolderLock, IsTakenAgainOnlyByTheThreadThatHoldsIt)
{
    test::TempDir root;
    const std::string app = root.path();
    const UpdateFolderLock outer(app);
    ASSERT_TRUE(outer.isHeld());
    EXPECT_TRUE(outer.refusal().empty());
    {
        const UpdateFolderLock inner(app + "/.");
        EXPECT_TRUE(inner.isHeld());
    }
    bool heldElsewhere = false;
    std::string refusal;
    std::thread([&] {
        const UpdateFolderLock other(app);
        heldElsewhere = other.isHeldElsewhere();
        refusal = other.refusal();
    }).join();
    EXPECT_TRUE(heldElsewhere) << "the inner lock's end did not let the folder go";
    EXPECT_TRUE(refusal.starts_with("Эту папку «Кеструна» сейчас обновляет другая копия программы")) << refusal;
}

// A second copy of the program, of another user say, starts, cleans up or
// applies while the first one swaps the same folder: it leaves every file
// alone and says why. Once the first is gone, its lock is free again and
// the swap it left is undone.
TEST(UpdateFolderLock, KeepsASecondProgramOffAFolderBeingSwapped)
{
    const int steps = test::swapSteps();
    for (const int stop : { 1, steps / 2, steps - 1 }) {
        SCOPED_TRACE("the first program at step " + std::to_string(stop));
        ProgramFolders fixture;
        const std::string signal = fixture.root.file("stopped");
        SwappingProgram first(fixture, stop, signal);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(first.waitForStop(signal));
        const Tree during = test::readTree(fixture.app);

        const InterruptedApply start = finishInterruptedApply(fixture.app);
        EXPECT_EQ(start.outcome, ApplyRecovery::Busy);
        EXPECT_EQ(start.message,
            "Эту папку «Кеструна» сейчас обновляет другая копия программы, возможно, другого пользователя Windows. "
            "Файлы не тронуты; когда обновление закончится, откройте «Кеструн» снова.");
        EXPECT_FALSE(removeUpdateLeftovers(fixture.app));
        const SwapResult second = fixture.swap();
        EXPECT_FALSE(second.ok);
        EXPECT_EQ(second.message, UpdateFolderLock(fixture.app).refusal());
        EXPECT_EQ(test::readTree(fixture.app), during);

        first.kill();
        EXPECT_EQ(finishInterruptedApply(fixture.app).outcome, ApplyRecovery::Restored);
        EXPECT_EQ(fixture.programFiles(), fixture.oldBuild);
        EXPECT_TRUE(removeUpdateLeftovers(fixture.app));
    }
}

// A start with nothing to finish or clean writes nothing into the program
// folder, which may not even be writable.
TEST(UpdateFolderLock, IsNotTakenWhenThereIsNothingToDo)
{
    ProgramFolders fixture;
    fs::remove_all(nativePath(fixture.unpacked));
    EXPECT_EQ(finishInterruptedApply(fixture.app).outcome, ApplyRecovery::None);
    EXPECT_TRUE(removeUpdateLeftovers(fixture.app));
    EXPECT_FALSE(fileExists(updateLockPath(fixture.app)));
}

} // namespace
} // namespace kestrun
