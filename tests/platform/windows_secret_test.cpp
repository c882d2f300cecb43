#include "platform/files.h"
#include "platform/windows_secret.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"

#include <filesystem>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrun {
namespace {

const std::string kSecret = std::string("3f9c\0пароль\xff", 14) + std::string(64, 'k');

class WindowsSecretTest : public ::testing::Test {
protected:
    test::IsolatedFolders m_folders;
};

TEST_F(WindowsSecretTest, OpensWhatItSealed)
{
    std::string sealed;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &sealed, nullptr));
    EXPECT_EQ(sealed.find("пароль"), std::string::npos);
    std::string opened = "previous";
    std::string error;
    ASSERT_TRUE(unprotectForCurrentUser(sealed, &opened, &error)) << error;
    EXPECT_EQ(opened, kSecret);
    EXPECT_EQ(error, "");

    // An empty secret is a secret too.
    ASSERT_TRUE(protectForCurrentUser("", &sealed, nullptr));
    ASSERT_TRUE(unprotectForCurrentUser(sealed, &opened, nullptr));
    EXPECT_EQ(opened, "");
}

TEST_F(WindowsSecretTest, AnAlteredValueDoesNotOpen)
{
    std::string sealed;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &sealed, nullptr));
    // DPAPI ignores changes to much of its header: alter the end.
    for (const std::size_t fromEnd : { std::size_t { 1 }, std::size_t { 20 } }) {
        std::string altered = sealed;
        altered[altered.size() - fromEnd] = static_cast<char>(altered[altered.size() - fromEnd] ^ 0x01);
        std::string opened = "previous";
        std::string error;
        EXPECT_FALSE(unprotectForCurrentUser(altered, &opened, &error));
        EXPECT_EQ(error, kForeignSecretText);
        EXPECT_EQ(opened, "previous");
    }
    std::string error;
    std::string opened;
    EXPECT_FALSE(unprotectForCurrentUser(sealed.substr(0, sealed.size() - 1), &opened, &error));
    EXPECT_EQ(error, kForeignSecretText);
}

TEST_F(WindowsSecretTest, EmptyInputIsDamaged)
{
    std::string opened = "previous";
    std::string error;
    EXPECT_FALSE(unprotectForCurrentUser("", &opened, &error));
    EXPECT_EQ(error, kDamagedSecretText);
    EXPECT_EQ(opened, "previous");
}

TEST_F(WindowsSecretTest, NoOutputMeansNothingHappens)
{
    std::string error = "untouched";
    EXPECT_FALSE(protectForCurrentUser(kSecret, nullptr, &error));
    EXPECT_FALSE(unprotectForCurrentUser("x", nullptr, &error));
    EXPECT_EQ(error, "untouched");
#ifndef _WIN32
    EXPECT_FALSE(fileExists(joinPath(joinPath(m_folders.local(), "Кеструн"), "protection-key")));
#endif
}

#ifndef _WIN32

const char* const kKeyName = "protection-key";

TEST_F(WindowsSecretTest, TheKeyIsMadeOnceAndKeptFromOtherUsers)
{
    const std::string folder = joinPath(m_folders.local(), "Кеструн");
    const std::string key = joinPath(folder, kKeyName);
    std::string first;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &first, nullptr));
    const std::string keyBytes = test::readFileBytes(key);
    EXPECT_EQ(keyBytes.size(), 32u);
    struct stat info { };
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::string second;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &second, nullptr));
    EXPECT_EQ(test::readFileBytes(key), keyBytes);
    EXPECT_NE(first, second) << "every value gets a fresh nonce";
    std::string opened;
    EXPECT_TRUE(unprotectForCurrentUser(first, &opened, nullptr));
    EXPECT_EQ(opened, kSecret);
    // Only the key file stays in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(WindowsSecretTest, AValueSealedUnderAnotherKeyDoesNotOpen)
{
    std::string sealed;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &sealed, nullptr));
    // Another user or another computer: another data folder with its own key.
    test::IsolatedFolders elsewhere;
    std::string opened = "previous";
    std::string error;
    EXPECT_FALSE(unprotectForCurrentUser(sealed, &opened, &error));
    EXPECT_EQ(error, kForeignSecretText);
    EXPECT_EQ(opened, "previous");
    EXPECT_FALSE(fileExists(joinPath(joinPath(elsewhere.local(), "Кеструн"), kKeyName))) << "opening never makes a key";

    std::string own;
    ASSERT_TRUE(protectForCurrentUser("other", &own, nullptr));
    error.clear();
    EXPECT_FALSE(unprotectForCurrentUser(sealed, &opened, &error));
    EXPECT_EQ(error, kForeignSecretText);
}

TEST_F(WindowsSecretTest, AKeyFileThatIsNotOursAloneIsRefused)
{
    const std::string folder = joinPath(m_folders.local(), "Кеструн");
    ASSERT_TRUE(createPrivateDirectory(folder));
    const std::string key = joinPath(folder, kKeyName);
    ASSERT_TRUE(test::writeFileBytes(key, std::string(32, 'k')));
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    std::string sealed;
    std::string error;
    EXPECT_FALSE(protectForCurrentUser(kSecret, &sealed, &error));
    EXPECT_EQ(error, "Windows не удалось зашифровать секрет (код 13).");
    EXPECT_EQ(sealed, "");

    ASSERT_TRUE(removeFile(key));
    const std::string target = joinPath(m_folders.root(), "planted");
    ASSERT_TRUE(test::writeFileBytes(target, std::string(32, 'k')));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    std::filesystem::create_symlink(target, key);
    error.clear();
    EXPECT_FALSE(protectForCurrentUser(kSecret, &sealed, &error));
    EXPECT_EQ(error.rfind("Windows не удалось зашифровать секрет (код ", 0), 0u) << error;
}

#endif

} // namespace
} // namespace kestrun
