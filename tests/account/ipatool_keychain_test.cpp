/*
 * Tests how ipatoolKeychainPassphraseAtPath keeps the keychain pass phrase. The file holds
 * "dpapi:" plus the Base64 of the value sealed by protectSecret, and when no usable file exists
 * the call makes a 64-character hex value, stores it that way and returns it. Damaged content is
 * renamed to file.unreadable- plus a stamp and replaced, with a one-time notice through the notice
 * pointer. A file that cannot be opened at the moment is kept as it is and reported through the
 * error pointer. IsolatedFolders keeps the protection key away from the real profile, and stored
 * reproduces the on-disk line so tests can plant chosen values.
 */
#include "account/ipatool_keychain.h"

#include "platform/files.h"
#include "platform/protected_secret.h"
#include "tests/support/exhausted_descriptors.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrun::ui {
namespace {

using test::readFileBytes;
using test::writeFileBytes;

// The file name expected under the application data folder.
const QString kFileName = QStringLiteral("ipatool-keychain");
// The notice expected whenever a damaged key is replaced; it is compared exactly.
const std::string kRenewSignIn
    = "Ключ хранилища входа Apple Account был повреждён и убран в сторону, поэтому войдите в Apple Account заново.";

class IpatoolKeychain : public ::testing::Test {
protected:
    // The keychain path inside this test's temporary folder, never the real one.
    std::string path() const { return m_folder.file("ipatool-keychain"); }
    QString qPath() const { return QString::fromStdString(path()); }

    // error and notice default to null, and several tests show that null pointers are accepted.
    std::string passphrase(std::string* error = nullptr, std::string* notice = nullptr)
    {
        return ipatoolKeychainPassphraseAtPath(qPath(), error, notice);
    }

    // What this program would have written for the value.
    static std::string stored(const std::string& value)
    {
        // protectSecret seals with the same isolated protection key the code under test opens
        // with. EXPECT rather than ASSERT is used because the helper must return a value.
        std::string sealed;
        EXPECT_TRUE(protectSecret(value, &sealed, nullptr));
        return "dpapi:" + sealed + "\n";
    }

    // Declared before m_folder, so the isolated folders exist before the temporary folder and any
    // call that needs the protection key.
    test::IsolatedFolders m_folders;
    test::TempDir m_folder;
};

TEST_F(IpatoolKeychain, MakesAPassphraseOnceAndReadsItBack)
{
    // The sentinel proves that a success never writes to error.
    std::string error = "untouched";
    const std::string first = passphrase(&error);
    // The new value is 64 lowercase hexadecimal characters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromStdString(first)).hasMatch())
        << first;
    EXPECT_EQ(error, "untouched") << "a success leaves the error alone";

    const std::string file = readFileBytes(path());
    EXPECT_EQ(file.substr(0, 6), "dpapi:");
    EXPECT_EQ(file.back(), '\n');
    // The plain value must not appear anywhere in the file.
    EXPECT_EQ(file.find(first), std::string::npos) << "the value is kept protected";
    // Cuts the 6-character prefix and the trailing newline (size minus 7) and requires a strict
    // Base64 decode to succeed.
    EXPECT_TRUE(QByteArray::fromBase64Encoding(QByteArray::fromStdString(file.substr(6, file.size() - 7)),
                                               QByteArray::AbortOnBase64DecodingErrors))
        << "standard Base64";

    EXPECT_EQ(passphrase(), first);
    EXPECT_EQ(readFileBytes(path()), file) << "nothing is rewritten";
    EXPECT_NE(ipatoolKeychainPassphraseAtPath(QString::fromStdString(m_folder.file("other")), nullptr), first)
        << "every new pass phrase is random";
}

TEST_F(IpatoolKeychain, AcceptsAStoredValueWithBlanksAround)
{
    // Forty x characters show that only the length counts: at least 32, hexadecimal or not.
    const std::string value(40, 'x');
    const std::string line = stored(value);
    // Drops stored's own newline so that leading CR, LF and spaces and a trailing CRLF pair can be
    // wrapped around the line; all of them are trimmed.
    ASSERT_TRUE(writeFileBytes(path(), "\r\n\n  " + line.substr(0, line.size() - 1) + "\r\n\r\n"));
    EXPECT_EQ(passphrase(), value) << "32 bytes or more are used as they are, hexadecimal or not";
}

TEST_F(IpatoolKeychain, JudgesOnlyTheFirst64KiB)
{
    // The garbage starts after 65536 spaces, beyond the 64 KiB that is read, and the blanks within
    // reach are trimmed, so the value still reads.
    const std::string value(64, 'a');
    std::string content = stored(value);
    content += std::string(65536, ' ') + "trailing garbage";
    ASSERT_TRUE(writeFileBytes(path(), content));
    EXPECT_EQ(passphrase(), value);
}

TEST_F(IpatoolKeychain, MovesADamagedFileAsideAndAsksForANewSignIn)
{
    struct Case {
        const char* name;
        std::string content;
    };
    // The prefix is case-sensitive and required, the Base64 must decode, 64 bytes not sealed with
    // this key must fail to unprotect, 31 characters fall below the 32 minimum, and an empty file
    // counts as damaged.
    const Case cases[] = {
        {"capital prefix", "DPAPI:" + stored(std::string(64, 'b')).substr(6)},
        {"no prefix", stored(std::string(64, 'b')).substr(6)},
        {"damaged Base64", "dpapi:!!!not base64!!!\n"},
        {"sealed elsewhere", "dpapi:" + QByteArray(64, '\x5a').toBase64().toStdString() + "\n"},
        {"too short", stored(std::string(31, 'c'))},
        {"empty", ""},
    };
    // A fresh folder for each row, so exactly one set-aside file can be counted.
    for (const Case& c : cases) {
        test::TempDir folder;
        const std::string file = folder.file("ipatool-keychain");
        ASSERT_TRUE(writeFileBytes(file, c.content)) << c.name;
        std::string error;
        std::string notice;
        const std::string value = ipatoolKeychainPassphraseAtPath(QString::fromStdString(file), &error, &notice);
        // Every damaged row yields a new 64-character value with no error, only the notice.
        EXPECT_EQ(value.size(), 64u) << c.name;
        EXPECT_EQ(error, "") << c.name;
        EXPECT_EQ(notice, kRenewSignIn) << c.name;
        // The damaged file is kept, beside the new one, never overwritten.
        const QStringList aside = QDir(QString::fromStdString(folder.path()))
                                      .entryList({ QStringLiteral("ipatool-keychain.unreadable-*") }, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.name;
        // The set-aside name is the file name, .unreadable-, eight digits, a dash and six digits.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^ipatool-keychain\\.unreadable-\\d{8}-\\d{6}$"))
                        .match(aside.front())
                        .hasMatch())
            << aside.front().toStdString();
        EXPECT_EQ(readFileBytes(folder.file(aside.front().toStdString())), c.content) << c.name;
        notice.clear();
        // Reading again returns the replacement and leaves the notice empty.
        EXPECT_EQ(ipatoolKeychainPassphraseAtPath(QString::fromStdString(file), nullptr, &notice), value)
            << c.name << ": the replacement is kept";
        EXPECT_EQ(notice, "") << c.name << ": told once";
    }

    // A folder in place of the file is no key either.
    ASSERT_TRUE(QDir().mkpath(qPath()));
    std::string notice;
    EXPECT_EQ(passphrase(nullptr, &notice).size(), 64u);
    EXPECT_EQ(notice, kRenewSignIn);
}

#ifndef _WIN32
// Runs out of file descriptors so that opening fails. The call must return empty with an error and
// no notice, leave the file byte for byte, and create no other file, hidden ones included.
TEST_F(IpatoolKeychain, KeepsAFileItCannotReadJustNow)
{
    const std::string value(64, 'd');
    const std::string content = stored(value);
    ASSERT_TRUE(writeFileBytes(path(), content));
    std::string error;
    std::string notice;
    std::string got = "previous";
    {
        const test::ExhaustedDescriptors noFiles;
        got = passphrase(&error, &notice);
    }
    EXPECT_EQ(got, "");
    EXPECT_EQ(error, "Ключ хранилища входа Apple Account сейчас не читается, поэтому ipatool не запускается: "
                     "перезапустите «Кеструн» чуть позже.");
    EXPECT_EQ(notice, "");
    EXPECT_EQ(readFileBytes(path()), content) << "the saved sign-in's key stays";
    EXPECT_EQ(QDir(QString::fromStdString(m_folder.path())).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // Once the descriptors are freed at scope end, the same file serves its stored value.
    EXPECT_EQ(passphrase(), value) << "and serves once it can be read";
}

TEST_F(IpatoolKeychain, WritesTheFileForItsOwnerOnly)
{
    ASSERT_EQ(passphrase().size(), 64u);
    struct stat info { };
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Overwriting the protection key with five bytes makes the stored value impossible to open. The
// file is replaced and the notice given once, and a later run reads the new file without a notice,
// so a new protection key was put in place.
TEST_F(IpatoolKeychain, ADamagedProtectionKeyCostsTheSignInOnceNotEveryRun)
{
    const std::string first = passphrase();
    ASSERT_EQ(first.size(), 64u);
    const std::string key = joinPath(joinPath(m_folders.local(), "Кеструн"), "protection-key");
    ASSERT_TRUE(writeFileBytes(key, "short"));
    std::string error;
    std::string notice;
    const std::string second = passphrase(&error, &notice);
    EXPECT_EQ(second.size(), 64u) << error;
    EXPECT_NE(second, first);
    EXPECT_EQ(notice, kRenewSignIn);
    notice.clear();
    EXPECT_EQ(passphrase(&error, &notice), second) << "the next run reads it again";
    EXPECT_EQ(notice, "");
}
#endif

TEST_F(IpatoolKeychain, ReportsWhatWentWrong)
{
    std::string error;
    // An empty path means no profile folder and gives an empty value with that error.
    EXPECT_EQ(ipatoolKeychainPassphraseAtPath(QString(), &error), "");
    EXPECT_EQ(error, "Не найдена папка профиля для хранилища входа Apple Account.");

    // A file where the folder should be: nothing can be saved there.
    const std::string blocker = m_folder.file("blocker");
    ASSERT_TRUE(writeFileBytes(blocker, "a file"));
    error.clear();
    // The parent path is a regular file, so nothing can be saved and the save error is reported.
    EXPECT_EQ(ipatoolKeychainPassphraseAtPath(QString::fromStdString(joinPath(blocker, "ipatool-keychain")), &error),
        "");
    EXPECT_EQ(error, "Не удалось сохранить ключ хранилища входа Apple Account.");

#ifndef _WIN32
    // Windows keeps the protection key with the user's profile (DPAPI): there
    // is no key file that could be taken away.
    // Without a place for the protection key the value cannot be protected.
    // Leaves any earlier file as it was.
    ASSERT_TRUE(writeFileBytes(path(), "dpapi:old\n"));
    // XDG_DATA_HOME is pointed at a regular file so the protection key has nowhere to live. The
    // error must start with the protection prefix and add detail, the old file must stay, and a
    // null error pointer must also give an empty value.
    const std::string data = m_folder.file("data");
    ASSERT_TRUE(writeFileBytes(data, ""));
    test::ScopedEnv dataHome("XDG_DATA_HOME", data);
    error.clear();
    EXPECT_EQ(passphrase(&error), "");
    EXPECT_EQ(error.rfind("Не удалось защитить ключ хранилища входа Apple Account: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Не удалось защитить ключ хранилища входа Apple Account: ").size());
    EXPECT_EQ(readFileBytes(path()), "dpapi:old\n");
    EXPECT_EQ(ipatoolKeychainPassphraseAtPath(qPath(), nullptr), "") << "no error text is asked for";
#endif
}

TEST_F(IpatoolKeychain, LivesInTheApplicationDataFolder)
{
    std::string error;
    // The default location is the application data folder, which must include the application
    // folder name and hold the same value when read by path.
    const std::string value = ipatoolKeychainPassphrase(&error);
    ASSERT_EQ(value.size(), 64u) << error;
    const QString file
        = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(kFileName);
    EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    EXPECT_TRUE(file.contains(QStringLiteral("Кеструн"))) << file.toStdString();
    EXPECT_EQ(ipatoolKeychainPassphraseAtPath(file, nullptr), value);
}

} // namespace
} // namespace kestrun::ui
