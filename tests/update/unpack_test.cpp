// The unpack commands run for real on test archives.

#include "platform/device_command_runner.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_archive.h"
#include "update/updater.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ZipEntry;

bool runs(const UnzipCommand& command)
{
    const CommandResult result
        = ui::runDeviceCommand(command.program, command.arguments, 60000, 1048576, command.environment);
    return result.started && result.error.empty() && result.exitCode == 0;
}

std::string writeArchive(const std::string& path, const std::vector<ZipEntry>& entries)
{
    const std::string bytes = test::zipArchive(entries);
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(test::writeFileBytes(path, bytes));
    return path;
}

const std::vector<ZipEntry> kRelease {
    { "Кеструн/kestrun", "program", true, false, 0755 },
    { "Кеструн/Tools/ios", std::string(200000, 'i'), true, false, 0755 },
    { "Кеструн/Справка.txt", "readme", false },
};

TEST(Unpack, EveryCommandUnpacksTheReleaseWithItsFolders)
{
    TempDir dir;
    const std::string archive = writeArchive(dir.file("release.zip"), kRelease);
    const std::vector<UnzipCommand> commands = unzipCommands(archive, dir.file("staging"));
    ASSERT_EQ(commands.size(), 2u);
    for (const UnzipCommand& command : commands) {
        removeDirectoryTree(dir.file("staging"));
        ASSERT_TRUE(createPrivateDirectory(dir.file("staging")));
        ASSERT_TRUE(runs(command)) << command.program;
        const std::string root = findUnpackedApplication(dir.file("staging"), "kestrun");
        ASSERT_EQ(root, dir.file("staging/Кеструн")) << command.program;
        EXPECT_EQ(test::readFileBytes(root + "/Tools/ios"), std::string(200000, 'i'));
        EXPECT_EQ(test::readFileBytes(root + "/Справка.txt"), "readme");
        EXPECT_EQ(
            fs::status(nativePath(root + "/kestrun")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    }
}

TEST(Unpack, PathsOutsideAsciiGoThroughTheEnvironment)
{
    TempDir dir;
    const std::string folder = dir.file("Загрузки «новые» $HOME");
    ASSERT_TRUE(createPrivateDirectory(folder));
    const std::string archive = writeArchive(folder + "/обновление.zip", kRelease);
    const std::string staging = folder + "/.update-87";
    ASSERT_TRUE(createPrivateDirectory(staging));
    const std::vector<UnzipCommand> commands = unzipCommands(archive, staging);
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_TRUE(runs(commands[0]));
    EXPECT_EQ(test::readFileBytes(staging + "/Кеструн/kestrun"), "program");
}

TEST(Unpack, NoCommandWritesOutsideTheTargetOrTakesABrokenArchive)
{
    TempDir dir;
    const std::string hostile = writeArchive(dir.file("hostile.zip"),
        { { "../escaped.txt", "out" }, { "kestrun", "program" }, { "a/../../escaped2.txt", "out" } });
    std::string broken = test::zipArchive(kRelease);
    broken.resize(broken.size() / 2);
    ASSERT_TRUE(test::writeFileBytes(dir.file("broken.zip"), broken));

    for (const std::string& archive : { hostile, dir.file("broken.zip"), dir.file("missing.zip") }) {
        for (const UnzipCommand& command : unzipCommands(archive, dir.file("staging"))) {
            removeDirectoryTree(dir.file("staging"));
            ASSERT_TRUE(createPrivateDirectory(dir.file("staging")));
            const bool succeeded = runs(command);
            EXPECT_FALSE(fileExists(dir.file("escaped.txt"))) << command.program << " " << archive;
            EXPECT_FALSE(fileExists(dir.file("escaped2.txt"))) << command.program << " " << archive;
            if (archive != hostile) {
                EXPECT_FALSE(succeeded) << command.program << " " << archive;
            }
        }
    }
}

} // namespace
} // namespace kestrun
