/*
 * Tests how external tools are found. executableName adds the platform's executable suffix, and
 * toolSearchPaths lists candidate files in the order they are tried: the program's Tools
 * subfolder, then the program folder, then each piece of a PATH-style list. locateTool walks those
 * candidates and asks a predicate whether each one is a real tool. The one-argument locateTool
 * reads PATH from the environment on every call, so a ScopedEnv change takes effect at once.
 * programDirectory is also checked when it starts from a deliberately tiny buffer.
 */
#include "platform/files.h"
#include "platform/system_paths.h"
#include "platform/tool_locator.h"
#include "tests/support/fake_tools.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrun {
namespace {

using test::TempDir;

// The PATH entry separator of this platform, as a one-character string for building PATH values.
const std::string listSep(1, kPathListSeparator);

TEST(ExecutableName, AddsTheSuffixOnlyWhereThePlatformHasOne)
{
#ifdef _WIN32
    EXPECT_EQ(executableName("ios"), "ios.exe");
    EXPECT_EQ(executableName("ios.exe"), "ios.exe");
    // The suffix check is case-sensitive, so an upper-case .EXE is not recognised and .exe is
    // appended again.
    EXPECT_EQ(executableName("ios.EXE"), "ios.EXE.exe");
    EXPECT_EQ(executableName(".exe"), ".exe") << ".exe alone already ends with the suffix";
    EXPECT_EQ(executableName("abc"), "abc.exe");
    EXPECT_EQ(executableName("x.exe"), "x.exe");
#else
    // Elsewhere every name comes back unchanged, even one that ends in .exe.
    EXPECT_EQ(executableName("ios"), "ios");
    EXPECT_EQ(executableName("ios.exe"), "ios.exe");
#endif
}

TEST(ToolSearchPaths, ToolsFolderThenProgramFolderThenPath)
{
    const std::string file = executableName("ios");
    // The list has an empty piece between the two separators and another after the trailing one.
    // Neither yields a candidate, so only first and second follow the two program-folder entries.
    const std::vector<std::string> candidates
        = toolSearchPaths("ios", "prog", "first" + listSep + listSep + "second" + listSep);
    const std::vector<std::string> expected = {
        joinPath(joinPath("prog", "Tools"), file),
        joinPath("prog", file),
        joinPath("first", file),
        joinPath("second", file),
    };
    EXPECT_EQ(candidates, expected);
    // With no program folder and an empty PATH there is nothing to try, not even the bare file
    // name.
    EXPECT_EQ(toolSearchPaths("ios", "", "").size(), 0u);
}

TEST(ToolSearchPaths, UsesPathPiecesUnchanged)
{
    const std::string file = executableName("ios");
    const std::vector<std::string> candidates
        = toolSearchPaths("ios", "", "dir/" + listSep + "\"quoted\"" + listSep + " spaced ");
    ASSERT_EQ(candidates.size(), 3u);
    // A piece that already ends in a slash is followed directly by the file name, with no second
    // separator.
    EXPECT_EQ(candidates[0], "dir/" + file);
    EXPECT_EQ(candidates[1], joinPath("\"quoted\"", file));
    EXPECT_EQ(candidates[2], joinPath(" spaced ", file));
}

TEST(LocateTool, ToolsFolderWinsAndFoldersAreSkipped)
{
    TempDir program;
    TempDir onPath;
    const std::string tools = joinPath(program.path(), "Tools");
    ASSERT_TRUE(createPrivateDirectory(tools));
    const std::string inTools = test::FakeTools::installInto(tools, "ipatool");
    test::FakeTools::installInto(onPath.path(), "ipatool");
    // The same tool sits both in Tools and on PATH, and the Tools copy is returned because Tools
    // heads the search order.
    EXPECT_EQ(locateTool("ipatool", program.path(), onPath.path(), isToolFile), inTools);

    // A folder that carries the tool's name is not the tool.
    ASSERT_TRUE(createPrivateDirectory(joinPath(tools, executableName("ios"))));
    // isToolFile rejects the directory in Tools, so the search moves on and returns the PATH copy.
    const std::string onPathIos = test::FakeTools::installInto(onPath.path(), "ios");
    EXPECT_EQ(locateTool("ios", program.path(), onPath.path(), isToolFile), onPathIos);

    // A name found nowhere yields an empty string.
    EXPECT_EQ(locateTool("missing", program.path(), onPath.path(), isToolFile), "");
    // An empty predicate accepts no candidate, so even an installed tool is not found.
    EXPECT_EQ(locateTool("ipatool", program.path(), onPath.path(), {}), "");
}

TEST(LocateTool, EverydayFormReadsPathAfresh)
{
    TempDir first;
    TempDir second;
    const std::string tool = test::FakeTools::installInto(second.path(), "kestrun-locator-probe");
    // Only the second PATH folder holds the tool, so the first is tried and passed over.
    test::ScopedEnv path("PATH", first.path() + listSep + second.path());
    EXPECT_EQ(locateTool("kestrun-locator-probe"), tool);
    // With PATH removed entirely the same lookup must fail, which would not happen if the first
    // call's PATH were kept.
    test::ScopedEnv emptied("PATH", std::nullopt);
    EXPECT_EQ(locateTool("kestrun-locator-probe"), "");
}

#ifdef _WIN32
TEST(LocateTool, FindsANonAsciiPathFolder)
{
    TempDir dir;
    // The folder name is non-ASCII, so PATH and the file check must carry those characters intact.
    const std::string folder = joinPath(dir.path(), "Инструменты");
    ASSERT_TRUE(createPrivateDirectory(folder));
    const std::string tool = test::FakeTools::installInto(folder, "kestrun-locator-probe");
    test::ScopedEnv path("PATH", folder);
    EXPECT_EQ(locateTool("kestrun-locator-probe"), tool);
}
#endif

TEST(ProgramDirectory, IsTheFolderOfThisTestProgram)
{
    const std::string folder = programDirectory();
    ASSERT_FALSE(folder.empty());
    // The result has no trailing separator, so names can be joined onto it directly.
    EXPECT_FALSE(isPathSeparator(folder.back()));
    EXPECT_TRUE(std::filesystem::is_directory(nativePath(folder)));
    // A tiny first buffer must grow to the same answer.
    EXPECT_EQ(detail::programDirectory(1), folder);
    EXPECT_EQ(detail::programDirectory(3), folder);
}

} // namespace
} // namespace kestrun
