#include "platform/files.h"
#include "platform/system_paths.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrun {
namespace {

using test::TempDir;

const std::string sep(1, kPathSeparator);

TEST(JoinPath, FollowsTheSeparatorRules)
{
    EXPECT_EQ(joinPath("", "name"), "name");
    EXPECT_EQ(joinPath("base/", "name"), "base/name");
    EXPECT_EQ(joinPath("base", "name"), "base" + sep + "name");
    EXPECT_EQ(joinPath("base", "/name"), "base" + sep + "/name");
    EXPECT_EQ(joinPath("base", ""), "base" + sep);
#ifdef _WIN32
    EXPECT_EQ(joinPath("C:\\base\\", "name"), "C:\\base\\name");
    EXPECT_EQ(joinPath("C:\\base", "name"), "C:\\base\\name");
#else
    // A backslash is an ordinary file-name character here.
    EXPECT_EQ(joinPath("base\\", "name"), "base\\/name");
#endif
}

TEST(TemporaryDirectory, HasNoTrailingSeparator)
{
    test::IsolatedFolders folders;
#ifdef _WIN32
    test::ScopedEnv tmp("TMP", folders.temporary() + "\\\\\\");
    test::ScopedEnv temp("TEMP", folders.temporary() + "\\\\\\");
#else
    test::ScopedEnv tmp("TMPDIR", folders.temporary() + "///");
#endif
    const std::string folder = temporaryDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(isPathSeparator(folder.back()));
    EXPECT_TRUE(std::filesystem::equivalent(nativePath(folder), nativePath(folders.temporary())));
}

TEST(CreatePrivateDirectory, CreatesNestedLevelsFromTheTop)
{
    TempDir dir;
    const std::string nested = joinPath(joinPath(joinPath(dir.path(), "a"), "б"), "c");
    EXPECT_TRUE(createPrivateDirectory(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nativePath(nested)));
    // Existing folders count as success at every level.
    EXPECT_TRUE(createPrivateDirectory(nested));
    EXPECT_FALSE(createPrivateDirectory(""));
#ifndef _WIN32
    struct stat info { };
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
}

TEST(CreatePrivateDirectory, RefusesAFileStandingAtThePath)
{
    TempDir dir;
    const std::string file = dir.file("file");
    ASSERT_TRUE(test::writeFileBytes(file, "x"));
    EXPECT_FALSE(createPrivateDirectory(file));
    EXPECT_FALSE(createPrivateDirectory(joinPath(file, "below")));
}

TEST(RemoveFile, MissingFileIsRemovedButMissingFolderIsNot)
{
    TempDir dir;
    const std::string file = dir.file("файл.txt");
    ASSERT_TRUE(test::writeFileBytes(file, "x"));
    EXPECT_TRUE(fileExists(file));
    EXPECT_TRUE(removeFile(file));
    EXPECT_FALSE(fileExists(file));
    EXPECT_TRUE(removeFile(file));
    EXPECT_FALSE(removeFile(joinPath(dir.file("missing"), "file")));
    EXPECT_FALSE(removeFile(""));
    EXPECT_FALSE(fileExists(""));
}

TEST(RemoveDirectory, MissingFolderCountsAsRemoved)
{
    TempDir dir;
    const std::string folder = dir.file("folder");
    ASSERT_TRUE(createPrivateDirectory(folder));
    ASSERT_TRUE(test::writeFileBytes(joinPath(folder, "f"), "x"));
    EXPECT_FALSE(removeDirectory(folder)) << "not empty";
    ASSERT_TRUE(removeFile(joinPath(folder, "f")));
    EXPECT_TRUE(removeDirectory(folder));
    EXPECT_TRUE(removeDirectory(folder));
    EXPECT_TRUE(removeDirectory(joinPath(dir.file("missing"), "folder")));
    EXPECT_FALSE(removeDirectory(""));
}

TEST(RemoveDirectoryTree, RemovesEverythingBelowButRefusesShortPaths)
{
    TempDir dir;
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(createPrivateDirectory(joinPath(joinPath(tree, "a"), "b")));
    ASSERT_TRUE(test::writeFileBytes(joinPath(joinPath(tree, "a"), "f"), "x"));
    EXPECT_TRUE(removeDirectoryTree(tree));
    EXPECT_FALSE(fileExists(tree));
    EXPECT_TRUE(removeDirectoryTree(tree)) << "a missing path counts as removed";
    EXPECT_FALSE(removeDirectoryTree("C:\\"));
    EXPECT_FALSE(removeDirectoryTree("/"));
    EXPECT_FALSE(removeDirectoryTree("abc"));
}

#ifndef _WIN32
TEST(RemoveDirectoryTree, RemovesLinksWithoutFollowingThem)
{
    TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_TRUE(createPrivateDirectory(outside));
    ASSERT_TRUE(test::writeFileBytes(joinPath(outside, "keep"), "x"));
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(createPrivateDirectory(tree));
    ASSERT_EQ(::symlink(outside.c_str(), joinPath(tree, "link").c_str()), 0);
    EXPECT_TRUE(removeDirectoryTree(tree));
    EXPECT_TRUE(fileExists(joinPath(outside, "keep")));
}
#endif

TEST(MakeInstallDirectory, CreatesTheWorkFolderUnderTheTemporaryFolder)
{
    test::IsolatedFolders folders;
    std::string error = "stale";
    const std::string folder = makeInstallDirectory("job-1", &error);
    ASSERT_FALSE(folder.empty()) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(folder, joinPath(joinPath(temporaryDirectory(), "Kestrun-install"), "job-1"));
    EXPECT_TRUE(std::filesystem::is_directory(nativePath(folder)));
    // Existing content is left untouched.
    ASSERT_TRUE(test::writeFileBytes(joinPath(folder, "app.ipa"), "x"));
    EXPECT_EQ(makeInstallDirectory("job-1"), folder);
    EXPECT_TRUE(fileExists(joinPath(folder, "app.ipa")));
}

#ifndef _WIN32
TEST(MakeInstallDirectory, RefusesAPlantedLinkOrFile)
{
    test::IsolatedFolders folders;
    TempDir elsewhere;
    const std::string base = joinPath(folders.temporary(), "Kestrun-install");
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), base.c_str()), 0);
    std::string error;
    EXPECT_EQ(makeInstallDirectory("job", &error), "");
    EXPECT_NE(error.find("ссылка"), std::string::npos) << error;
    EXPECT_FALSE(fileExists(joinPath(elsewhere.path(), "job")));

    ASSERT_EQ(::unlink(base.c_str()), 0);
    ASSERT_TRUE(test::writeFileBytes(base, "x"));
    EXPECT_EQ(makeInstallDirectory("job", &error), "");
    EXPECT_EQ(error, "Рабочая папка установки — не папка, а ссылка или файл: " + base);
}

TEST(MakeInstallDirectory, RefusesAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    // 65534 is "nobody": a user that is surely not us.
    const uid_t stranger = 65534;
    for (const bool plantBase : { true, false }) {
        SCOPED_TRACE(plantBase ? "Kestrun-install planted" : "job folder planted");
        test::IsolatedFolders folders;
        const std::string base = joinPath(folders.temporary(), "Kestrun-install");
        const std::string job = joinPath(base, "job");
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        if (!plantBase) {
            ASSERT_EQ(::mkdir(job.c_str(), 0700), 0);
        }
        const std::string planted = plantBase ? base : job;
        ASSERT_EQ(::chown(planted.c_str(), stranger, stranger), 0);
        std::string error;
        EXPECT_EQ(makeInstallDirectory("job", &error), "");
        EXPECT_EQ(error, "Рабочая папка установки принадлежит другому пользователю: " + planted);
        if (plantBase) {
            EXPECT_FALSE(fileExists(job));
        }
    }
}

TEST(MakeInstallDirectory, ClosesAnOpenFolderOfOurs)
{
    test::IsolatedFolders folders;
    const std::string base = joinPath(folders.temporary(), "Kestrun-install");
    ASSERT_EQ(::mkdir(base.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
    ASSERT_FALSE(makeInstallDirectory("job").empty());
    struct stat info { };
    ASSERT_EQ(::stat(base.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}
#endif

#ifdef _WIN32
TEST(CreatePrivateDirectory, DoesNotCreateTheDriveItself)
{
    // "Z:" is the root of the Unix file system under Wine; a drive that does
    // not exist fails at the folder, not by recursing into "Q:".
    EXPECT_FALSE(createPrivateDirectory("Q:\\kestrun-test-never"));
}
#endif

TEST(MoveWithoutReplacing, NeverReplacesAndTellsWhyItDidNotMove)
{
    TempDir dir;
    const std::string source = dir.file("источник.dll");
    const std::string occupied = dir.file("занято.dll");
    ASSERT_TRUE(test::writeFileBytes(source, "new"));
    ASSERT_TRUE(test::writeFileBytes(occupied, "old"));

    EXPECT_EQ(moveWithoutReplacing(nativePath(source), nativePath(occupied)), MoveOutcome::TargetExists);
    EXPECT_EQ(test::readFileBytes(occupied), "old");
    EXPECT_EQ(test::readFileBytes(source), "new");
    EXPECT_EQ(moveWithoutReplacing(nativePath(dir.file("нет.dll")), nativePath(dir.file("куда.dll"))),
        MoveOutcome::SourceMissing);
    EXPECT_EQ(moveWithoutReplacing(nativePath(source), nativePath(joinPath(dir.file("нет"), "x.dll"))),
        MoveOutcome::SourceMissing)
        << "a missing folder on the way to the target";

    const std::string moved = dir.file("перенесён.dll");
    EXPECT_EQ(moveWithoutReplacing(nativePath(source), nativePath(moved)), MoveOutcome::Moved);
    EXPECT_EQ(test::readFileBytes(moved), "new");
    EXPECT_FALSE(fileExists(source));
}

TEST(PathText, IsTheInverseOfNativePath)
{
    for (const std::string text : { "C:/Программы/Кеструн", "tools/ios", "" })
        EXPECT_EQ(pathText(nativePath(text)), text);
}

} // namespace
} // namespace kestrun
