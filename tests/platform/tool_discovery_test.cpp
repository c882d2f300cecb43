/*
 * Tests how discoverTools finds the helper programs. The fixture's folders start empty, and
 * FakeTools installs an executable under a tool's name wherever a test needs one. The tests check
 * the search order, which field each tool fills, skipping of folders named like a tool, both names
 * for go-ios and the count of required tools. After that come isAutoRepairProgramName, and
 * directoryWritable, which must probe a folder by writing to it and leave it as it was.
 */
#include "platform/directory_writable.h"
#include "platform/files.h"
#include "platform/system_paths.h"
#include "platform/tool_discovery.h"
#include "platform/tool_locator.h"
#include "tests/support/fake_tools.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrun {
namespace {

using test::FakeTools;
using test::TempDir;

// A program folder with its Tools folder, a per-user Tools folder and two
// PATH folders, all empty to begin with.
class ToolDiscoveryTest : public ::testing::Test {
protected:
    ToolDiscoveryTest()
    {
        m_folders.program = m_root.file("program");
        m_folders.programTools = joinPath(m_folders.program, "Tools");
        m_folders.personalTools = m_root.file("personal");
        m_firstPath = m_root.file("path1");
        m_secondPath = m_root.file("path2");
        for (const std::string* folder :
            { &m_folders.programTools, &m_folders.personalTools, &m_firstPath, &m_secondPath })
            EXPECT_TRUE(createPrivateDirectory(*folder));
    }

    // Joins the two PATH folders with the platform's list separator, with the first folder listed
    // first.
    std::string pathList() const { return m_firstPath + kPathListSeparator + m_secondPath; }

    ToolPaths discover() const { return discoverTools(m_folders, pathList()); }

    TempDir m_root;
    ToolFolders m_folders;
    std::string m_firstPath;
    std::string m_secondPath;
};

TEST_F(ToolDiscoveryTest, SearchesProgramToolsThenProgramThenPersonalThenPath)
{
    const std::string inProgramTools = FakeTools::installInto(m_folders.programTools, "ipatool");
    const std::string inProgram = FakeTools::installInto(m_folders.program, "ipatool");
    const std::string inPersonal = FakeTools::installInto(m_folders.personalTools, "ipatool");
    // The second PATH folder gets its copy before the first, so install order cannot explain the
    // expected order.
    const std::string onSecondPath = FakeTools::installInto(m_secondPath, "ipatool");
    const std::string onFirstPath = FakeTools::installInto(m_firstPath, "ipatool");

    // Each removal uncovers the next place in the order.
    for (const std::string& expected : { inProgramTools, inProgram, inPersonal, onFirstPath, onSecondPath }) {
        EXPECT_EQ(discover().ipatool, expected);
        ASSERT_TRUE(removeFile(expected));
    }
    // With all five copies gone the field is simply empty.
    EXPECT_EQ(discover().ipatool, "");
}

TEST_F(ToolDiscoveryTest, EachToolLandsInItsOwnField)
{
    const std::string ipatool = FakeTools::installInto(m_folders.programTools, "ipatool");
    const std::string inspector = FakeTools::installInto(m_folders.program, "kestrun-ipa-inspect");
    const std::string installer = FakeTools::installInto(m_folders.personalTools, "ideviceinstaller");
    const std::string multiTool = FakeTools::installInto(m_firstPath, "idevice-tools");
    const std::string deviceId = FakeTools::installInto(m_secondPath, "idevice_id");
    // The tools sit in different places, so each field follows from the tool's name, not from
    // where it was found.
    const std::string goIos = FakeTools::installInto(m_folders.personalTools, "ios");

    const ToolPaths tools = discover();
    EXPECT_EQ(tools.ipatool, ipatool);
    EXPECT_EQ(tools.inspector, inspector);
    EXPECT_EQ(tools.ideviceinstaller, installer);
    EXPECT_EQ(tools.ideviceTools, multiTool);
    EXPECT_EQ(tools.ideviceId, deviceId);
    EXPECT_EQ(tools.goIos, goIos);
}

TEST_F(ToolDiscoveryTest, AFolderNamedLikeAToolIsSkippedEverywhere)
{
    for (const std::string& folder :
        { m_folders.programTools, m_folders.program, m_folders.personalTools, m_firstPath })
        ASSERT_TRUE(createPrivateDirectory(joinPath(folder, executableName("kestrun-ipa-inspect"))));
    EXPECT_EQ(discover().inspector, "");

    const std::string onSecondPath = FakeTools::installInto(m_secondPath, "kestrun-ipa-inspect");
    EXPECT_EQ(discover().inspector, onSecondPath);
    // toolInDirectory applies the same rule to a single folder: the folder in programTools is not
    // a tool.
    EXPECT_EQ(toolInDirectory(m_folders.programTools, "kestrun-ipa-inspect"), "");
}

TEST_F(ToolDiscoveryTest, GoIosUnderEitherName)
{
    // Only the other name, and only in the per-user folder.
    const std::string goIos = FakeTools::installInto(m_folders.personalTools, "go-ios");
    EXPECT_EQ(discover().goIos, goIos);

    // "ios" anywhere, even last on PATH, beats "go-ios" in a better place.
    const std::string ios = FakeTools::installInto(m_secondPath, "ios");
    FakeTools::installInto(m_folders.programTools, "go-ios");
    EXPECT_EQ(discover().goIos, ios);
}

TEST_F(ToolDiscoveryTest, UnknownFoldersAreLeftOut)
{
    const std::string onPath = FakeTools::installInto(m_firstPath, "ipatool");
    FakeTools::installInto(m_folders.programTools, "ios");
    // An empty ToolFolders leaves only PATH to search.
    const ToolPaths tools = discoverTools(ToolFolders {}, pathList());
    EXPECT_EQ(tools.ipatool, onPath);
    EXPECT_EQ(tools.goIos, "") << "without a program folder its Tools folder is not searched";
    // An empty folder argument gives an empty result even though ipatool is on PATH.
    EXPECT_EQ(toolInDirectory("", "ipatool"), "");
}

TEST_F(ToolDiscoveryTest, CountsTheThreeRequiredTools)
{
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        int count;
    };
    // The required three are ipatool, go-ios under either name, and kestrun-ipa-inspect.
    // ideviceinstaller, idevice-tools and idevice_id never count.
    const Case cases[] = {
        { "none", {}, 0 },
        { "only the optional ones", { "ideviceinstaller", "idevice-tools", "idevice_id" }, 0 },
        { "ipatool", { "ipatool" }, 1 },
        { "go-ios by its other name", { "go-ios", "ideviceinstaller" }, 1 },
        { "inspector missing", { "ipatool", "ios" }, 2 },
        { "ipatool missing", { "ios", "kestrun-ipa-inspect" }, 2 },
        { "all three", { "ipatool", "ios", "kestrun-ipa-inspect" }, 3 },
        { "all three with go-ios", { "ipatool", "go-ios", "kestrun-ipa-inspect" }, 3 },
    };
    for (const Case& c : cases) {
        TempDir folder;
        for (const std::string& tool : c.tools)
            FakeTools::installInto(folder.path(), tool);
        // Each case's tools sit in the third folder of ToolFolders, with the others and PATH
        // empty, so only that folder is searched.
        const ToolPaths tools = discoverTools(ToolFolders { "", "", folder.path() }, "");
        EXPECT_EQ(requiredToolCount(tools), c.count) << c.name;
        // hasRequiredTools is true exactly when the count reaches 3.
        EXPECT_EQ(hasRequiredTools(tools), c.count == 3) << c.name;
    }
}

TEST(AutoRepairProgramName, OnlyTheInstalledProgramInAnyCase)
{
#ifdef _WIN32
    const char* accepted[] = { "Kestrun.exe", "KESTRUN.EXE", "kestrun.exe" };
    const char* refused[] = { "Kestrun", "Kestrun (2).exe", "Kestrun.exe.exe", "MyKestrun.exe", "" };
#else
    const char* accepted[] = { "kestrun", "Kestrun", "KESTRUN" };
    const char* refused[] = { "kestrun.exe", "kestrun-dev", "app_window_test", "" };
#endif
    // On Windows the name must end in .exe, and elsewhere it must have no extension. Letter case
    // never matters, and any other prefix, suffix or an empty name is refused.
    for (const char* name : accepted)
        EXPECT_TRUE(isAutoRepairProgramName(name)) << name;
    for (const char* name : refused)
        EXPECT_FALSE(isAutoRepairProgramName(name)) << name;
}

// Counts the entries directly inside a folder, without recursing; used to show that no probe file
// stays behind.
std::size_t entryCount(const std::string& folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(nativePath(folder)))
        ++count;
    return count;
}

TEST(DirectoryWritable, WritesAProbeAndLeavesNothingBehind)
{
    TempDir root;
    const std::string cyrillic = joinPath(root.path(), "Программа");
    ASSERT_TRUE(createPrivateDirectory(cyrillic));
    // Also passes the root with a trailing separator, which must still be taken as the folder.
    for (const std::string& folder : { root.path(), cyrillic, root.path() + kPathSeparator }) {
        EXPECT_TRUE(directoryWritable(folder)) << folder;
    }
    EXPECT_EQ(entryCount(root.path()), 1u) << "only the Cyrillic folder, no probe";
    EXPECT_EQ(entryCount(cyrillic), 0u);
}

TEST(DirectoryWritable, RefusesWhatIsNoFolder)
{
    TempDir root;
    const std::string file = root.file("file");
    ASSERT_TRUE(test::writeFileBytes(file, "x"));
    // An empty path, a regular file and a missing path all give false.
    EXPECT_FALSE(directoryWritable(""));
    EXPECT_FALSE(directoryWritable(file));
    EXPECT_FALSE(directoryWritable(root.file("missing")));
}

#ifndef _WIN32
TEST(DirectoryWritable, RefusesAFolderWithoutWriteRights)
{
    // Not even the superuser creates files in /proc.
    EXPECT_FALSE(directoryWritable("/proc"));
    if (::geteuid() == 0)
        GTEST_SKIP() << "the superuser writes past folder rights";
    TempDir root;
    const std::string locked = root.file("locked");
    ASSERT_TRUE(createPrivateDirectory(locked));
    // 0555 removes write permission for everyone while keeping the folder readable and enterable.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    EXPECT_FALSE(directoryWritable(locked));
    // The refused probe must not leave a file behind either.
    EXPECT_EQ(entryCount(locked), 0u);
    ::chmod(locked.c_str(), 0700);
}
#endif

} // namespace
} // namespace kestrun
