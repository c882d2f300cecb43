#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/update/program_folders.h"
#include "update/update_folder_lock.h"
#include "update/updater.h"

#include <gtest/gtest.h>
#include <string>

#ifdef __linux__
#include <cstdlib>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kestrun {
namespace {

#ifdef __linux__
constexpr int kCannotMount = 77;

struct FullDiskSwap {
    bool mounted = false;
    std::string message;
    bool oldBuildInPlace = false;
    bool newBuildKept = false;
};

// A swap on a volume with room for `spare` more files or folders: a tmpfs
// in a mount namespace of a child of its own, which takes the volume along
// when it ends, however it ends.
FullDiskSwap swapOnAFullDisk(int spare)
{
    test::TempDir mountPoint;
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("kestrun-test", mountPoint.path().c_str(), "tmpfs", 0, "size=8m") != 0)
            ::_exit(kCannotMount);
        ::setenv("TMPDIR", mountPoint.path().c_str(), 1);
        std::string report;
        {
            test::ProgramFolders world;
            // The lock file is there from earlier applies.
            (void)UpdateFolderLock(world.app);
            struct statvfs volume { };
            ::statvfs(mountPoint.path().c_str(), &volume);
            const std::string options = "nr_inodes=" + std::to_string(volume.f_files - volume.f_ffree + spare);
            if (::mount(nullptr, mountPoint.path().c_str(), nullptr, MS_REMOUNT, options.c_str()) != 0)
                ::_exit(kCannotMount);
            const SwapResult swap = world.swap();
            report = swap.message + "\n" + (world.programFiles() == world.oldBuild ? "old" : "mixed") + "\n"
                + (test::readTree(world.unpacked) == world.newBuild ? "kept" : "lost") + "\n";
        }
        const ssize_t written = ::write(pipe[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    FullDiskSwap result;
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == kCannotMount)
        return result;
    result.mounted = true;
    const std::size_t first = report.find('\n');
    const std::size_t second = report.find('\n', first + 1);
    result.message = report.substr(0, first);
    result.oldBuildInPlace = report.compare(first + 1, second - first - 1, "old") == 0;
    result.newBuildKept = report.compare(second + 1, 4, "kept") == 0;
    return result;
}
#endif

// No room on the disk is told as such, wherever the swap runs out of it,
// and the old build stays whole.
TEST(SwapOnAFullDisk, SaysTheDiskIsFull)
{
#ifdef __linux__
    struct Case {
        int spare;
        std::string message;
    };
    const Case cases[] = {
        { 0, "Не удалось записать журнал замены файлов: на диске не хватает места. Прежняя версия на месте." },
        { 1, "Не удалось заменить Qt6Core.dll: на диске не хватает места. Прежняя версия «Кеструна» на месте." },
        { 2, "Не удалось заменить Tools\\ios: на диске не хватает места. Прежняя версия «Кеструна» на месте." },
    };
    for (const Case& c : cases) {
        const FullDiskSwap swap = swapOnAFullDisk(c.spare);
        if (!swap.mounted)
            GTEST_SKIP() << "making a small volume needs a mount namespace, which this machine refuses";
        EXPECT_EQ(swap.message, c.message) << c.spare << " spare";
        EXPECT_TRUE(swap.oldBuildInPlace) << c.spare << " spare";
        EXPECT_TRUE(swap.newBuildKept) << c.spare << " spare";
    }
#else
    // Wine passes a full host disk on as ERROR_DISK_FULL, but a Windows
    // program cannot make a small volume of its own to fill.
    GTEST_SKIP() << "a small volume to fill is made with Linux mount namespaces";
#endif
}

} // namespace
} // namespace kestrun
