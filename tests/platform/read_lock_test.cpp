/*
 * Tests ReadLock, which keeps a file open for reading. On Windows others cannot write or delete
 * the file while it is held; on POSIX the file is only kept open. The tests cover acquire on a
 * missing file, release, moves, release on destruction, and acquireRegularFile's size result and
 * its refusals.
 */
#include "platform/files.h"
#include "platform/read_lock.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <utility>

namespace kestrun {
namespace {

using test::TempDir;

bool canOpenForWriting(const std::string& path)
{
    // Append mode opens the file for writing without truncating it, so the check leaves the
    // content intact.
    std::ofstream file(nativePath(path), std::ios::binary | std::ios::app);
    return file.is_open();
}

TEST(ReadLock, IsNotHeldOnAMissingFile)
{
    TempDir dir;
    ReadLock lock;
    EXPECT_FALSE(lock.acquire(dir.file("missing.ipa")));
    EXPECT_FALSE(lock.isHeld());
}

TEST(ReadLock, LetsReadersInAndKeepsWritersAndDeletersOutOnWindows)
{
    TempDir dir;
    // A Cyrillic file name checks that non-ASCII paths work.
    const std::string path = dir.file("копия.ipa");
    ASSERT_TRUE(test::writeFileBytes(path, "PK\x03\x04 payload"));
    ReadLock lock;
    ASSERT_TRUE(lock.acquire(path));
    EXPECT_TRUE(lock.isHeld());
    EXPECT_EQ(test::readFileBytes(path), "PK\x03\x04 payload");
#ifdef _WIN32
    EXPECT_FALSE(canOpenForWriting(path));
    EXPECT_FALSE(removeFile(path));
    EXPECT_TRUE(fileExists(path));
#else
    // POSIX has no share modes: the lock only keeps the file open.
    EXPECT_TRUE(canOpenForWriting(path));
#endif
    lock.release();
    EXPECT_FALSE(lock.isHeld());
    EXPECT_TRUE(canOpenForWriting(path));
    EXPECT_TRUE(removeFile(path));
    EXPECT_FALSE(fileExists(path));
}

TEST(ReadLock, MovesWithItsHandleAndReleasesWhenDestroyed)
{
    TempDir dir;
    const std::string path = dir.file("app.ipa");
    ASSERT_TRUE(test::writeFileBytes(path, "ipa"));
    {
        ReadLock first;
        ASSERT_TRUE(first.acquire(path));
        // A moved-from lock holds nothing and the moved-to lock holds the handle, so only the last
        // lock releases it at the end of the scope.
        ReadLock second(std::move(first));
        EXPECT_FALSE(first.isHeld());
        EXPECT_TRUE(second.isHeld());
        ReadLock third;
        third = std::move(second);
        EXPECT_FALSE(second.isHeld());
        EXPECT_TRUE(third.isHeld());
#ifdef _WIN32
        EXPECT_FALSE(removeFile(path));
#endif
    }
    // Removal succeeds only once the block has ended, which shows destruction released the handle.
    EXPECT_TRUE(removeFile(path));
}

TEST(ReadLock, TakesOnlyARegularFileItselfAndTellsItsSize)
{
    TempDir dir;
    const std::string path = dir.file("app.ipa");
    ASSERT_TRUE(test::writeFileBytes(path, "PK\x03\x04 payload"));
    ReadLock lock;
    // 12 is the length of "PK\x03\x04 payload": four bytes, a space and seven letters.
    EXPECT_EQ(lock.acquireRegularFile(path), std::optional<std::int64_t>(12));
    EXPECT_TRUE(lock.isHeld());
#ifdef _WIN32
    EXPECT_FALSE(canOpenForWriting(path));
#endif

    EXPECT_EQ(lock.acquireRegularFile(dir.path()), std::nullopt);
    EXPECT_FALSE(lock.isHeld()) << "a refusal holds nothing, not even the earlier file";
    EXPECT_EQ(lock.acquireRegularFile(dir.file("missing.ipa")), std::nullopt);
    ASSERT_TRUE(test::writeFileBytes(dir.file("empty.ipa"), ""));
    // An empty regular file is accepted with size 0, which is distinct from the nullopt of a
    // refusal.
    EXPECT_EQ(lock.acquireRegularFile(dir.file("empty.ipa")), std::optional<std::int64_t>(0));
#ifndef _WIN32
    // A link put in the file's place is refused rather than followed.
    std::filesystem::create_symlink(path, dir.file("link.ipa"));
    EXPECT_EQ(lock.acquireRegularFile(dir.file("link.ipa")), std::nullopt);
    EXPECT_TRUE(lock.acquire(dir.file("link.ipa"))) << "plain acquire follows it";
#endif
}

} // namespace
} // namespace kestrun
