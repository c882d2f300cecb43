#include "platform/files.h"
#include "platform/settings.h"
#include "platform/system_paths.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "update/updater.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

#ifdef _WIN32
#include "platform/win_text.h"

#include <windows.h>
#endif

namespace kestrun {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Tree = std::map<std::string, std::string>;

const std::string kExecutable(kProgramExecutableName);

// Files below root by their relative path with "/" between components.
Tree readTree(const std::string& root)
{
    Tree tree;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(nativePath(root), error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->is_regular_file())
            continue;
        std::string relative = pathText(entry->path().lexically_relative(nativePath(root)));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        tree[relative] = test::readFileBytes(pathText(entry->path()));
    }
    return tree;
}

void writeTree(const std::string& root, const Tree& tree)
{
    for (const auto& [relative, bytes] : tree) {
        const fs::path file = nativePath(root) / nativePath(relative);
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(test::writeFileBytes(pathText(file), bytes)) << relative;
    }
}

std::string windowsName(std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', '\\');
    return relative;
}

TEST(UpdateFolders, AreNamedAfterTheirBuild)
{
    test::IsolatedFolders folders;
    EXPECT_EQ(updateDirectory(), joinPath(settingsDirectory(), "Обновление"));
    EXPECT_EQ(updateStagingDirectory("app", 86), joinPath("app", ".update-86"));
    EXPECT_EQ(updateRetiredDirectory("app", 85), joinPath("app", ".retired-85"));
    EXPECT_EQ(updateRetiredDirectory("app", -3), joinPath("app", ".retired--3"));
}

TEST(RemoveUpdateLeftovers, RemovesStagingAndRetiredFoldersOnly)
{
    TempDir app;
    writeTree(app.path(),
        { { ".update-86/Kestrun/lib.dll", "x" }, { ".retired-85/Tools/ios", "y" }, { ".retired-", "" },
            { ".update-notes", "a file of that name stays" }, { "Tools/ios", "tool" }, { "update-86/keep", "z" } });
    fs::create_directories(nativePath(app.file(".update-7")));

    EXPECT_TRUE(removeUpdateLeftovers(app.path()));
    EXPECT_EQ(readTree(app.path()),
        (Tree { { ".retired-", "" }, { ".update-notes", "a file of that name stays" }, { "Tools/ios", "tool" },
            { "update-86/keep", "z" } }));
    EXPECT_FALSE(fs::exists(nativePath(app.file(".update-7"))));

    EXPECT_TRUE(removeUpdateLeftovers(app.file("нет такой папки")));
    EXPECT_TRUE(removeUpdateLeftovers(""));
}

TEST(FindUnpackedApplication, LooksAtTheTopAndOneFolderDown)
{
    TempDir staging;
    EXPECT_EQ(findUnpackedApplication(staging.path(), kExecutable), "");
    EXPECT_EQ(findUnpackedApplication("", kExecutable), "");
    EXPECT_EQ(findUnpackedApplication(staging.path(), ""), "");

    writeTree(staging.path(), { { "Кеструн 0.3/Tools/" + kExecutable, "two levels down" } });
    EXPECT_EQ(findUnpackedApplication(staging.path(), kExecutable), "") << "deeper levels are not searched";

    writeTree(staging.path(), { { "Кеструн 0.3/" + kExecutable, "program" } });
    EXPECT_EQ(findUnpackedApplication(staging.path(), kExecutable), staging.file("Кеструн 0.3"));

    writeTree(staging.path(), { { kExecutable, "program" } });
    EXPECT_EQ(findUnpackedApplication(staging.path(), kExecutable), staging.path());
}

// A program folder with the old build and, in its staging folder, the new.
struct ProgramFolders {
    ProgramFolders()
        : app(root.file("Кеструн"))
        , unpacked(joinPath(app, ".update-87"))
        , retired(joinPath(app, ".retired-86"))
    {
        writeTree(app, oldBuild);
        writeTree(unpacked, newBuild);
    }

    SwapResult swap() const { return swapInUnpackedFiles(app, unpacked, retired); }

    // The program folder without the update's own folders.
    Tree programFiles() const
    {
        Tree tree = readTree(app);
        std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(".update-"); });
        return tree;
    }

    TempDir root;
    std::string app;
    std::string unpacked;
    std::string retired;
    const Tree oldBuild { { kExecutable, "old program" }, { "Qt6Core.dll", "old core" }, { "Tools/ios", "old ios" },
        { "Tools/мой.txt", "the user's own file" } };
    const Tree newBuild { { kExecutable, "new program" }, { "Qt6Core.dll", "new core" }, { "Tools/ios", "new ios" },
        { "Tools/ipatool", "new ipatool" }, { "platforms/qwindows.dll", "new plugin" } };
};

class SwapTest : public ::testing::Test, protected ProgramFolders { };

TEST_F(SwapTest, PutsEveryNewFileInPlaceAndKeepsTheOldOnesAside)
{
    const SwapResult result = swap();
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.moved, 5);
    EXPECT_EQ(result.message, "Файлы новой сборки на месте.");

    Tree expected = newBuild;
    expected["Tools/мой.txt"] = "the user's own file";
    for (const auto& [relative, bytes] : oldBuild) {
        if (newBuild.count(relative))
            expected[".retired-86/" + relative] = bytes;
    }
    EXPECT_EQ(programFiles(), expected);
    EXPECT_TRUE(readTree(unpacked).empty()) << "only the emptied folders stay behind";
    EXPECT_TRUE(fs::is_directory(nativePath(joinPath(unpacked, "platforms"))));
}

// The program folder and the unpacked build both end as they began, byte
// for byte, wherever the swap stops; the message names the first file that
// could not be replaced, which also shows the order of the files.
TEST_F(SwapTest, AFileThatCannotBeReplacedPutsEverythingBack)
{
    using Block = void (*)(const ProgramFolders&);
    const Block programFolder = [](const ProgramFolders& t) {
        fs::remove(nativePath(joinPath(t.app, kExecutable)));
        writeTree(joinPath(t.app, kExecutable), { { "inside", "a folder" } });
    };
    const Block pluginFolder = [](const ProgramFolders& t) {
        writeTree(t.app, { { "platforms", "a file where the folder belongs" } });
    };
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
        ProgramFolders fixture;
        for (const Block block : c.blocks)
            block(fixture);
        const Tree programBefore = fixture.programFiles();
        const Tree unpackedBefore = readTree(fixture.unpacked);

        const SwapResult result = fixture.swap();
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_EQ(result.moved, 0) << c.name;
        EXPECT_EQ(result.message,
            "Не удалось заменить " + windowsName(c.failedFile) + ": " + c.reason
                + ". Прежняя версия «Кеструна» на месте.")
            << c.name;
        EXPECT_EQ(fixture.programFiles(), programBefore) << c.name;
        EXPECT_EQ(readTree(fixture.unpacked), unpackedBefore) << c.name;
    }
}

TEST(SwapInUnpackedFiles, RefusesMissingOrEmptyFolders)
{
    TempDir root;
    const std::string app = root.file("app");
    const std::string unpacked = root.file("unpacked");
    fs::create_directories(nativePath(app));
    const SwapResult missing = swapInUnpackedFiles(app, unpacked, root.file("retired"));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "Не найдена папка программы или распакованная сборка. Прежняя версия на месте.");
    EXPECT_EQ(swapInUnpackedFiles(app, app, "").message, missing.message);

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
    HANDLE handle = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const auto started = std::chrono::steady_clock::now();
    const SwapResult result = swap();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    CloseHandle(handle);
    EXPECT_EQ(
        result.message, "Не удалось заменить Tools\\ios: файл занят или защищён. Прежняя версия «Кеструна» на месте.");
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
    EXPECT_EQ(programFiles(), before);
}
#endif

TEST(UnzipCommands, PassPathsThroughTheEnvironmentAndAddTheArgumentFormForAsciiOnly)
{
#ifdef _WIN32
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
    const std::vector<UnzipCommand> ascii = unzipCommands(archive, target);
    ASSERT_EQ(ascii.size(), 2u);
    EXPECT_EQ(ascii[0].program, shell);
    EXPECT_EQ(ascii[0].arguments, shellArguments);
    EXPECT_EQ(ascii[0].environment,
        (EnvironmentPairs { { "KESTRUN_UNZIP_ARCHIVE", archive }, { "KESTRUN_UNZIP_TARGET", target } }));
    EXPECT_EQ(ascii[1].program, tar);
    EXPECT_EQ(ascii[1].arguments, (std::vector<std::string> { "-x", "-f", archive, "-C", target }));
    EXPECT_TRUE(ascii[1].environment.empty());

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
