// The unpack commands run for real on test archives.

#include "platform/device_command_runner.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine.h"
#include "tests/support/zip_archive.h"
#include "update/update_archive.h"
#include "update/updater.h"

#include <filesystem>
#include <functional>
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
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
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
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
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
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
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

// What an update may not hold is refused before anything is unpacked: the
// unpackers would make a link, or choose one of two files of one name.
TEST(UpdateArchive, RefusesLinksSpecialFilesAndNamesThatLandOnOneFile)
{
    const auto refused = [](const std::string& what, const std::string& name) {
        return "В архиве обновления " + what + " (" + name + "), замена отменена. Прежняя версия на месте.";
    };
    const std::string link = "есть ссылка или особый файл";
    const std::string twice = "одно имя записано дважды";
    const std::string badName = "есть недопустимое имя";
    const std::string damaged = "Не удалось распаковать архив обновления. Прежняя версия на месте.";
    struct Case {
        const char* name;
        std::vector<ZipEntry> added;
        std::string refusal;
        std::function<void(std::string&)> patch = {};
    };
    const auto replaceAll = [](std::string from, std::string to) {
        return [from, to](std::string& bytes) {
            for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
                bytes.replace(at, from.size(), to);
        };
    };
    const Case cases[] = {
        { "a symbolic link", { { "Кеструн/Tools/ipatool", "/etc/hostname", false, false, 0120777 } },
            refused(link, "Кеструн/Tools/ipatool") },
        { "a character device", { { "Кеструн/tty", "", false, false, 0020644 } }, refused(link, "Кеструн/tty") },
        { "a block device", { { "Кеструн/sda", "", false, false, 0060644 } }, refused(link, "Кеструн/sda") },
        { "a pipe", { { "Кеструн/fifo", "", false, false, 0010644 } }, refused(link, "Кеструн/fifo") },
        { "a socket", { { "Кеструн/socket", "", false, false, 0140755 } }, refused(link, "Кеструн/socket") },
        { "one name twice", { { "Кеструн/Tools/iox", "second" } }, refused(twice, "Кеструн/Tools/ios"),
            replaceAll("Tools/iox", "Tools/ios") },
        { "names that differ in case", { { "Кеструн/TOOLS/IOS", "second" } }, refused(twice, "Кеструн/TOOLS/IOS") },
        { "Cyrillic names that differ in case", { { "Кеструн/СПРАВКА.TXT", "second" } },
            refused(twice, "Кеструн/СПРАВКА.TXT") },
        { "a dot folder", { { "Кеструн/./Tools/ios", "second" } }, refused(twice, "Кеструн/./Tools/ios") },
        { "a doubled slash", { { "Кеструн//Tools/ios", "second" } }, refused(twice, "Кеструн//Tools/ios") },
        { "backslashes", { { "Кеструн\\Tools\\ios", "second" } }, refused(twice, "Кеструн\\Tools\\ios") },
        { "a trailing dot", { { "Кеструн/Tools/ios.", "second" } }, refused(twice, "Кеструн/Tools/ios.") },
        { "a trailing space", { { "Кеструн/Tools /ios", "second" } }, refused(twice, "Кеструн/Tools /ios") },
        { "a file where a folder is", { { "Кеструн/Tools", "a file" } }, refused(twice, "Кеструн/Tools") },
        { "a parent folder", { { "Кеструн/../escaped.txt", "out" } }, refused(badName, "Кеструн/../escaped.txt") },
        { "a rooted name", { { "/tmp/escaped.txt", "out" } }, refused(badName, "/tmp/escaped.txt") },
        { "a drive", { { "C:/escaped.txt", "out" } }, refused(badName, "C:/escaped.txt") },
        { "a stream name", { { "Кеструн/kestrun:stream", "out" } }, refused(badName, "Кеструн/kestrun:stream") },
        { "a Unicode path in the entry's own header naming another file",
            { { "Кеструн/readme.txt", "x", true, false, 0, "Кеструн/kestrun" } },
            refused("у файла два разных имени", "Кеструн/readme.txt") },
        { "a local header name that is not the directory's", {}, damaged,
            [](std::string& bytes) { bytes.replace(bytes.find("Tools/ios"), 9, "Tools/iox"); } },
        // Unpackers take the end record nearest the end; this check took
        // the one whose comment reaches the end, and read another directory.
        { "a second directory in the end record's comment", {}, damaged,
            [](std::string& bytes) {
                bytes = test::twoDirectoryArchive(kRelease,
                    { { "Кеструн/Tools/ios", "not the checked one" },
                        { "Кеструн/Tools/ipatool", "/etc/hostname", false, false, 0120777 } });
            } },
        { "bytes before the archive", {}, damaged, [](std::string& bytes) { bytes.insert(0, "ustar"); } },
        { "a cut archive", {}, damaged, [](std::string& bytes) { bytes.resize(bytes.size() - 30); } },
        { "not an archive", {}, damaged, [](std::string& bytes) { bytes = "just text"; } },
    };
    TempDir dir;
    const std::string release = writeArchive(dir.file("release.zip"), kRelease);
    EXPECT_EQ(updateArchiveRefusal(release), "");
    EXPECT_EQ(updateArchiveRefusal(dir.file("missing.zip")), damaged);
    for (const Case& c : cases) {
        std::vector<ZipEntry> entries = kRelease;
        entries.insert(entries.end(), c.added.begin(), c.added.end());
        std::string bytes = test::zipArchive(entries);
        ASSERT_FALSE(bytes.empty()) << c.name;
        if (c.patch)
            c.patch(bytes);
        ASSERT_TRUE(test::writeFileBytes(dir.file("hostile.zip"), bytes));
        EXPECT_EQ(updateArchiveRefusal(dir.file("hostile.zip")), c.refusal) << c.name;
    }
}

} // namespace
} // namespace kestrun
