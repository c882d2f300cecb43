/*
 * Tests the updater's work on disk: how update folders are named, how leftovers are removed, how
 * the program is found in an unpacked archive, how a new build is swapped into the program folder,
 * how an interrupted swap is recovered, and which unzip commands each platform builds.
 * ProgramFolders supplies an old build in the program folder, a new build unpacked beside it and a
 * retired folder, and its swap writes a journal before moving files. SwapStop cuts a swap after a
 * given step, optionally running a callback there, and SwappingProgram runs a swap that can be
 * killed at a step. Recovery tests then call finishInterruptedApply, and check that
 * removeUpdateLeftovers refuses while a journal stands.
 */
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/system_paths.h"
#include "platform/tool_locator.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/update/program_folders.h"
#include "update/update_journal.h"
#include "update/updater.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <thread>

#ifdef _WIN32
#include "platform/win_text.h"

#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::ProgramFolders;
using test::SwappingProgram;
using test::SwapStop;
using test::TempDir;
using test::Tree;
using test::windowsName;
using test::writeTree;

// Kept as a std::string so tests can build paths with + from it.
const std::string kExecutable(kProgramExecutableName);

TEST(UpdateFolders, AreNamedAfterTheirBuild)
{
    test::IsolatedFolders folders;
    // Staging and retired folder names add a hyphen and the build number, so build -3 yields two
    // hyphens in a row.
    EXPECT_EQ(updateDirectory(), joinPath(settingsDirectory(), "Обновление"));
    EXPECT_EQ(updateStagingDirectory("app", 86), joinPath("app", ".update-86"));
    EXPECT_EQ(updateRetiredDirectory("app", 85), joinPath("app", ".retired-85"));
    EXPECT_EQ(updateRetiredDirectory("app", -3), joinPath("app", ".retired--3"));
}

TEST(RemoveUpdateLeftovers, RemovesStagingAndRetiredFoldersOnly)
{
    TempDir app;
    // The tree mixes leftovers with look-alikes: a staging and a retired folder holding files, a
    // bare .retired- file, a .update-notes file, a folder named without the leading dot, and an
    // ordinary tool.
    writeTree(app.path(),
        { { ".update-86/Kestrun/lib.dll", "x" }, { ".retired-85/Tools/ios", "y" }, { ".retired-", "" },
            { ".update-notes", "a file of that name stays" }, { "Tools/ios", "tool" }, { "update-86/keep", "z" } });
    // An empty staging folder, made separately because writeTree makes folders only around files;
    // it must go as well.
    fs::create_directories(nativePath(app.file(".update-7")));

    // The expected tree holds .update-lock, which the test never planted, so the clean-up itself
    // creates it.
    EXPECT_TRUE(removeUpdateLeftovers(app.path()));
    // The update lock's file stays: removing it would let two holders in.
    EXPECT_EQ(test::readTree(app.path()),
        (Tree { { ".retired-", "" }, { ".update-lock", "" }, { ".update-notes", "a file of that name stays" },
            { "Tools/ios", "tool" }, { "update-86/keep", "z" } }));
    EXPECT_FALSE(fs::exists(nativePath(app.file(".update-7"))));

    // A folder that does not exist and an empty path both count as success.
    EXPECT_TRUE(removeUpdateLeftovers(app.file("нет такой папки")));
    EXPECT_TRUE(removeUpdateLeftovers(""));
}

TEST(FindUnpackedApplication, LooksAtTheTopAndOneFolderDown)
{
    TempDir staging;
    // An empty staging folder, an empty path and an empty executable name all return an empty
    // string.
    EXPECT_EQ(findUnpackedApplication(staging.path(), kExecutable), "");
    EXPECT_EQ(findUnpackedApplication("", kExecutable), "");
    EXPECT_EQ(findUnpackedApplication(staging.path(), ""), "");

    writeTree(staging.path(), { { "Кеструн 0.3/Tools/" + kExecutable, "two levels down" } });
    // Only the staging folder itself and its direct subfolders are searched.
    EXPECT_EQ(findUnpackedApplication(staging.path(), kExecutable), "") << "deeper levels are not searched";

    writeTree(staging.path(), { { "Кеструн 0.3/" + kExecutable, "program" } });
    // With the program one folder down, that subfolder is returned; once the program also sits at
    // the top, the top wins.
    EXPECT_EQ(findUnpackedApplication(staging.path(), kExecutable), staging.file("Кеструн 0.3"));

    writeTree(staging.path(), { { kExecutable, "program" } });
    EXPECT_EQ(findUnpackedApplication(staging.path(), kExecutable), staging.path());
}

// Each test of this fixture gets fresh program, unpacked and retired folders.
class SwapTest : public ::testing::Test, protected ProgramFolders { };

TEST_F(SwapTest, PutsEveryNewFileInPlaceAndKeepsTheOldOnesAside)
{
    // moved counts the files put in place, and the message confirms success.
    const SwapResult result = swap();
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.moved, 5);
    EXPECT_EQ(result.message, "Файлы новой сборки на месте.");

    // Expected: the new build, the user's file that no build brings, and the old copy of each
    // replaced file under .retired-86.
    Tree expected = newBuild;
    expected["Tools/мой.txt"] = "the user's own file";
    for (const auto& [relative, bytes] : oldBuild) {
        if (newBuild.count(relative))
            expected[".retired-86/" + relative] = bytes;
    }
    EXPECT_EQ(programFiles(), expected);
    // Only emptied folders such as platforms remain in the unpacked build.
    EXPECT_TRUE(test::readTree(unpacked).empty()) << "only the emptied folders stay behind";
    EXPECT_TRUE(fs::is_directory(nativePath(joinPath(unpacked, "platforms"))));
}

// The program folder and the unpacked build both end as they began, byte
// for byte, wherever the swap stops; the message names the first file that
// could not be replaced, which also shows the order of the files.
TEST_F(SwapTest, AFileThatCannotBeReplacedPutsEverythingBack)
{
    using Block = void (*)(const ProgramFolders&);
    // Puts a folder where the executable stands, so the new executable cannot replace it.
    const Block programFolder = [](const ProgramFolders& t) {
        fs::remove(nativePath(joinPath(t.app, kExecutable)));
        writeTree(joinPath(t.app, kExecutable), { { "inside", "a folder" } });
    };
    // A file named platforms stops the folder for the plugin from being made.
    const Block pluginFolder = [](const ProgramFolders& t) {
        writeTree(t.app, { { "platforms", "a file where the folder belongs" } });
    };
    // A helper with the executable's name in Tools, whose place is taken by a folder. It shows
    // that only the top-level executable waits until last.
    const Block subfolderProgram = [](const ProgramFolders& t) {
        writeTree(t.unpacked, { { "Tools/" + kExecutable, "a helper of the same name" } });
        writeTree(t.app, { { "Tools/" + kExecutable + "/x", "a folder" } });
    };
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        std::string failedFile;
        std::string reason;
    };
    // The first failure shows the order: Qt6Core.dll fails first, Tools/… before platforms/…,
    // since uppercase sorts before lowercase byte by byte, and the top-level executable comes
    // last. So with both the executable and the plugin blocked, the plugin is named.
    const Case cases[] = {
        { "the program itself, after every other file", { programFolder }, kExecutable, "на его месте папка" },
        { "the program comes last", { programFolder, pluginFolder }, "platforms/qwindows.dll",
            "папка для файла не создаётся" },
        { "the first file", { [](const ProgramFolders& t) {
             fs::remove(nativePath(joinPath(t.app, "Qt6Core.dll")));
             writeTree(t.app, { { "Qt6Core.dll/x", "" } });
         } },
            "Qt6Core.dll", "на его месте папка" },
        { "the old file cannot be moved aside", { [](const ProgramFolders& t) {
             writeTree(t.retired, { { "Tools", "a file where the folder belongs" } });
         } },
            "Tools/ios", "файл занят или защищён" },
        { "the program's name in a subfolder sorts with the others", { subfolderProgram, pluginFolder },
            "Tools/" + kExecutable, "на его месте папка" },
    };
    for (const Case& c : cases) {
        // Each case snapshots fresh folders after its blocks have run, so the comparison allows
        // for what the blocks changed.
        ProgramFolders fixture;
        for (const Block block : c.blocks)
            block(fixture);
        const Tree programBefore = fixture.programFiles();
        const Tree unpackedBefore = test::readTree(fixture.unpacked);

        const SwapResult result = fixture.swap();
        EXPECT_FALSE(result.ok) << c.name;
        // moved is 0 after a rollback, even when some files had already moved before the failure.
        EXPECT_EQ(result.moved, 0) << c.name;
        EXPECT_EQ(result.message,
            "Не удалось заменить " + windowsName(c.failedFile) + ": " + c.reason
                + ". Прежняя версия «Кеструна» на месте.")
            << c.name;
        EXPECT_EQ(fixture.programFiles(), programBefore) << c.name;
        EXPECT_EQ(test::readTree(fixture.unpacked), unpackedBefore) << c.name;
    }
}

TEST(InterruptedSwap, IsUndoneOrKeptWholeAtTheNextStart)
{
    const int steps = test::swapSteps();
    // With 5 files moved in the full swap, 1 + 2r + a = 9 and r + a = 5 give three replaced files
    // and two added ones.
    ASSERT_EQ(steps, 9) << "the journal, then two moves per replaced file and one per added file";
    // Cuts the swap after each step in turn, from writing the journal to the last move.
    for (int stop = 1; stop <= steps; ++stop) {
        SCOPED_TRACE("stopped after step " + std::to_string(stop));
        ProgramFolders fixture;
        {
            // The cut applies only within this block, so the recovery below runs normally.
            SwapStop cut(stop);
            EXPECT_FALSE(fixture.swap().ok);
        }
        // The journal exists even after step 1, so step 1 writes it.
        ASSERT_TRUE(fileExists(updateJournalPath(fixture.app)));

        // The clean-up leaves an apply that has not ended alone.
        const Tree cutProgram = fixture.programFiles();
        const Tree cutUnpacked = test::readTree(fixture.unpacked);
        // The clean-up returns false and changes nothing while a journal stands.
        EXPECT_FALSE(removeUpdateLeftovers(fixture.app));
        EXPECT_EQ(fixture.programFiles(), cutProgram);
        EXPECT_EQ(test::readTree(fixture.unpacked), cutUnpacked);

        const InterruptedApply recovery = finishInterruptedApply(fixture.app);
        // Before the last step, recovery undoes every move and the unpacked folder gets its files
        // back; after the last step, the swap is whole and recovery completes it.
        if (stop < steps) {
            EXPECT_EQ(recovery.outcome, ApplyRecovery::Restored);
            EXPECT_EQ(recovery.message, "Прошлое обновление «Кеструна» прервалось. Прежняя версия восстановлена.");
            EXPECT_EQ(fixture.programFiles(), fixture.oldBuild);
            EXPECT_EQ(test::readTree(fixture.unpacked), fixture.newBuild);
        } else {
            EXPECT_EQ(recovery.outcome, ApplyRecovery::Completed);
            EXPECT_EQ(fixture.programFiles(), fixture.newProgram());
        }
        // The journal is gone either way, a second recovery finds nothing, and the clean-up now
        // succeeds.
        EXPECT_FALSE(fileExists(updateJournalPath(fixture.app)));
        EXPECT_EQ(finishInterruptedApply(fixture.app).outcome, ApplyRecovery::None);
        EXPECT_TRUE(removeUpdateLeftovers(fixture.app));
    }
}

TEST(InterruptedSwap, AJournalCutWhileWrittenMovedNothingAndAnUnreadableOneKeepsEverything)
{
    ProgramFolders torn;
    // A journal without its end line was cut while being written, so no move had begun: recovery
    // reports None and deletes it.
    ASSERT_TRUE(test::writeFileBytes(updateJournalPath(torn.app), "kestrun-update-journal 1\nunpacked .upd"));
    EXPECT_EQ(finishInterruptedApply(torn.app).outcome, ApplyRecovery::None);
    EXPECT_FALSE(fileExists(updateJournalPath(torn.app)));

    ProgramFolders unreadable;
    // A journal with an unknown header is Stuck: nothing moves, the clean-up refuses, and no new
    // swap starts over it.
    ASSERT_TRUE(test::writeFileBytes(updateJournalPath(unreadable.app), "something else\nend\n"));
    const InterruptedApply recovery = finishInterruptedApply(unreadable.app);
    EXPECT_EQ(recovery.outcome, ApplyRecovery::Stuck);
    EXPECT_TRUE(recovery.message.starts_with("Прошлое обновление «Кеструна» прервалось. Часть файлов вернуть не "
                                             "удалось. Скачайте архив с "))
        << recovery.message;
    EXPECT_FALSE(removeUpdateLeftovers(unreadable.app));
    EXPECT_EQ(test::readTree(unreadable.unpacked), unreadable.newBuild);
    EXPECT_FALSE(unreadable.swap().ok) << "no new swap over an apply that has not ended";
    EXPECT_EQ(test::readTree(unreadable.unpacked), unreadable.newBuild);

    // A journal of the earlier form named the files but not their content:
    // it proves nothing about what stands where.
    ProgramFolders earlier;
    const std::string earlierJournal
        = "kestrun-update-journal 1\nunpacked .update-87\nretired .retired-86\nold Qt6Core.dll\nend\n";
    // The older journal is left byte for byte as it was, and the unpacked build stays complete.
    ASSERT_TRUE(test::writeFileBytes(updateJournalPath(earlier.app), earlierJournal));
    EXPECT_EQ(finishInterruptedApply(earlier.app).outcome, ApplyRecovery::Stuck);
    EXPECT_FALSE(removeUpdateLeftovers(earlier.app));
    EXPECT_EQ(test::readFileBytes(updateJournalPath(earlier.app)), earlierJournal);
    EXPECT_EQ(test::readTree(earlier.unpacked), earlier.newBuild);

    // A build that brings a file of the journal's name would move it aside.
    ProgramFolders named;
    // The unpacked build carries a file named like the journal; the swap refuses and the program
    // folder keeps the old build.
    writeTree(named.unpacked, { { ".update-journal", "not ours" } });
    EXPECT_FALSE(named.swap().ok);
    EXPECT_EQ(named.programFiles(), named.oldBuild);
}

// The new file does not move in, after its old one has gone aside: the old
// one is put back, and when that fails too the user is told, and the
// only copy of the old file stays until a later start can put it back.
TEST(InterruptedSwap, ARollbackThatFailsSaysSoAndKeepsTheOnlyCopy)
{
    // Step 4: the old Tools/ios has just gone aside.
    const int oldIosAside = 4;
    // The start of the message when the new Tools/ios cannot move in after the old one has gone
    // aside.
    const std::string failure = "Не удалось заменить " + windowsName("Tools/ios") + ": новый файл не встал на место. ";
    {
        ProgramFolders fixture;
        bool taken = false;
        // At step 4 the callback deletes the new Tools/ios from the unpacked build, so it has
        // nothing to move in.
        SwapStop stop(oldIosAside, [&] {
            std::error_code error;
            taken = fs::remove(nativePath(joinPath(fixture.unpacked, "Tools/ios")), error);
        });
        const SwapResult result = fixture.swap();
#ifdef _WIN32
        // Held open for its rename, the new file cannot be taken meanwhile.
        EXPECT_FALSE(taken);
        // On Windows the deletion fails, so the swap goes on to finish.
        EXPECT_TRUE(result.ok) << result.message;
#else
        // Elsewhere the deletion succeeds; the old file is put back, the rollback succeeds and the
        // journal is removed.
        EXPECT_TRUE(taken);
        EXPECT_EQ(result.message, failure + "Прежняя версия «Кеструна» на месте.");
        EXPECT_EQ(fixture.programFiles(), fixture.oldBuild);
        EXPECT_FALSE(fileExists(updateJournalPath(fixture.app)));
#endif
    }
    ProgramFolders fixture;
    const std::string obstacle = joinPath(fixture.app, "Tools/ios");
    {
        // Something takes the file's place: neither file can move there.
        SwapStop stop(oldIosAside, [&] {
            // Replaces the vacated Tools/ios with a folder, so neither the new file nor the old
            // one can move there and the rollback fails.
            fs::remove(nativePath(obstacle));
            writeTree(obstacle, { { "x", "in the way" } });
        });
        const SwapResult result = fixture.swap();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.message.starts_with(failure + "Часть файлов вернуть не удалось. Скачайте архив с "))
            << result.message;
    }
    // The journal stays so a later start can finish the job; the clean-up refuses, which keeps the
    // retired copy.
    EXPECT_TRUE(fileExists(updateJournalPath(fixture.app)));
    EXPECT_FALSE(removeUpdateLeftovers(fixture.app));
    EXPECT_EQ(test::readFileBytes(joinPath(fixture.retired, "Tools/ios")), "old ios") << "the only copy stays";

    // With the obstacle gone, recovery can move the old file back.
    fs::remove_all(nativePath(obstacle));
    const InterruptedApply recovery = finishInterruptedApply(fixture.app);
    EXPECT_EQ(recovery.outcome, ApplyRecovery::Restored);
    EXPECT_EQ(fixture.programFiles(), fixture.oldBuild);
    EXPECT_TRUE(removeUpdateLeftovers(fixture.app));
}

TEST(InterruptedSwap, AProgramKilledMidSwapIsWholeAgainAtTheNextStart)
{
    const int steps = test::swapSteps();
    // In the middle, and where the executable has gone aside and the new
    // one is not yet in its place.
    for (const int stop : { steps / 2, steps - 1 }) {
        // The two stops are 9 / 2 = 4 and 9 - 1 = 8.
        SCOPED_TRACE("killed at step " + std::to_string(stop));
        ProgramFolders fixture;
        // The running swap marks this file on reaching the stop step, and the test waits for it
        // before killing.
        const std::string signal = fixture.root.file("stopped");
        SwappingProgram program(fixture, stop, signal);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.waitForStop(signal));
        program.kill();
        if (stop == steps - 1) {
#ifdef _WIN32
            // Windows cannot replace a running program: the old one has moved
            // aside, and the new one, already held open for its rename, follows.
            EXPECT_EQ(test::readFileBytes(joinPath(fixture.retired, kExecutable)), "old program");
#else
            EXPECT_EQ(test::readFileBytes(joinPath(fixture.app, kExecutable)), "old program")
                << "the old program keeps its place until the new one replaces it";
#endif
        }
        // At both stops the kill leaves the program folder different from the old build.
        EXPECT_NE(fixture.programFiles(), fixture.oldBuild);

        EXPECT_EQ(finishInterruptedApply(fixture.app).outcome, ApplyRecovery::Restored);
        EXPECT_EQ(fixture.programFiles(), fixture.oldBuild);
        EXPECT_EQ(test::readTree(fixture.unpacked), fixture.newBuild);
        EXPECT_TRUE(removeUpdateLeftovers(fixture.app));
    }
}

// An unpacked build may hold plain files and folders only: a link would
// carry what it names into the program folder, a hard link shares its
// bytes with a file elsewhere. Nothing is moved.
TEST_F(SwapTest, RefusesLinksAndSpecialFilesInTheUnpackedBuild)
{
    // A file outside both folders, which a planted link points at; it must be unchanged after the
    // swap is refused.
    TempDir outside;
    const std::string secret = outside.file("secret");
    ASSERT_TRUE(test::writeFileBytes(secret, "not the program's"));
    struct Case {
        const char* name;
        std::string relative;
        std::function<bool(const std::string& at)> plant;
    };
    // A hard link is planted on every platform; symbolic links to a file and to a folder, and a
    // FIFO, only off Windows.
    std::vector<Case> cases {
        { "a hard link", "Tools/hard",
            [&](const std::string& at) {
#ifdef _WIN32
                return CreateHardLinkW(wide(at).c_str(), wide(secret).c_str(), nullptr) != 0;
#else
                return ::link(secret.c_str(), at.c_str()) == 0;
#endif
            } },
    };
#ifndef _WIN32
    cases.push_back({ "a symbolic link", "Tools/ipatool-link",
        [&](const std::string& at) { return ::symlink(secret.c_str(), at.c_str()) == 0; } });
    cases.push_back({ "a link to a folder", "platforms/linked",
        [&](const std::string& at) { return ::symlink(outside.path().c_str(), at.c_str()) == 0; } });
    cases.push_back({ "a pipe", "Tools/fifo", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; } });
#endif
    for (const Case& c : cases) {
        ProgramFolders fixture;
        // Planting must succeed, otherwise the case would prove nothing.
        ASSERT_TRUE(c.plant(joinPath(fixture.unpacked, c.relative))) << c.name;
        const Tree before = fixture.programFiles();
        const SwapResult result = fixture.swap();
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.message,
            "В распакованной сборке есть ссылка или особый файл (" + windowsName(c.relative)
                + "), замена отменена. Прежняя версия на месте.")
            << c.name;
        EXPECT_EQ(fixture.programFiles(), before) << c.name;
        // The refusal comes before the journal is written.
        EXPECT_FALSE(fileExists(updateJournalPath(fixture.app))) << c.name;
    }
    EXPECT_EQ(test::readFileBytes(secret), "not the program's");
}

TEST(SwapInUnpackedFiles, RefusesMissingOrEmptyFolders)
{
    TempDir root;
    const std::string app = root.file("app");
    const std::string unpacked = root.file("unpacked");
    fs::create_directories(nativePath(app));
    // The unpacked folder does not exist.
    const SwapResult missing = swapInUnpackedFiles(app, unpacked, root.file("retired"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "Не найдена папка программы или распакованная сборка. Прежняя версия на месте.");
    // Passing the program folder as the unpacked one gets the same refusal.
    EXPECT_EQ(swapInUnpackedFiles(app, app, "").message, missing.message);

    // A tree of folders with no files in it counts as empty.
    fs::create_directories(nativePath(joinPath(unpacked, "empty/folders")));
    const SwapResult empty = swapInUnpackedFiles(app, unpacked, root.file("retired"));
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.message, "Распакованная сборка пуста или не читается. Прежняя версия на месте.");
}

#ifdef _WIN32
// A file another program holds open without sharing cannot be moved: the
// swap tries for about 1.5 s and then puts everything back.
TEST_F(SwapTest, AFileHeldOpenIsRetriedThenRolledBack)
{
    const std::wstring held = wide(joinPath(app, "Tools\\ios"));
    const Tree before = programFiles();
    // Share mode 0 denies every other open, so moving the file fails until the handle is closed.
    HANDLE handle = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const auto started = std::chrono::steady_clock::now();
    const SwapResult result = swap();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    CloseHandle(handle);
    EXPECT_EQ(
        result.message, "Не удалось заменить Tools\\ios: файл занят или защищён. Прежняя версия «Кеструна» на месте.");
    // At least 1400 ms of retries pass before the rollback.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
    EXPECT_EQ(programFiles(), before);
}
#endif

TEST(UnzipCommands, PassPathsThroughTheEnvironmentAndAddTheArgumentFormForAsciiOnly)
{
#ifdef _WIN32
    // Fixing SystemRoot makes the expected program paths predictable.
    test::ScopedEnv systemRoot("SystemRoot", "D:\\Win");
    const std::string shell = "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    const std::vector<std::string> shellArguments { "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
        "-Command",
        "$ErrorActionPreference='Stop'; Add-Type -AssemblyName System.IO.Compression.FileSystem; "
        "[IO.Compression.ZipFile]::ExtractToDirectory($env:KESTRUN_UNZIP_ARCHIVE, $env:KESTRUN_UNZIP_TARGET)" };
    const std::string tar = "D:\\Win\\System32\\tar.exe";
#else
    const std::string shell = "/bin/sh";
    const std::vector<std::string> shellArguments { "-c",
        "exec /usr/bin/unzip -qq -n \"$KESTRUN_UNZIP_ARCHIVE\" -d \"$KESTRUN_UNZIP_TARGET\"" };
    const std::string tar = "/usr/bin/bsdtar";
#endif
    const std::string archive = "C:\\Users\\a\\Kestrun-87-Windows.zip";
    const std::string target = "C:\\Kestrun\\.update-87";
    // With ASCII-only paths there are two commands: the shell command that takes its paths from
    // environment variables, and then tar with the paths as arguments.
    const std::vector<UnzipCommand> ascii = unzipCommands(archive, target);
    ASSERT_EQ(ascii.size(), 2u);
    EXPECT_EQ(ascii[0].program, shell);
    EXPECT_EQ(ascii[0].arguments, shellArguments);
    EXPECT_EQ(ascii[0].environment,
        (EnvironmentPairs { { "KESTRUN_UNZIP_ARCHIVE", archive }, { "KESTRUN_UNZIP_TARGET", target } }));
    EXPECT_EQ(ascii[1].program, tar);
    EXPECT_EQ(ascii[1].arguments, (std::vector<std::string> { "-x", "-f", archive, "-C", target }));
    EXPECT_TRUE(ascii[1].environment.empty());

    // A Cyrillic archive path or target path leaves only the command that reads its paths from the
    // environment.
    for (const auto& [cyrillicArchive, cyrillicTarget] : { std::pair { std::string("C:\\Users\\Иван\\a.zip"), target },
             std::pair { archive, std::string("C:\\Кеструн") } }) {
        const std::vector<UnzipCommand> commands = unzipCommands(cyrillicArchive, cyrillicTarget);
        ASSERT_EQ(commands.size(), 1u) << "only the way that takes its paths from the environment";
        EXPECT_EQ(commands[0].program, shell);
        EXPECT_EQ(commands[0].environment[0].second, cyrillicArchive);
        EXPECT_EQ(commands[0].environment[1].second, cyrillicTarget);
    }
}

#ifdef _WIN32
TEST(UnzipCommands, StartFromTheDefaultSystemFolderWhenSystemRootIsUnset)
{
    // An unset and an empty SystemRoot both fall back to C:\Windows.
    for (const std::optional<std::string>& value : { std::optional<std::string>(), std::optional<std::string>("") }) {
        test::ScopedEnv systemRoot("SystemRoot", value);
        const std::vector<UnzipCommand> commands = unzipCommands("a.zip", "b");
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0].program, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
        EXPECT_EQ(commands[1].program, "C:\\Windows\\System32\\tar.exe");
    }
}
#endif

} // namespace
} // namespace kestrun
