/*
 * Tests the platform file helpers against real folders: path joining, the temporary folder,
 * private folder creation, removal of files, folders and whole trees, the per-job install folder,
 * moves that never replace, and the conversion between path text and native paths. Each test works
 * inside a TempDir or IsolatedFolders, so its files stay apart from the machine's own. Links for
 * the tree-removal test come from makeLink. On Windows under Wine it falls back to Unix links and
 * records them in UnixLinks, whose destructor removes them with rm before the test folder is
 * removed. On POSIX, several tests also check mode bits and ownership through stat, symlink and
 * chown.
 */
#include "platform/files.h"
#include "platform/system_paths.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

#ifdef _WIN32
#include "platform/win_text.h"

#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrun {
namespace {

using test::TempDir;

// The platform separator as a one-character string, so one expectation covers both platforms.
const std::string sep(1, kPathSeparator);

TEST(JoinPath, FollowsTheSeparatorRules)
{
    // Traced rules: an empty base yields the name unchanged, and a base already ending in a
    // separator gets none added. Otherwise exactly one platform separator is inserted, even before
    // a name that starts with '/' or is empty, so "base" and "" give "base/" on POSIX.
    EXPECT_EQ(joinPath("", "name"), "name");
    EXPECT_EQ(joinPath("base/", "name"), "base/name");
    EXPECT_EQ(joinPath("base", "name"), "base" + sep + "name");
    EXPECT_EQ(joinPath("base", "/name"), "base" + sep + "/name");
    EXPECT_EQ(joinPath("base", ""), "base" + sep);
#ifdef _WIN32
    // On Windows a trailing backslash already counts as a separator, so no second one is inserted.
    EXPECT_EQ(joinPath("C:\\base\\", "name"), "C:\\base\\name");
    EXPECT_EQ(joinPath("C:\\base", "name"), "C:\\base\\name");
#else
    // A backslash is an ordinary file-name character here.
    EXPECT_EQ(joinPath("base\\", "name"), "base\\/name");
#endif
}

// The variables end in three extra separators, so the check fails unless every trailing separator
// is stripped, not just one; equivalent then compares the folders on disk rather than their
// spellings.
TEST(TemporaryDirectory, HasNoTrailingSeparator)
{
    test::IsolatedFolders folders;
#ifdef _WIN32
    // Both TMP and TEMP point at the isolated folder, so whichever one temporaryDirectory reads,
    // the result is the same.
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
    // Three missing levels, one with a non-ASCII name, so creation has to walk down from the first
    // missing level and keep the name's encoding.
    const std::string nested = joinPath(joinPath(joinPath(dir.path(), "a"), "б"), "c");
    EXPECT_TRUE(createPrivateDirectory(nested));
    EXPECT_TRUE(std::filesystem::is_directory(nativePath(nested)));
    // Existing folders count as success at every level.
    EXPECT_TRUE(createPrivateDirectory(nested));
    // An empty path is a failure, not the current folder.
    EXPECT_FALSE(createPrivateDirectory(""));
#ifndef _WIN32
    // On POSIX the deepest level must end up with mode 0700: read, write and search for the owner,
    // nothing for group or others.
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
    // A regular file at the path is not an existing folder: both the path itself and any path
    // below it fail.
    EXPECT_FALSE(createPrivateDirectory(file));
    EXPECT_FALSE(createPrivateDirectory(joinPath(file, "below")));
}

TEST(RemoveFile, MissingFileIsRemovedButMissingFolderIsNot)
{
    TempDir dir;
    const std::string file = dir.file("файл.txt");
    ASSERT_TRUE(test::writeFileBytes(file, "x"));
    EXPECT_TRUE(fileExists(file));
    // Removing a file that is already gone succeeds, but a missing parent folder fails, so only
    // the absence of the last component counts as removed.
    EXPECT_TRUE(removeFile(file));
    EXPECT_FALSE(fileExists(file));
    EXPECT_TRUE(removeFile(file));
    EXPECT_FALSE(removeFile(joinPath(dir.file("missing"), "file")));
    // An empty path fails both for removal and for the existence check.
    EXPECT_FALSE(removeFile(""));
    EXPECT_FALSE(fileExists(""));
}

TEST(RemoveDirectory, MissingFolderCountsAsRemoved)
{
    TempDir dir;
    const std::string folder = dir.file("folder");
    ASSERT_TRUE(createPrivateDirectory(folder));
    ASSERT_TRUE(test::writeFileBytes(joinPath(folder, "f"), "x"));
    // Removal is not recursive: a folder with a file in it is refused until it is emptied.
    EXPECT_FALSE(removeDirectory(folder)) << "not empty";
    ASSERT_TRUE(removeFile(joinPath(folder, "f")));
    EXPECT_TRUE(removeDirectory(folder));
    // Unlike removeFile, a missing folder succeeds here even when its parent is missing too.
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
    // A drive root, the POSIX root and a bare three-letter relative name are all refused, so these
    // cannot be wiped as trees.
    EXPECT_FALSE(removeDirectoryTree("C:\\"));
    EXPECT_FALSE(removeDirectoryTree("/"));
    EXPECT_FALSE(removeDirectoryTree("abc"));
}

#ifdef _WIN32
using UnixName = char*(CDECL*)(LPCWSTR);

// Set only under Wine.
UnixName wineUnixName()
{
    // The result is both a flag and a function: null off Wine, and otherwise the routine that
    // turns a Windows path into a heap-allocated Unix name. Callers test it before calling it.
    return reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
}

// Wine runs Unix programs too, given Unix paths.
bool runUnix(const wchar_t* program, const std::wstring& option, const std::vector<std::string>& paths)
{
    // The command line starts with a placeholder word, because the child takes the first word as
    // its own name. Each path follows as its Unix name in quotes.
    std::wstring commandLine = L"x " + option;
    for (const std::string& path : paths) {
        // Called without a null check: runUnix is only reached after a caller has seen that
        // wineUnixName is set.
        char* name = wineUnixName()(wide(path).c_str());
        commandLine += L" \"" + wide(name ? name : "") + L"\"";
        // The Unix name is released on the process heap; a null name has already been turned into
        // empty quotes.
        HeapFree(GetProcessHeap(), 0, name);
    }
    // The null device for its input and output: on a pipe Wine waits for
    // ever for a Unix program.
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    // The handle is inheritable, and the process is created with inheritance on, so the child gets
    // this one handle as all three standard handles.
    HANDLE null = CreateFileW(
        L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null;
    PROCESS_INFORMATION process {};
    const bool started
        = CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // The parent's copy is closed right away; the child holds its own inherited copy.
    CloseHandle(null);
    if (!started)
        return false;
    // At most ten seconds of waiting. The result only says that the program started, not that it
    // finished or succeeded, which is why callers poll for its effect afterwards.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Wine cannot remove the Unix links through the Windows calls, and the
// test folder's own removal would then follow them: rm takes them first.
class UnixLinks {
public:
    // One rm -f run covers every recorded link. Each link is then polled up to 200 times at 50 ms,
    // ten seconds in all, because Wine can report the end of the program before its effect shows.
    ~UnixLinks()
    {
        if (m_links.empty())
            return;
        runUnix(L"Z:\\bin\\rm", L"-f", m_links);
        for (const std::string& link : m_links) {
            for (int wait = 0; wait < 200 && GetFileAttributesW(wide(link).c_str()) != INVALID_FILE_ATTRIBUTES; ++wait)
                Sleep(50);
        }
    }
    // Record a link for removal in the destructor.
    void add(const std::string& link) { m_links.push_back(link); }

private:
    // Link paths in Windows form; runUnix converts them to Unix names when rm runs.
    std::vector<std::string> m_links;
};

// Wine makes no Windows links (CreateSymbolicLinkW answers success and makes
// nothing), but shows a Unix symbolic link to a folder with a junction's
// attributes: there ln makes the link. A Unix link to a file looks like the
// file itself under Wine (deleting it deletes the target), so Wine gets none.
bool makeLink(const std::string& target, const std::string& link, bool folder, UnixLinks* unixLinks)
{
    // A Windows link counts only if something then exists at its path, because under Wine the
    // creation call reports success without making anything. Only the later check tells a made
    // link from a reported one.
    const std::wstring linkPath = wide(link);
    if (CreateSymbolicLinkW(linkPath.c_str(), wide(target).c_str(), folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0)
        && GetFileAttributesW(linkPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    // The Unix fallback is only for folder links and only under Wine. The link is recorded before
    // the wait, so rm removes it even if it shows up late.
    if (!folder || !wineUnixName() || !runUnix(L"Z:\\bin\\ln", L"-s", { target, link }))
        return false;
    unixLinks->add(link);
    // Wine may report the end of the Unix program before the link is there.
    for (int wait = 0; wait < 100; ++wait) {
        const DWORD attributes = GetFileAttributesW(linkPath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            return attributes & FILE_ATTRIBUTE_REPARSE_POINT;
        Sleep(50);
    }
    return false;
}

#else
// On POSIX nothing needs removing through another route. The folder flag goes unused because a
// symlink is made the same way for files and folders.
struct UnixLinks { };
bool makeLink(const std::string& target, const std::string& link, bool, UnixLinks*)
{
    return ::symlink(target.c_str(), link.c_str()) == 0;
}
#endif

// Whatever the links below the tree point to stays; a link given as the
// tree itself goes as a link.
TEST(RemoveDirectoryTree, RemovesLinksWithoutFollowingThem)
{
    // outside holds the link targets, tree holds its own content plus links into outside, and
    // topLink is a link that is itself handed over as a tree.
    TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_TRUE(createPrivateDirectory(joinPath(outside, "inner")));
    ASSERT_TRUE(test::writeFileBytes(joinPath(outside, "keep"), "x"));
    ASSERT_TRUE(test::writeFileBytes(joinPath(joinPath(outside, "inner"), "keep"), "y"));
    const std::string tree = dir.file("tree");
    ASSERT_TRUE(createPrivateDirectory(joinPath(tree, "deeper")));
    ASSERT_TRUE(test::writeFileBytes(joinPath(tree, "own"), "z"));
    UnixLinks unixLinks;
    ASSERT_TRUE(makeLink(outside, joinPath(tree, "link"), true, &unixLinks));
    // A second folder link two levels down with a non-ASCII name, so the walk has to meet a link
    // below a plain subfolder too.
    ASSERT_TRUE(makeLink(outside, joinPath(joinPath(tree, "deeper"), "папка"), true, &unixLinks));
#ifdef _WIN32
    // No file link under Wine, because there a Unix link to a file behaves like the file itself.
    if (!wineUnixName())
#endif
    {
        ASSERT_TRUE(makeLink(joinPath(outside, "keep"), joinPath(tree, "file-link"), false, &unixLinks));
    }
    const std::string topLink = dir.file("top-link");
    ASSERT_TRUE(makeLink(outside, topLink, true, &unixLinks));
    // Precondition: reading through the link reaches outside's file, so the link works before
    // anything is removed.
    ASSERT_EQ(test::readFileBytes(joinPath(joinPath(tree, "link"), "keep")), "x") << "the link leads outside";

    // Both removals run before any expectation and their results are kept, so the Wine branch and
    // the normal branch can judge them separately.
    const bool treeRemoved = removeDirectoryTree(tree);
    const bool linkRemoved = removeDirectoryTree(topLink);
    // Checked on every platform, Wine included: the targets outside survive and the tree's own
    // file is gone.
    EXPECT_EQ(test::readFileBytes(joinPath(outside, "keep")), "x");
    EXPECT_EQ(test::readFileBytes(joinPath(joinPath(outside, "inner"), "keep")), "y");
    EXPECT_FALSE(fileExists(joinPath(tree, "own")));
#ifdef _WIN32
    if (wineUnixName()) {
        // Wine cannot remove a Unix link through the Windows calls: the
        // removal fails and leaves the link, and that is all.
        EXPECT_FALSE(treeRemoved);
        EXPECT_FALSE(linkRemoved);
        return;
    }
#endif
    EXPECT_TRUE(treeRemoved);
    EXPECT_FALSE(fileExists(tree));
    EXPECT_TRUE(linkRemoved);
    // symlink_status looks at the link entry itself rather than its target, so this passes only
    // when the link is gone while outside stays, as checked above.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nativePath(topLink))));
}

// error starts as "stale" so the test proves that a success clears it. The folder must be exactly
// Kestrun-install/job-1 below the temporary folder.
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
    // A second call for the same job, this time without an error argument, returns the same path
    // and keeps what is already there.
    EXPECT_EQ(makeInstallDirectory("job-1"), folder);
    EXPECT_TRUE(fileExists(joinPath(folder, "app.ipa")));
}

#ifndef _WIN32
// A symlink planted as the Kestrun-install folder, leading to another folder, is refused, and
// nothing is created at its target. A regular file in its place is refused next, with the full
// message naming the path.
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

// Only root can give a folder to another user. The loop plants either the base folder or the job
// folder under our own base, and the message must name exactly the foreign one.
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
        // A foreign base is refused before the job folder is made inside it.
        if (plantBase) {
            EXPECT_FALSE(fileExists(job));
        }
    }
}

// chmod follows mkdir because mkdir's mode is narrowed by the umask. The open 0777 folder belongs
// to us, so it is narrowed to 0700 and used rather than refused.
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

// Three outcomes, all on native paths. With an occupied target, both files keep their bytes.
// SourceMissing also covers a missing folder on the way to the target. Moved means that the bytes
// now sit only at the new name.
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

// A round trip through the native form must give back the same text for a Windows-style path with
// non-ASCII names, a relative path and an empty path.
TEST(PathText, IsTheInverseOfNativePath)
{
    for (const std::string text : { "C:/Программы/Кеструн", "tools/ios", "" })
        EXPECT_EQ(pathText(nativePath(text)), text);
}

} // namespace
} // namespace kestrun
