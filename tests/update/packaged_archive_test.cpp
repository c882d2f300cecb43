// The archive ./scripts/package writes, taken through the update's own
// steps: signed as a release with the tests' key, unpacked by every unpack
// command, found, and swapped over an older program folder. The package needs
// the Windows build, so the archive comes from KESTRUN_PACKAGED_ARCHIVE.

#include "platform/device_command_runner.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"
#include "tests/update/update_test_support.h"
#include "update/update_archive.h"
#include "update/update_session.h"
#include "update/updater.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace kestrun::ui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
// Relative path -> size and hash of the bytes: a mismatch prints short lines.
using Tree = std::map<std::string, std::string>;

// The program's file name in every release, whatever the host.
const std::string kProgram = "Kestrun.exe";

std::string digest(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string> {}(bytes));
}

// The files below root with their bytes as digest() gives them.
Tree digestTree(const std::string& root)
{
    Tree tree = test::readTree(root);
    for (auto& [name, bytes] : tree)
        bytes = digest(bytes);
    return tree;
}

class PackagedArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("KESTRUN_PACKAGED_ARCHIVE");
        if (path == nullptr || *path == '\0')
            GTEST_SKIP() << "KESTRUN_PACKAGED_ARCHIVE is not set: ./scripts/test sets it once ./scripts/package ran";
        m_archive = path;
        m_bytes = test::readFileBytes(m_archive);
        ASSERT_FALSE(m_bytes.empty()) << m_archive;
    }

    std::string m_archive;
    std::string m_bytes;
};

TEST_F(PackagedArchiveTest, IsAcceptedAsASignedRelease)
{
    const test::ManifestSigner signer;
    const UpdateCheck check
        = inspectUpdateManifest(signer.envelope(test::PayloadFields(87, m_bytes).text()), 86, signer.publicKeyBase64());
    ASSERT_EQ(check.type, UpdateCheck::Newer) << check.message;
    EXPECT_EQ(check.manifest->archive_size, static_cast<qint64>(m_bytes.size()));
}

// Files such as Qt's GUI library hold the end-record signature in their
// data: the check must still find the archive's own.
TEST_F(PackagedArchiveTest, PassesTheCheckBeforeUnpacking)
{
    EXPECT_EQ(updateArchiveRefusal(m_archive), "");
}

TEST_F(PackagedArchiveTest, EveryUnpackCommandGivesTheProgramFolderWithItsTools)
{
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
    TempDir dir;
    const std::string staging = dir.file(".update-87");
    const std::vector<UnzipCommand> commands = unzipCommands(m_archive, staging);
    ASSERT_FALSE(commands.empty());
    Tree first;
    for (const UnzipCommand& command : commands) {
        removeDirectoryTree(staging);
        ASSERT_TRUE(createPrivateDirectory(staging));
        const CommandResult result
            = runDeviceCommand(command.program, command.arguments, 120000, 1048576, command.environment);
        ASSERT_TRUE(result.started && result.error.empty() && result.exitCode == 0)
            << command.program << ": " << result.output;
        const std::string root = findUnpackedApplication(staging, kProgram);
        ASSERT_FALSE(root.empty()) << command.program << ": no folder with " << kProgram;
        const Tree tree = digestTree(root);
        for (const char* file : { "Kestrun.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6Network.dll",
                 "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll", "platforms/qwindows.dll",
                 "tls/qschannelbackend.dll", "translations/qtbase_ru.qm" }) {
            EXPECT_TRUE(tree.contains(file)) << command.program << ": " << file;
        }
        EXPECT_TRUE(std::any_of(
            tree.begin(), tree.end(), [](const auto& entry) { return entry.first.starts_with("Licenses/"); }));
        if (first.empty())
            first = tree;
        else
            EXPECT_EQ(tree, first) << command.program << " unpacks other bytes";
    }
}

// Self-update and tools repair both end in this swap: every packaged file
// lands in the program folder, the user's files stay.
TEST_F(PackagedArchiveTest, SwapsOverAnOlderProgramFolder)
{
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
    TempDir dir;
    // The swap takes a build only from the program folder's own staging folder.
    const std::string program = dir.file("Кеструн");
    const std::string staging = program + "/.update-87";
    fs::create_directories(nativePath(program));
    ASSERT_TRUE(createPrivateDirectory(staging));
    const UnzipCommand command = unzipCommands(m_archive, staging).front();
    const CommandResult result
        = runDeviceCommand(command.program, command.arguments, 120000, 1048576, command.environment);
    ASSERT_TRUE(result.started && result.exitCode == 0) << result.output;
    const std::string root = findUnpackedApplication(staging, kProgram);
    ASSERT_FALSE(root.empty());
    const Tree packaged = digestTree(root);

    const Tree old { { "Kestrun.exe", "old program" }, { "Tools/ios.exe", "the user's go-ios" },
        { "Qt6Core.dll", "old Qt" } };
    for (const auto& [relative, bytes] : old) {
        const fs::path file = nativePath(program) / nativePath(relative);
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(test::writeFileBytes(pathText(file), bytes));
    }
    const SwapResult swap = swapInUnpackedFiles(program, root, updateRetiredDirectory(program, 86));
    ASSERT_TRUE(swap.ok) << swap.message;
    EXPECT_EQ(swap.moved, static_cast<int>(packaged.size()));

    Tree expected = packaged;
    expected["Tools/ios.exe"] = digest("the user's go-ios");
    Tree now = digestTree(program);
    std::erase_if(now, [](const auto& entry) { return entry.first.starts_with("."); });
    EXPECT_EQ(now, expected);
    EXPECT_EQ(test::readFileBytes(updateRetiredDirectory(program, 86) + "/Kestrun.exe"), "old program");
}

} // namespace
} // namespace kestrun::ui
