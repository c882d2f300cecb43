/*
 * Tests how the settings file is located, loaded and saved. Every test runs inside
 * IsolatedFolders, so the roaming folder points into a throwaway tree, and m_path is read from
 * defaultSettingsPath after that is in place. Loading accepts only one exact line that turns
 * downloaded copies off. Anything else gets a status and an error text, and the file is never
 * rewritten. Saving false writes that line and saving true removes the file. Saves refuse links
 * and non-files, and on Unix they leave the file owner-only and keep the old file byte for byte
 * when the write fails.
 */
#include "platform/files.h"
#include "platform/settings_store.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace kestrun::ui {
namespace {

using test::readFileBytes;
using test::writeFileBytes;

// The only content the loader accepts: the key set to 0, followed by one line end. A choice of
// true is stored by having no file at all.
const std::string kCopiesOff = "keep_downloaded_copies=0\n";
// Expected error texts, compared byte for byte with SettingsLoadResult::error.
const std::string kStructure = "Файл настроек имеет неверную структуру.";
const std::string kBadUtf8 = "Файл настроек содержит неверный UTF-8.";

class SettingsStoreTest : public ::testing::Test {
protected:
    // Declared before m_path, and members are built in declaration order. This lets
    // defaultSettingsPath already see the isolated folders, which matters because that path
    // follows the environment, as the XDG test below shows.
    test::IsolatedFolders m_folders;
    std::string m_path = defaultSettingsPath();
};

TEST_F(SettingsStoreTest, TheFileLivesInTheProgramsRoamingFolder)
{
    EXPECT_EQ(settingsDirectory(), joinPath(m_folders.roaming(), "Кеструн"));
    // cleanPath is applied on both sides so separator style or doubled slashes cannot make equal
    // paths compare different.
    EXPECT_EQ(QDir::cleanPath(QString::fromStdString(m_path)),
        QDir::cleanPath(QString::fromStdString(joinPath(settingsDirectory(), "settings"))));
}

#ifndef _WIN32
TEST_F(SettingsStoreTest, ThePathIsQtsEvenWhereTheEnvironmentReadsOtherwise)
{
    // Qt 6.4 keeps a relative XDG_CONFIG_HOME, which the XDG rules, and so
    // settingsDirectory, ignore; start-up refuses such a pair.
    test::ScopedEnv relative("XDG_CONFIG_HOME", "relative-config");
    EXPECT_EQ(defaultSettingsPath(), "relative-config/Кеструн/settings");
    EXPECT_EQ(settingsDirectory(), joinPath(m_folders.roaming(), "Кеструн"));
}
#endif

TEST_F(SettingsStoreTest, NoFileMeansTheDefaultsAndCreatesTheFolder)
{
    const SettingsLoadResult loaded = loadSettingsStore();
    EXPECT_EQ(loaded.status, kSettingsMissing);
    EXPECT_TRUE(loaded.settings.keepDownloadedCopies);
    EXPECT_EQ(loaded.error, "");
    // Loading creates the folder even when it finds no file, but never the file itself.
    EXPECT_TRUE(std::filesystem::is_directory(nativePath(settingsDirectory())));
    EXPECT_FALSE(fileExists(m_path));
}

// One row of the load table: raw file bytes, the expected status, and the expected error text,
// which is empty on success.
struct FileCase {
    const char* name;
    std::string bytes;
    std::uint32_t status;
    std::string error;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const FileCase& row, std::ostream* out)
{
    *out << row.name;
}

// Parameterised over FileCase rows while keeping the fixture's isolated folders and m_path.
class SettingsFile : public SettingsStoreTest, public ::testing::WithParamInterface<FileCase> { };

TEST_P(SettingsFile, LoadsOnlyTheExactText)
{
    const FileCase& row = GetParam();
    ASSERT_TRUE(createPrivateDirectory(settingsDirectory()));
    ASSERT_TRUE(writeFileBytes(m_path, row.bytes));
    const SettingsLoadResult loaded = loadSettingsStore();
    EXPECT_EQ(loaded.status, row.status);
    EXPECT_EQ(loaded.error, row.error);
    // Every row, whether it loaded or failed, must end with keepDownloadedCopies false. A failed
    // file therefore does not fall back to the default of true.
    EXPECT_FALSE(loaded.settings.keepDownloadedCopies) << "the file says so, or may have said so";
    // Loading never rewrites the file.
    EXPECT_EQ(readFileBytes(m_path), row.bytes);
}

// Rows cover the accepted line ends (LF and CRLF) and the structural faults (no line end, value 1,
// extra line, repeated line, other key, leading blank, mixed or lone CR). They also cover byte
// faults reported with the UTF-8 error (BOM, NUL, 0xFF, overlong, encoded surrogate) and the size
// limit: 16384 bytes are still parsed and fail on structure, while 16385 fail on size. The lambda
// names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Files, SettingsFile,
    ::testing::Values(FileCase { "lf", kCopiesOff, kSettingsLoaded, "" },
        FileCase { "crlf", "keep_downloaded_copies=0\r\n", kSettingsLoaded, "" },
        FileCase { "no_line_end", "keep_downloaded_copies=0", kSettingsFailed, kStructure },
        FileCase { "value_one", "keep_downloaded_copies=1\n", kSettingsFailed, kStructure },
        FileCase { "extra_empty_line", kCopiesOff + "\n", kSettingsFailed, kStructure },
        FileCase { "line_twice", kCopiesOff + kCopiesOff, kSettingsFailed, kStructure },
        FileCase { "other_key", "keep_copies=0\n", kSettingsFailed, kStructure },
        FileCase { "leading_blank", " " + kCopiesOff, kSettingsFailed, kStructure },
        FileCase { "mixed_endings", "keep_downloaded_copies=0\r\nx=1\n", kSettingsFailed, kStructure },
        FileCase { "lone_cr", "keep_downloaded_copies=0\r", kSettingsFailed, kStructure },
        FileCase { "cr_inside", "keep_downloaded_copies=0\rx\n", kSettingsFailed, kStructure },
        FileCase { "byte_order_mark", "\xEF\xBB\xBF" + kCopiesOff, kSettingsFailed, kBadUtf8 },
        FileCase { "empty", "", kSettingsFailed, "Файл настроек пуст." },
        FileCase { "largest_allowed", std::string(16384, 'a'), kSettingsFailed, kStructure },
        FileCase { "too_large", std::string(16385, 'a'), kSettingsFailed, "Файл настроек слишком велик." },
        FileCase { "nul", std::string("keep_downloaded_copies=0\0\n", 26), kSettingsFailed, kBadUtf8 },
        FileCase { "byte_ff", "keep_downloaded_copies=0\xFF\n", kSettingsFailed, kBadUtf8 },
        FileCase { "overlong", "\xC0\xAF\n", kSettingsFailed, kBadUtf8 },
        FileCase { "surrogate", "\xED\xA0\x80\n", kSettingsFailed, kBadUtf8 }),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SettingsStoreTest, SavedChoicesLoadBackInBothDirections)
{
    // Seeded with a stale text to show that a successful save clears the error to empty.
    std::string error = "stale";
    ASSERT_TRUE(saveSettingsStore(Settings { false }, &error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(readFileBytes(m_path), kCopiesOff);
    SettingsLoadResult loaded = loadSettingsStore();
    EXPECT_EQ(loaded.status, kSettingsLoaded);
    EXPECT_FALSE(loaded.settings.keepDownloadedCopies);

    // Saving true deletes the file, so the next load reports it missing and falls back to the
    // default of true.
    ASSERT_TRUE(saveSettingsStore(Settings { true }, &error)) << error;
    EXPECT_FALSE(fileExists(m_path));
    loaded = loadSettingsStore();
    EXPECT_EQ(loaded.status, kSettingsMissing);
    EXPECT_TRUE(loaded.settings.keepDownloadedCopies);

    // Saving the defaults where no file is is no failure either.
    EXPECT_TRUE(saveSettingsStore(Settings { true }, &error)) << error;
    // A null error pointer is accepted, and the save still happens, as the next load shows.
    EXPECT_TRUE(saveSettingsStore(Settings { false }, nullptr));
    EXPECT_FALSE(loadSettingsStore().settings.keepDownloadedCopies);
}

TEST_F(SettingsStoreTest, ADamagedFileIsReplacedBySavingEitherChoice)
{
    ASSERT_TRUE(createPrivateDirectory(settingsDirectory()));
    ASSERT_TRUE(writeFileBytes(m_path, "hand edited\n"));
    std::string error;
    EXPECT_TRUE(saveSettingsStore(Settings { false }, &error)) << error;
    EXPECT_EQ(readFileBytes(m_path), kCopiesOff);
    ASSERT_TRUE(writeFileBytes(m_path, "hand edited\n"));
    // Saving true over an unparseable file removes it, so the next load reports missing rather
    // than failed.
    EXPECT_TRUE(saveSettingsStore(Settings { true }, &error)) << error;
    EXPECT_EQ(loadSettingsStore().status, kSettingsMissing);
}

TEST_F(SettingsStoreTest, AFolderInPlaceOfTheFileIsRefused)
{
    ASSERT_TRUE(createPrivateDirectory(m_path));
    const SettingsLoadResult loaded = loadSettingsStore();
    EXPECT_EQ(loaded.status, kSettingsFailed);
    EXPECT_EQ(loaded.error, "Вместо файла настроек найден не файл.");
    EXPECT_FALSE(loaded.settings.keepDownloadedCopies) << "an unreadable file keeps nothing";
    // Both choices are refused by the same non-file check: writing false and deleting for true
    // alike. The folder stays in place, as checked below.
    for (const bool keep : { true, false }) {
        std::string error;
        EXPECT_FALSE(saveSettingsStore(Settings { keep }, &error));
        EXPECT_EQ(error, "Путь настроек занят ссылкой или не является файлом.");
    }
    EXPECT_TRUE(std::filesystem::is_directory(nativePath(m_path)));
}

TEST_F(SettingsStoreTest, PathsThatAreNoUsableTextAreRefused)
{
    std::string error;
    // An empty path and a path holding the invalid UTF-8 byte 0xFF both get the same error text.
    EXPECT_FALSE(saveSettingsStoreAtPath("", Settings { false }, &error));
    EXPECT_EQ(error, "Постоянный путь настроек не определён.");
    error.clear();
    EXPECT_FALSE(saveSettingsStoreAtPath(m_folders.root() + "/bad\xFF/settings", Settings { false }, &error));
    EXPECT_EQ(error, "Постоянный путь настроек не определён.");
}

TEST_F(SettingsStoreTest, AFolderThatCannotBeMadeIsReported)
{
    // A plain file named blocker stands where a parent folder is needed, so the settings folder
    // below it cannot be created.
    const std::string blocker = joinPath(m_folders.root(), "blocker");
    ASSERT_TRUE(writeFileBytes(blocker, "a file, not a folder"));
    std::string error;
    EXPECT_FALSE(
        saveSettingsStoreAtPath(joinPath(joinPath(blocker, "Кеструн"), "settings"), Settings { false }, &error));
    EXPECT_EQ(error, "Не удалось создать личную папку настроек.");
}

#ifndef _WIN32

TEST_F(SettingsStoreTest, ALinkIsRefusedEvenToAValidFile)
{
    ASSERT_TRUE(createPrivateDirectory(settingsDirectory()));
    const std::string real = joinPath(m_folders.root(), "real-settings");
    ASSERT_TRUE(writeFileBytes(real, kCopiesOff));
    // m_path becomes a symbolic link to a file holding exactly the accepted line, so only the link
    // itself can cause the refusal.
    std::filesystem::create_symlink(real, m_path);

    const SettingsLoadResult loaded = loadSettingsStore();
    EXPECT_EQ(loaded.status, kSettingsFailed);
    EXPECT_EQ(loaded.error, "Вместо файла настроек найдена ссылка.");
    EXPECT_FALSE(loaded.settings.keepDownloadedCopies);
    for (const bool keep : { true, false }) {
        std::string error;
        EXPECT_FALSE(saveSettingsStore(Settings { keep }, &error));
        EXPECT_EQ(error, "Путь настроек занят ссылкой или не является файлом.");
    }
    // After the refused saves, both the link and its target are unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(m_path));
    EXPECT_EQ(readFileBytes(real), kCopiesOff);
}

TEST_F(SettingsStoreTest, TheSavedFileIsTheOwnersAlone)
{
    ASSERT_TRUE(createPrivateDirectory(settingsDirectory()));
    ASSERT_TRUE(writeFileBytes(m_path, kCopiesOff));
    // The existing file is widened to 0644 first, so the check below shows that saving resets the
    // mode, not merely that new files start private.
    ASSERT_EQ(::chmod(m_path.c_str(), 0644), 0);
    ASSERT_TRUE(saveSettingsStore(Settings { false }, nullptr));
    struct stat info { };
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    // Only permission bits are compared; 0600 means read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Lowers the largest file this process may write, so that a write fails for
// real (also for root, whom permissions do not stop).
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first: going past RLIMIT_FSIZE would otherwise terminate the process,
    // whereas with the signal ignored the write call just fails and the save can report it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit lowered = m_previous;
        // Only the soft limit is lowered; the hard limit is untouched, so the destructor can raise
        // the soft limit back.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // The limit is restored before the old signal action, so no write in between can hit the
    // lowered limit while the default action is back.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousSignal);
    }

private:
    // Values saved in the constructor for the destructor to put back. m_previousSignal holds what
    // std::signal returned for SIGXFSZ.
    rlimit m_previous {};
    void (*m_previousSignal)(int) = nullptr;
};

TEST_F(SettingsStoreTest, AFailedWriteLeavesThePreviousFileByteForByte)
{
    ASSERT_TRUE(createPrivateDirectory(settingsDirectory()));
    const std::string previous = "hand edited, kept as it is\n";
    ASSERT_TRUE(writeFileBytes(m_path, previous));
    std::string error;
    {
        // A 10-byte cap is below the 25 bytes of the line that saving false writes, so the write
        // cannot complete. The limit is lifted again at the end of the block, before the files are
        // read.
        const FileSizeLimit limit(10);
        EXPECT_FALSE(saveSettingsStore(Settings { false }, &error));
    }
    // rfind(prefix, 0) == 0 checks that the error begins with this prefix; the text after it is
    // not checked.
    EXPECT_EQ(error.rfind("Не удалось полностью записать настройки: ", 0), 0u) << error;
    EXPECT_EQ(readFileBytes(m_path), previous);
    // No half-written temporary file stays behind either.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(settingsDirectory()))
        ++entries;
    // Exactly one entry may remain in the folder: the settings file itself.
    EXPECT_EQ(entries, 1u);
}

#endif

} // namespace
} // namespace kestrun::ui
