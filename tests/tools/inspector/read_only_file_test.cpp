/*
 * Tests ReadOnlyFile, which opens a path, reports its size, reads at any offset and gives an
 * identity that can be compared with identityAt for the same path. The checks cover a non-ASCII
 * name and paths that are not regular files. The rest depend on the platform. On POSIX the
 * identity follows in-place rewrites, growth and another file renamed over the path. On Windows an
 * open file keeps writers and renames out but lets other readers in, and a file already open for
 * writing is refused.
 */
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tools/inspector/read_only_file.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#ifdef _WIN32
#include "platform/win_text.h"

#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kestrun::inspector {
namespace {

using test::TempDir;
using test::writeFileBytes;

// Reads the whole file with one readAt from offset 0 into a buffer sized by size(). A short read
// fails the calling test through EXPECT_EQ, but the buffer is still returned.
std::string readAll(ReadOnlyFile& file)
{
    std::string bytes(static_cast<std::size_t>(file.size()), '\0');
    EXPECT_EQ(file.readAt(0, bytes.data(), bytes.size()), static_cast<std::int64_t>(bytes.size()));
    return bytes;
}

TEST(ReadOnlyFile, ReadsAFileUnderACyrillicName)
{
    TempDir dir;
    const std::string path = dir.file("Приложение ёж.ipa");
    ASSERT_TRUE(writeFileBytes(path, "0123456789"));
    ReadOnlyFile file;
    ASSERT_TRUE(file.open(path));
    EXPECT_EQ(file.size(), 10u);
    EXPECT_EQ(readAll(file), "0123456789");
    char buffer[8] = {};
    // A read that runs past the end returns only what is left: from offset 7 of ten bytes, three
    // bytes.
    EXPECT_EQ(file.readAt(7, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    // At the end or beyond it, readAt returns 0, not an error; -1 is kept for a file that is not
    // open.
    EXPECT_EQ(file.readAt(10, buffer, sizeof buffer), 0);
    EXPECT_EQ(file.readAt(1000, buffer, sizeof buffer), 0);
    // The identity of the open file equals one taken fresh from its path, so the two ways of
    // taking it agree while nothing has changed.
    EXPECT_EQ(file.identity(), ReadOnlyFile::identityAt(path));
}

TEST(ReadOnlyFile, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    ReadOnlyFile file;
    EXPECT_FALSE(file.open(dir.file("missing.ipa")));
    // A directory and an empty path fail to open just as a missing file does.
    EXPECT_FALSE(file.open(dir.path()));
    EXPECT_FALSE(file.open(""));
    EXPECT_FALSE(file.isOpen());
    // With no file open, readAt returns -1 even for a zero-length read into a null buffer.
    EXPECT_EQ(file.readAt(0, nullptr, 0), -1);
    EXPECT_EQ(ReadOnlyFile::identityAt(dir.file("missing.ipa")), std::nullopt);
#ifndef _WIN32
    // A named pipe would block a plain open until a writer came.
    const std::string fifo = dir.file("pipe.ipa");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // open must refuse the pipe without blocking, or the test would hang here.
    EXPECT_FALSE(file.open(fifo));
#endif
}

#ifndef _WIN32
TEST(ReadOnlyFile, IdentityChangesWithTheFile)
{
    TempDir dir;
    const std::string path = dir.file("app.ipa");
    ASSERT_TRUE(writeFileBytes(path, "first content"));
    ReadOnlyFile file;
    ASSERT_TRUE(file.open(path));
    const std::optional<FileIdentity> before = file.identity();
    ASSERT_TRUE(before);
    EXPECT_EQ(file.identity(), before);

    // The same number of bytes written in place, a little later: the
    // change times move even though the size does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
        // Opened for both input and output, so the write overwrites the first five bytes in place
        // instead of truncating the file.
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        out << "FIRST";
    }
    const std::optional<FileIdentity> rewritten = file.identity();
    // Same size but a different identity, so the identity holds more than the size.
    EXPECT_NE(rewritten, before);
    EXPECT_EQ(rewritten->size, before->size);

    {
        // Appending four bytes must show in the size of the identity taken from the file that is
        // still open.
        std::ofstream out(path, std::ios::app | std::ios::binary);
        out << "more";
    }
    EXPECT_EQ(file.identity()->size, before->size + 4);

    // Another file put in its place: the path names another file now.
    const std::string other = dir.file("other.ipa");
    ASSERT_TRUE(writeFileBytes(other, "first content"));
    const std::optional<FileIdentity> held = file.identity();
    // After the rename, the open file keeps its own file identity, while a fresh look at the path
    // finds the other file.
    std::filesystem::rename(other, path);
    EXPECT_EQ(file.identity()->file, held->file);
    EXPECT_NE(ReadOnlyFile::identityAt(path)->file, held->file);
}
#else
TEST(ReadOnlyFile, KeepsWritersOutWhileOpen)
{
    TempDir dir;
    const std::string path = dir.file("app.ipa");
    ASSERT_TRUE(writeFileBytes(path, "first content"));
    ReadOnlyFile file;
    ASSERT_TRUE(file.open(path));
    // The request shares reading and writing, so it can only fail if the open ReadOnlyFile handle
    // does not share writing.
    const HANDLE writer = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    const std::string other = dir.file("other.ipa");
    ASSERT_TRUE(writeFileBytes(other, "other"));
    // Replacing the path by a rename must fail too, so identityAt still finds the file that is
    // held open.
    EXPECT_FALSE(MoveFileExW(wide(other).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadOnlyFile::identityAt(path), file.identity());
    ReadOnlyFile second;
    EXPECT_TRUE(second.open(path)) << "readers share the file";
}

TEST(ReadOnlyFile, RefusesAFileSomeoneIsWriting)
{
    TempDir dir;
    const std::string path = dir.file("app.ipa");
    ASSERT_TRUE(writeFileBytes(path, "partial"));
    // A writer that shares both reading and writing is opened first; ReadOnlyFile must refuse
    // while it exists and accept once it is closed.
    const HANDLE writer = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ReadOnlyFile file;
    EXPECT_FALSE(file.open(path));
    CloseHandle(writer);
    EXPECT_TRUE(file.open(path));
}
#endif

} // namespace
} // namespace kestrun::inspector
