/*
 * Tests prepareAsciiCopy, which gives the install step a path with no Cyrillic in it. An ASCII
 * path is passed through untouched. A Cyrillic one is copied to app-install.ipa in the fixed
 * Kestrun/ipa folder under the local folder, compared with the expected SHA-256 digest and held
 * open for reading. The fixture isolates that local folder and writes the same content under a
 * Cyrillic and an ASCII name. Leaving the AsciiCopy's scope removes a copy it created, even one
 * whose digest did not match.
 */
#include "device/ascii_copy.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace kestrun {
namespace {

using test::readFileBytes;
using test::writeFileBytes;

const std::string kNoFolder = "Не удалось подготовить путь без кириллицы для установки.";
const std::string kCopyFailed = "Не удалось скопировать проверенный IPA для установки.";
const std::string kDigestMismatch = "Копия IPA не совпала с проверенной. Установка остановлена.";

// Upper-cases ASCII letters only, turning the hex digest's a-f into A-F.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return text;
}

class AsciiCopyTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The Cyrillic folder must exist before the IPA is written into it.
        ASSERT_TRUE(createPrivateDirectory(m_folders.file("Загрузки")));
        ASSERT_TRUE(writeFileBytes(m_cyrillicIpa, m_content));
        ASSERT_TRUE(writeFileBytes(m_asciiIpa, m_content));
    }

    std::string copyTarget() const
    {
        return joinPath(joinPath(joinPath(m_local.local(), "Kestrun"), "ipa"), "app-install.ipa");
    }

    test::IsolatedFolders m_local;
    test::TempDir m_folders;
    // The content starts with the ZIP signature and runs past 200 KB, so the copy moves more than
    // a small buffer.
    const std::string m_content = std::string("PK\x03\x04", 4) + std::string(200000, 'z') + "end";
    // Members initialise in declaration order, so the digest is taken after m_content is set and
    // the paths are built after m_folders exists.
    const std::string m_digest = sha256Hex(m_content);
    const std::string m_cyrillicIpa = joinPath(m_folders.file("Загрузки"), "Приложение 1.0.ipa");
    const std::string m_asciiIpa = m_folders.file("app.ipa");
};

TEST_F(AsciiCopyTest, HandsAnAsciiPathOverAsItStandsWithoutCopyOrCheck)
{
    AsciiCopy copy;
    // An ASCII path ignores the digest argument entirely, creates no folder and holds no handle.
    prepareAsciiCopy(copy, m_asciiIpa, "not a digest at all");
    EXPECT_EQ(copy.path, m_asciiIpa);
    EXPECT_EQ(copy.error, "");
    EXPECT_FALSE(copy.created);
    EXPECT_FALSE(copy.readHandle.isHeld());
    EXPECT_FALSE(fileExists(joinPath(m_local.local(), "Kestrun")));
}

TEST_F(AsciiCopyTest, CopiesACyrillicPathToTheFixedFolderAndDeletesTheCopyAfterwards)
{
    EXPECT_EQ(asciiCopyDirectory(), joinPath(joinPath(m_local.local(), "Kestrun"), "ipa"));
    {
        AsciiCopy copy;
        // Upper-case hexadecimal matches the lower-case digest of the copy.
        prepareAsciiCopy(copy, m_cyrillicIpa, upper(m_digest));
        EXPECT_EQ(copy.error, "");
        EXPECT_EQ(copy.path, copyTarget());
        EXPECT_TRUE(copy.created);
        EXPECT_TRUE(copy.readHandle.isHeld());
        EXPECT_EQ(readFileBytes(copy.path), m_content);
#ifdef _WIN32
        // Held open sharing reads only: nobody may swap it until the install ends.
        EXPECT_FALSE(removeFile(copy.path));
#endif
    }
    EXPECT_FALSE(fileExists(copyTarget()));
    EXPECT_TRUE(fileExists(m_cyrillicIpa));
}

TEST_F(AsciiCopyTest, ReplacesACopyLeftBehindByAnInterruptedRun)
{
    ASSERT_TRUE(createPrivateDirectory(asciiCopyDirectory()));
    // A leftover file at the fixed name is overwritten rather than reported.
    ASSERT_TRUE(writeFileBytes(copyTarget(), "stale copy of another app"));
    AsciiCopy copy;
    prepareAsciiCopy(copy, m_cyrillicIpa, m_digest);
    EXPECT_EQ(copy.error, "");
    EXPECT_EQ(readFileBytes(copy.path), m_content);
}

TEST_F(AsciiCopyTest, RefusesACopyWhoseDigestDiffersAndStillDeletesIt)
{
    {
        AsciiCopy copy;
        prepareAsciiCopy(copy, m_cyrillicIpa, sha256Hex("the IPA that was checked"));
        EXPECT_EQ(copy.error, kDigestMismatch);
        EXPECT_TRUE(copy.created);
        // The mismatched copy still exists while the AsciiCopy lives, and is removed along with
        // it.
        EXPECT_TRUE(fileExists(copyTarget()));
    }
    EXPECT_FALSE(fileExists(copyTarget()));
}

TEST_F(AsciiCopyTest, SkipsTheDigestWhenNoneIsExpected)
{
    AsciiCopy copy;
    // An empty expected digest means no comparison at all.
    prepareAsciiCopy(copy, m_cyrillicIpa, "");
    EXPECT_EQ(copy.error, "");
    EXPECT_TRUE(copy.created);
}

TEST_F(AsciiCopyTest, ReportsAMissingIpaAndLeavesNothingBehind)
{
    {
        AsciiCopy copy;
        // A missing source leaves path empty and created false, so there is nothing to remove.
        prepareAsciiCopy(copy, joinPath(m_folders.file("Загрузки"), "нет такого.ipa"), m_digest);
        EXPECT_EQ(copy.error, kCopyFailed);
        EXPECT_FALSE(copy.created);
        EXPECT_EQ(copy.path, "");
        EXPECT_FALSE(copy.readHandle.isHeld());
    }
    EXPECT_FALSE(fileExists(copyTarget()));
}

TEST_F(AsciiCopyTest, ReportsACopyFolderThatCannotBeMade)
{
    // A file where the program's folder should be.
    ASSERT_TRUE(writeFileBytes(joinPath(m_local.local(), "Kestrun"), "not a folder"));
    AsciiCopy copy;
    prepareAsciiCopy(copy, m_cyrillicIpa, m_digest);
    EXPECT_EQ(copy.error, kNoFolder);
    EXPECT_FALSE(copy.created);
}

} // namespace
} // namespace kestrun
