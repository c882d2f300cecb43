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
#include <sstream>

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ZipEntry;

// True only when the command started, reported no error and exited with 0; its output is not
// looked at.
bool runs(const UnzipCommand& command)
{
    const CommandResult result
        = ui::runDeviceCommand(command.program, command.arguments, 60000, 1048576, command.environment);
    return result.started && result.error.empty() && result.exitCode == 0;
}

// Failures are recorded with EXPECT, not ASSERT, so the path still comes back and callers can
// build archives inline.
std::string writeArchive(const std::string& path, const std::vector<ZipEntry>& entries)
{
    const std::string bytes = test::zipArchive(entries);
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(test::writeFileBytes(path, bytes));
    return path;
}

// Three files under one Cyrillic top folder. This is the archive every other case in this file
// starts from. kestrun's 0755 mode is checked after unpacking.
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
    // Two commands are expected for this path. Each one must give the same folder, the same bytes
    // and the owner execute bit on kestrun.
    ASSERT_EQ(commands.size(), 2u);
    for (const UnzipCommand& command : commands) {
        // Staging is emptied and made again before each command, so one command's files never
        // count for the next.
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
    // The folder's name mixes Cyrillic, guillemets and a literal $HOME, and none of them may
    // change on the way to the unpacker.
    const std::string folder = dir.file("Загрузки «новые» $HOME");
    ASSERT_TRUE(createPrivateDirectory(folder));
    const std::string archive = writeArchive(folder + "/обновление.zip", kRelease);
    const std::string staging = folder + "/.update-87";
    ASSERT_TRUE(createPrivateDirectory(staging));
    const std::vector<UnzipCommand> commands = unzipCommands(archive, staging);
    // Only one command is expected for such a path, against two in the test above.
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_TRUE(runs(commands[0]));
    EXPECT_EQ(test::readFileBytes(staging + "/Кеструн/kestrun"), "program");
}

TEST(Unpack, NoCommandWritesOutsideTheTargetOrTakesABrokenArchive)
{
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
    TempDir dir;
    // Two entries climb out of staging, and one of them climbs through a folder inside it.
    const std::string hostile = writeArchive(dir.file("hostile.zip"),
        { { "../escaped.txt", "out" }, { "kestrun", "program" }, { "a/../../escaped2.txt", "out" } });
    std::string broken = test::zipArchive(kRelease);
    // Half of a valid archive has lost its directory and end record.
    broken.resize(broken.size() / 2);
    ASSERT_TRUE(test::writeFileBytes(dir.file("broken.zip"), broken));

    for (const std::string& archive : { hostile, dir.file("broken.zip"), dir.file("missing.zip") }) {
        // Commands are asked for even for the missing archive, and every command it yields must
        // fail.
        for (const UnzipCommand& command : unzipCommands(archive, dir.file("staging"))) {
            removeDirectoryTree(dir.file("staging"));
            ASSERT_TRUE(createPrivateDirectory(dir.file("staging")));
            const bool succeeded = runs(command);
            // An escaped file would land in dir itself, the staging folder's parent. No command
            // may write there for any of the three archives.
            EXPECT_FALSE(fileExists(dir.file("escaped.txt"))) << command.program << " " << archive;
            EXPECT_FALSE(fileExists(dir.file("escaped2.txt"))) << command.program << " " << archive;
            // The hostile archive may unpack with its bad entries skipped, so only the cut and the
            // missing archives must fail.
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
    // The expected refusal: the reason, then the offending entry's name in parentheses.
    const auto refused = [](const std::string& what, const std::string& name) {
        return "В архиве обновления " + what + " (" + name + "), замена отменена. Прежняя версия на месте.";
    };
    const std::string link = "есть ссылка или особый файл";
    const std::string twice = "одно имя записано дважды";
    const std::string badName = "есть недопустимое имя";
    const std::string damaged = "Не удалось распаковать архив обновления. Прежняя версия на месте.";
    // Each case adds entries after kRelease's three and may then patch the zipped bytes; cases
    // with no entries only patch.
    struct Case {
        const char* name;
        std::vector<ZipEntry> added;
        std::string refusal;
        std::function<void(std::string&)> patch = {};
    };
    // Replaces every occurrence of from, resuming past the replacement. A ZIP names each file both
    // in its own header and in the directory, so both copies change. With "Tools/iox" made
    // "Tools/ios", the archive holds "Кеструн/Tools/ios" twice.
    const auto replaceAll = [](std::string from, std::string to) {
        return [from, to](std::string& bytes) {
            for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
                bytes.replace(at, from.size(), to);
        };
    };
    // The modes carry the Unix file type in their high bits: 0120000 is a link, 0020000 and
    // 0060000 are character and block devices, 0010000 a pipe, 0140000 a socket and 0040000 a
    // folder. All of them get one refusal. The "twice" cases differ from a release name only in
    // case, dots, slashes, backslashes, trailing dots or spaces, or put a file where a folder is.
    // The badName cases climb out, are rooted, or name a drive, a stream or a device.
    const Case cases[] = {
        { "a symbolic link", { { "Кеструн/Tools/ipatool", "/etc/hostname", false, false, 0120777 } },
            refused(link, "Кеструн/Tools/ipatool") },
        { "a character device", { { "Кеструн/tty", "", false, false, 0020644 } }, refused(link, "Кеструн/tty") },
        { "a block device", { { "Кеструн/sda", "", false, false, 0060644 } }, refused(link, "Кеструн/sda") },
        { "a pipe", { { "Кеструн/fifo", "", false, false, 0010644 } }, refused(link, "Кеструн/fifo") },
        { "a socket", { { "Кеструн/socket", "", false, false, 0140755 } }, refused(link, "Кеструн/socket") },
        // bsdtar would make a folder of it, unzip a file.
        { "a folder by its type with a file's name", { { "Кеструн/Tools/ipatool", "data", false, false, 0040755 } },
            refused(link, "Кеструн/Tools/ipatool") },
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
        { "a device name", { { "Кеструн/CON", "out" } }, refused(badName, "Кеструн/CON") },
        { "a device name with an extension", { { "Кеструн/Tools/nul.txt", "out" } },
            refused(badName, "Кеструн/Tools/nul.txt") },
        { "a device name as a folder", { { "Кеструн/com1 /kestrun", "out" } },
            refused(badName, "Кеструн/com1 /kestrun") },
        { "a Unicode path in the entry's own header naming another file",
            { { "Кеструн/readme.txt", "x", true, false, 0, "Кеструн/kestrun" } },
            refused("у файла два разных имени", "Кеструн/readme.txt") },
        { "a local header name that is not the directory's", {}, damaged,
            [](std::string& bytes) { bytes.replace(bytes.find("Tools/ios"), 9, "Tools/iox"); } },
        // Unpackers take the end record nearest the end; this check took
        // the one whose comment reaches the end, and read another directory.
        { "a second directory in the end record's comment", {}, damaged,
            [](std::string& bytes) {
                // This patch discards the zipped bytes and puts a two-directory archive in their
                // place.
                bytes = test::twoDirectoryArchive(kRelease,
                    { { "Кеструн/Tools/ios", "not the checked one" },
                        { "Кеструн/Tools/ipatool", "/etc/hostname", false, false, 0120777 } });
            } },
        { "bytes before the archive", {}, damaged, [](std::string& bytes) { bytes.insert(0, "ustar"); } },
        { "a cut archive", {}, damaged, [](std::string& bytes) { bytes.resize(bytes.size() - 30); } },
        { "not an archive", {}, damaged, [](std::string& bytes) { bytes = "just text"; } },
    };
    TempDir dir;
    // The unchanged release must pass; a missing file gets the same text as a damaged archive.
    const std::string release = writeArchive(dir.file("release.zip"), kRelease);
    EXPECT_EQ(updateArchiveRefusal(release), "");
    EXPECT_EQ(updateArchiveRefusal(dir.file("missing.zip")), damaged);
    // Each case starts again from kRelease, so no case carries another's entries. All cases write
    // to one file.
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

// How many entries `unzip -t` and `bsdtar -tf` read from an archive, -1
// for one that fails on it: what the unpack commands would unpack.
struct Reads {
    int unzip = 0;
    int bsdtar = 0;
};

// The lines of a tool's output that begin with `prefix`; -1 when it failed.
int linesOfSuccess(const CommandResult& result, const std::string& prefix)
{
    // A failed run gives -1, so a tool that rejects the archive differs from one that reads no
    // entries.
    if (!result.started || !result.error.empty() || result.exitCode != 0)
        return -1;
    std::istringstream output(result.output);
    int lines = 0;
    // With an empty prefix every line counts, as bsdtar prints one name per line.
    for (std::string line; std::getline(output, line);)
        lines += line.starts_with(prefix) ? 1 : 0;
    return lines;
}

Reads unpackersRead(const std::string& archive)
{
    // unzip prints a line for each entry it tests, bsdtar each name.
    const CommandResult unzip = ui::runDeviceCommand("/usr/bin/unzip", { "-t", archive }, 120000, 64 << 20);
    // Both tools run from fixed paths under /usr/bin; where one cannot start, it reads as -1.
    const CommandResult bsdtar = ui::runDeviceCommand("/usr/bin/bsdtar", { "-tf", archive }, 120000, 64 << 20);
    return { linesOfSuccess(unzip, "    testing: "), linesOfSuccess(bsdtar, "") };
}

// The end record of an archive zipArchive wrote is its last 22 bytes.
std::size_t endRecordAt(const std::string& bytes)
{
    // 22 bytes is the size of an end record with no comment, so this holds only while the comment
    // is empty. withUnnamedFileAndComment takes its offsets before it adds one.
    return bytes.size() - 22;
}

void stateEntries(std::string& bytes, std::uint64_t count)
{
    // Offsets 8 and 10 of the end record hold the entries on this disk and in all, two bytes each;
    // both are set so they agree.
    test::putZipField(bytes, endRecordAt(bytes) + 8, count, 2);
    test::putZipField(bytes, endRecordAt(bytes) + 10, count, 2);
}

// `release` with one more file's own header and data just before its
// directory, a file the directory does not name, and a comment.
std::string withUnnamedFileAndComment(const std::string& release, std::size_t commentSize)
{
    // other's bytes before its directory are one file's own header and data. They go between the
    // release's last data and its directory.
    const std::string other = test::zipArchive({ { "Кеструн/Tools/ipatool", "not in the directory" } });
    const std::size_t otherDirectory = test::zipField(other, endRecordAt(other) + 16, 4);
    const std::size_t end = endRecordAt(release);
    // Offset 16 of an end record holds where the directory starts.
    const std::size_t directory = test::zipField(release, end + 16, 4);
    std::string record = release.substr(end);
    // The directory moves on by the inserted bytes: from 500 to 580 for 80 of them. The release's
    // own entries keep their offsets, since nothing goes in before them. Offset 20 holds the
    // comment's length, and that many 'x' bytes follow the record.
    test::putZipField(record, 16, directory + otherDirectory, 4);
    test::putZipField(record, 20, commentSize, 2);
    return release.substr(0, directory) + other.substr(0, otherDirectory) + release.substr(directory, end - directory)
        + record + std::string(commentSize, 'x');
}

// The archive is judged by the directory every unpacker reads, and refused
// when unpackers could read different ones.
TEST(UpdateArchive, ReadsTheDirectoryTheUnpackersRead)
{
    const std::string damaged = "Не удалось распаковать архив обновления. Прежняя версия на месте.";
    // Every case below is built from this release. end is where its end record starts, and the
    // patches keep using it.
    const std::string release = test::zipArchive(kRelease);
    ASSERT_FALSE(release.empty());
    const std::size_t end = endRecordAt(release);
    // The four-byte end-record signature, planted below in a stored file and in a comment.
    const std::string signature("PK\x05\x06", 4);
    // The added entries come after kRelease's, so the archive's last file is one of them.
    const auto withRelease = [](std::vector<ZipEntry> added) {
        std::vector<ZipEntry> entries = kRelease;
        entries.insert(entries.end(), added.begin(), added.end());
        return test::zipArchive(entries);
    };
    const auto patched = [](std::string bytes, const std::function<void(std::string&)>& patch) {
        patch(bytes);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;
        Reads unpackers; // under Wine, which has neither, unchecked
    };
    // Each case gives the expected refusal, which is empty when the archive is accepted. It also
    // gives how many entries unzip and bsdtar read, with -1 when a tool fails. In every accepted
    // case both tools read the same number.
    const Case cases[] = {
        { "the release", release, "", { 3, 3 } },
        // Its end record lies in the last 64 KiB, before the outer one.
        { "a stored archive as the last file",
            withRelease({ { "Кеструн/Tools/bundle.zip", test::zipArchive(kRelease), false } }), "", { 4, 4 } },
        { "a stored file holding the signature twice",
            withRelease(
                { { "Кеструн/Qt6Gui.dll", "MZ" + signature + std::string(40, 'x') + signature + "tail", false } }),
            "", { 4, 4 } },
        { "a comment, and a file's own header that the directory does not name",
            withUnnamedFileAndComment(release, 100), "", { 3, 3 } },
        { "Zip64 end records", test::withZip64EndRecords(release), "", { 3, 3 } },

        // unzip and bsdtar read entries on to the end record; unzip then
        // compares their number with the stated one, bsdtar does not.
        { "more entries than stated",
            patched(withRelease({ { "Кеструн/TOOLS/IOS", "a twin" } }), [](std::string& b) { stateEntries(b, 3); }),
            damaged, { -1, 4 } },
        { "fewer entries than stated", patched(release, [](std::string& b) { stateEntries(b, 4); }), damaged,
            { -1, 3 } },
        { "a directory size that runs over the end record",
            patched(release,
                [&](std::string& b) { test::putZipField(b, end + 12, test::zipField(b, end + 12, 4) + 22, 4); }),
            damaged, { -1, 3 } },
        { "a directory size that stops short of the end record",
            patched(release,
                [&](std::string& b) { test::putZipField(b, end + 12, test::zipField(b, end + 12, 4) - 1, 4); }),
            damaged, { -1, -1 } },
        { "Zip64 records stating more entries than the directory holds",
            patched(test::withZip64EndRecords(release),
                [&](std::string& b) {
                    // end still points where the release's end record began, and in the Zip64 copy
                    // the Zip64 end record starts there. Its offsets 24 and 32 hold its two
                    // eight-byte entry counts, set here to 4 against the directory's 3.
                    test::putZipField(b, end + 24, 4, 8);
                    test::putZipField(b, end + 32, 4, 8);
                }),
            damaged, { -1, 3 } },
        { "a plain end record that disagrees with its Zip64 records",
            patched(test::withZip64EndRecords(release), [](std::string& b) { stateEntries(b, 2); }), damaged,
            { -1, 3 } },

        // bsdtar looks for the end record in the last 16 KiB only, and
        // without one reads the files' own headers in order.
        { "a comment that hides the end record from bsdtar", withUnnamedFileAndComment(release, 20000), damaged,
            { 3, 4 } },
        { "an end-record signature in the comment",
            patched(release,
                [&](std::string& b) {
                    // The stated comment length is 40: the 4-byte signature plus the 36 'x' bytes
                    // appended after it.
                    test::putZipField(b, end + 20, 40, 2);
                    b += signature + std::string(36, 'x');
                }),
            damaged, { -1, 3 } },
        // unzip and bsdtar take the last end record; a reader that wants the
        // comment to end the file takes the first, whose comment holds it.
        { "a comment holding a whole second archive",
            patched(test::twoDirectoryArchive(kRelease, { { "Кеструн/Tools/ipatool", "not the checked one" } }),
                [](std::string& b) { test::putZipField(b, endRecordAt(b) + 20, 0, 2); }),
            damaged, { 4, 4 } },
    };
    TempDir dir;
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        ASSERT_TRUE(test::writeFileBytes(dir.file("archive.zip"), c.bytes));
        EXPECT_EQ(updateArchiveRefusal(dir.file("archive.zip")), c.refusal) << c.name;
        // Under Wine only the refusal is checked.
        if (test::runningUnderWine())
            continue;
        const Reads reads = unpackersRead(dir.file("archive.zip"));
        EXPECT_EQ(reads.unzip, c.unpackers.unzip) << c.name;
        EXPECT_EQ(reads.bsdtar, c.unpackers.bsdtar) << c.name;
    }
}

// 65 539 entries stated as 3 without the Zip64 records: unzip compares the
// count modulo 65 536 and bsdtar does not count, so both read all of them.
TEST(UpdateArchive, ReadsEveryEntryOfADirectoryPastTheStatedCount)
{
    // After the one twin name, the loop adds "Кеструн/f/0" onward until there are 65539 entries: 3
    // from kRelease, the twin, and 65535 numbered files.
    std::vector<std::string> added { "Кеструн/TOOLS/IOX" };
    for (int i = 0; kRelease.size() + added.size() < 65539; ++i)
        added.push_back("Кеструн/f/" + std::to_string(i));
    // Past 65535 entries the writer needs Zip64 records, which the assertion below looks for.
    const std::string zip64 = test::withEmptyFiles(test::zipArchive(kRelease), added);
    ASSERT_FALSE(zip64.empty());
    const std::size_t end = endRecordAt(zip64);
    // The Zip64 locator is the 20 bytes just before the plain end record, and it starts with the
    // signature 0x07064b50.
    ASSERT_EQ(test::zipField(zip64, end - 20, 4), 0x07064b50u) << "no Zip64 records";

    // The locator's offset 8 holds where the Zip64 end record starts. Cutting from there up to the
    // plain end record drops both Zip64 records.
    const std::size_t records = test::zipField(zip64, end - 20 + 8, 8);
    std::string stated = zip64.substr(0, records) + zip64.substr(end);
    // 65539 % 65536 = 3, the count a two-byte field keeps.
    stateEntries(stated, 65539 % 65536);
    // The Zip64 end record's offsets 40 and 48 hold the directory's size and start; the plain
    // record takes them in its four-byte fields.
    test::putZipField(stated, endRecordAt(stated) + 12, test::zipField(zip64, records + 40, 8), 4);
    test::putZipField(stated, endRecordAt(stated) + 16, test::zipField(zip64, records + 48, 8), 4);
    // The twin becomes "Кеструн/TOOLS/IOS", a case twin of "Кеструн/Tools/ios", past the stated
    // three entries. The new name has the same length, so every offset stays valid.
    for (std::size_t at = stated.find("TOOLS/IOX"); at != std::string::npos; at = stated.find("TOOLS/IOX", at))
        stated.replace(at, 9, "TOOLS/IOS");

    TempDir dir;
    ASSERT_TRUE(test::writeFileBytes(dir.file("zip64.zip"), zip64));
    ASSERT_TRUE(test::writeFileBytes(dir.file("stated.zip"), stated));
    // The Zip64 original is accepted. The same entries with only the plain record, stating 3, are
    // refused as damaged, though both tools read all 65539 of them.
    EXPECT_EQ(updateArchiveRefusal(dir.file("zip64.zip")), "");
    EXPECT_EQ(updateArchiveRefusal(dir.file("stated.zip")),
        "Не удалось распаковать архив обновления. Прежняя версия на месте.");
    if (test::runningUnderWine())
        return;
    const Reads reads = unpackersRead(dir.file("stated.zip"));
    EXPECT_EQ(reads.unzip, 65539);
    EXPECT_EQ(reads.bsdtar, 65539);
}

} // namespace
} // namespace kestrun
