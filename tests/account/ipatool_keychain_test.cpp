#include "account/ipatool_keychain.h"

#include "platform/protected_secret.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <string>

namespace kestrun::ui {
namespace {

using test::readFileBytes;
using test::writeFileBytes;

const QString kFileName = QStringLiteral("ipatool-keychain");

class IpatoolKeychain : public ::testing::Test {
protected:
    std::string path() const { return m_folder.file("ipatool-keychain"); }
    QString qPath() const { return QString::fromStdString(path()); }

    std::string passphrase(std::string* error = nullptr) { return ipatoolKeychainPassphraseAtPath(qPath(), error); }

    // What this program would have written for the value.
    static std::string stored(const std::string& value)
    {
        std::string sealed;
        EXPECT_TRUE(protectSecret(value, &sealed, nullptr));
        return "dpapi:" + sealed + "\n";
    }

    test::IsolatedFolders m_folders;
    test::TempDir m_folder;
};

TEST_F(IpatoolKeychain, MakesAPassphraseOnceAndReadsItBack)
{
    std::string error = "untouched";
    const std::string first = passphrase(&error);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromStdString(first)).hasMatch())
        << first;
    EXPECT_EQ(error, "untouched") << "a success leaves the error alone";

    const std::string file = readFileBytes(path());
    EXPECT_EQ(file.substr(0, 6), "dpapi:");
    EXPECT_EQ(file.back(), '\n');
    EXPECT_EQ(file.find(first), std::string::npos) << "the value is kept protected";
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
    const std::string value(40, 'x');
    const std::string line = stored(value);
    ASSERT_TRUE(writeFileBytes(path(), "\r\n\n  " + line.substr(0, line.size() - 1) + "\r\n\r\n"));
    EXPECT_EQ(passphrase(), value) << "32 bytes or more are used as they are, hexadecimal or not";
}

TEST_F(IpatoolKeychain, JudgesOnlyTheFirst64KiB)
{
    const std::string value(64, 'a');
    std::string content = stored(value);
    content += std::string(65536, ' ') + "trailing garbage";
    ASSERT_TRUE(writeFileBytes(path(), content));
    EXPECT_EQ(passphrase(), value);
}

TEST_F(IpatoolKeychain, ReplacesAStoredValueItCannotUse)
{
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"capital prefix", "DPAPI:" + stored(std::string(64, 'b')).substr(6)},
        {"no prefix", stored(std::string(64, 'b')).substr(6)},
        {"damaged Base64", "dpapi:!!!not base64!!!\n"},
        {"sealed elsewhere", "dpapi:" + QByteArray(64, '\x5a').toBase64().toStdString() + "\n"},
        {"too short", stored(std::string(31, 'c'))},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFileBytes(path(), c.content)) << c.name;
        std::string error;
        const std::string value = passphrase(&error);
        EXPECT_EQ(value.size(), 64u) << c.name;
        EXPECT_EQ(error, "") << c.name << ": replaced without a message";
        EXPECT_NE(readFileBytes(path()), c.content) << c.name;
        EXPECT_EQ(passphrase(), value) << c.name << ": the replacement is kept";
    }
}

TEST_F(IpatoolKeychain, ReportsWhatWentWrong)
{
    std::string error;
    EXPECT_EQ(ipatoolKeychainPassphraseAtPath(QString(), &error), "");
    EXPECT_EQ(error, "Не найдена папка профиля для хранилища входа Apple Account.");

    // A folder where the file should be cannot be replaced by it.
    ASSERT_TRUE(QDir().mkpath(qPath()));
    error.clear();
    EXPECT_EQ(passphrase(&error), "");
    EXPECT_EQ(error, "Не удалось сохранить ключ хранилища входа Apple Account.");
    ASSERT_TRUE(QDir().rmdir(qPath()));

    // Without a place for the protection key the value cannot be protected.
    // Leaves any earlier file as it was.
    ASSERT_TRUE(writeFileBytes(path(), "dpapi:old\n"));
    const std::string blocker = m_folder.file("data");
    ASSERT_TRUE(writeFileBytes(blocker, ""));
    test::ScopedEnv data("XDG_DATA_HOME", blocker);
    error.clear();
    EXPECT_EQ(passphrase(&error), "");
    EXPECT_EQ(error.rfind("Не удалось защитить ключ хранилища входа Apple Account: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Не удалось защитить ключ хранилища входа Apple Account: ").size());
    EXPECT_EQ(readFileBytes(path()), "dpapi:old\n");
    EXPECT_EQ(ipatoolKeychainPassphraseAtPath(qPath(), nullptr), "") << "no error text is asked for";
}

TEST_F(IpatoolKeychain, LivesInTheApplicationDataFolder)
{
    std::string error;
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
