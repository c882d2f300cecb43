/*
 * Tests sealing a secret for the current user and opening it again. protectForCurrentUser turns
 * plain bytes into a sealed value and unprotectForCurrentUser reverses it, reporting failures as
 * fixed error texts and, when asked, as an UnsealFailure. A failed open leaves the output string
 * with its previous contents. Outside Windows the tests also cover the per-user key file that
 * sealing creates under the local data folder: its size and permissions, its reuse across calls,
 * and how a key that cannot serve is moved aside. Each test constructs its own IsolatedFolders.
 */
#include "platform/files.h"
#include "platform/windows_secret.h"
#include "tests/support/exhausted_descriptors.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrun {
namespace {

// The pointer-and-length constructor keeps the embedded NUL and the bytes after it, which
// converting the literal on its own would cut off.
const std::string kSecret = std::string("3f9c\0пароль\xff", 14) + std::string(64, 'k');

class WindowsSecretTest : public ::testing::Test {
protected:
    // Data folders for this test alone; outside Windows the key file is created beneath their
    // local folder.
    test::IsolatedFolders m_folders;
};

TEST_F(WindowsSecretTest, OpensWhatItSealed)
{
    std::string sealed;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &sealed, nullptr));
    // The plain text must not show through in the sealed value.
    EXPECT_EQ(sealed.find("пароль"), std::string::npos);
    // Pre-filled, so the check below shows that the output is replaced rather than appended to.
    std::string opened = "previous";
    std::string error;
    ASSERT_TRUE(unprotectForCurrentUser(sealed, &opened, &error)) << error;
    EXPECT_EQ(opened, kSecret);
    // A successful open writes no error text.
    EXPECT_EQ(error, "");

    // An empty secret is a secret too.
    ASSERT_TRUE(protectForCurrentUser("", &sealed, nullptr));
    // Sealing an empty secret still gives a value that opens to an empty string.
    ASSERT_TRUE(unprotectForCurrentUser(sealed, &opened, nullptr));
    EXPECT_EQ(opened, "");
}

TEST_F(WindowsSecretTest, AnAlteredValueDoesNotOpen)
{
    std::string sealed;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &sealed, nullptr));
    // DPAPI ignores changes to much of its header: alter the end.
    for (const std::size_t fromEnd : { std::size_t { 1 }, std::size_t { 20 } }) {
        // The lowest bit of the last byte, and then of the byte 20 from the end, is flipped. Each
        // change must be caught.
        std::string altered = sealed;
        altered[altered.size() - fromEnd] = static_cast<char>(altered[altered.size() - fromEnd] ^ 0x01);
        std::string opened = "previous";
        std::string error;
        EXPECT_FALSE(unprotectForCurrentUser(altered, &opened, &error));
        // An altered value is reported as foreign, not as damaged.
        EXPECT_EQ(error, kForeignSecretText);
        // The failed open leaves the previous output untouched.
        EXPECT_EQ(opened, "previous");
    }
    std::string error;
    std::string opened;
    // A value missing its last byte also reads as foreign.
    EXPECT_FALSE(unprotectForCurrentUser(sealed.substr(0, sealed.size() - 1), &opened, &error));
    EXPECT_EQ(error, kForeignSecretText);
}

TEST_F(WindowsSecretTest, EmptyInputIsDamaged)
{
    std::string opened = "previous";
    std::string error;
    // Empty input is reported as damaged, unlike altered or shortened values, which read as
    // foreign.
    EXPECT_FALSE(unprotectForCurrentUser("", &opened, &error));
    EXPECT_EQ(error, kDamagedSecretText);
    EXPECT_EQ(opened, "previous");
}

TEST_F(WindowsSecretTest, NoOutputMeansNothingHappens)
{
    std::string error = "untouched";
    // With nowhere to put the result, both calls fail straight away and write no error text.
    EXPECT_FALSE(protectForCurrentUser(kSecret, nullptr, &error));
    EXPECT_FALSE(unprotectForCurrentUser("x", nullptr, &error));
    EXPECT_EQ(error, "untouched");
#ifndef _WIN32
    // Sealing with no output does not create a key file either.
    EXPECT_FALSE(fileExists(joinPath(joinPath(m_folders.local(), "Кеструн"), "protection-key")));
#endif
}

#ifndef _WIN32

// Name of the per-user key file inside the program's local data folder.
const char* const kKeyName = "protection-key";

TEST_F(WindowsSecretTest, TheKeyIsMadeOnceAndKeptFromOtherUsers)
{
    const std::string folder = joinPath(m_folders.local(), "Кеструн");
    const std::string key = joinPath(folder, kKeyName);
    std::string first;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &first, nullptr));
    const std::string keyBytes = test::readFileBytes(key);
    // The key is 32 raw bytes.
    EXPECT_EQ(keyBytes.size(), 32u);
    struct stat info { };
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    // The key file may be read and written only by its owner, and only the owner may enter its
    // folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::string second;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &second, nullptr));
    // A second seal reuses the existing key byte for byte.
    EXPECT_EQ(test::readFileBytes(key), keyBytes);
    EXPECT_NE(first, second) << "every value gets a fresh nonce";
    std::string opened;
    // The first value still opens, because the key did not change.
    EXPECT_TRUE(unprotectForCurrentUser(first, &opened, nullptr));
    EXPECT_EQ(opened, kSecret);
    // Only the key file stays in the folder.
    std::size_t entries = 0;
    // Counting the folder's entries shows that no temporary or leftover file remains beside the
    // key.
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
    // The value sealed with the first folder's key fails as foreign here, where no key exists yet.
    EXPECT_FALSE(unprotectForCurrentUser(sealed, &opened, &error));
    EXPECT_EQ(error, kForeignSecretText);
    EXPECT_EQ(opened, "previous");
    EXPECT_FALSE(fileExists(joinPath(joinPath(elsewhere.local(), "Кеструн"), kKeyName))) << "opening never makes a key";

    std::string own;
    // Even once this folder has a key of its own, the old value still fails as foreign.
    ASSERT_TRUE(protectForCurrentUser("other", &own, nullptr));
    error.clear();
    EXPECT_FALSE(unprotectForCurrentUser(sealed, &opened, &error));
    EXPECT_EQ(error, kForeignSecretText);
}

// A key that is damaged, open to others or a link is never used: it is moved
// aside and a new key made, instead of failing every later run.
TEST_F(WindowsSecretTest, AKeyFileThatCanNeverServeIsMovedAsideForANewOne)
{
    const std::string folder = joinPath(m_folders.local(), "Кеструн");
    ASSERT_TRUE(createPrivateDirectory(folder));
    const std::string key = joinPath(folder, kKeyName);
    // A file outside the key folder for the link case to point at. Its length and permissions are
    // right, so only being a link disqualifies it.
    const std::string target = joinPath(m_folders.root(), "planted");
    ASSERT_TRUE(test::writeFileBytes(target, std::string(32, 'p')));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // Each case plants one kind of unusable key before sealing.
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        { "open to others",
            [&] {
                ASSERT_TRUE(test::writeFileBytes(key, std::string(32, 'k')));
                ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
            } },
        { "too short",
            [&] {
                ASSERT_TRUE(test::writeFileBytes(key, std::string(31, 'k')));
                ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
            } },
        { "a link", [&] { std::filesystem::create_symlink(target, key); } },
        { "a folder", [&] { std::filesystem::create_directory(key); } },
    };
    for (const auto& c : cases) {
        // Every case starts from an empty private key folder.
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(createPrivateDirectory(folder));
        c.make();
        std::string error;
        std::string opened;
        // Opening fails while the planted key is in place. The seal that follows is the step
        // expected to replace the key.
        EXPECT_FALSE(unprotectForCurrentUser(std::string(40, '\x01'), &opened, &error)) << c.what;

        std::string sealed;
        // Sealing moves the bad key aside, makes a new one and succeeds.
        ASSERT_TRUE(protectForCurrentUser(kSecret, &sealed, &error)) << c.what << ": " << error;
        ASSERT_TRUE(unprotectForCurrentUser(sealed, &opened, nullptr)) << c.what;
        EXPECT_EQ(opened, kSecret);
        struct stat info { };
        // lstat examines the key path itself, so a link left in place would not pass as a regular
        // file.
        ASSERT_EQ(::lstat(key.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.what;
        std::size_t aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            aside += entry.path().filename().string().rfind("protection-key.unreadable-", 0) == 0 ? 1 : 0;
        EXPECT_EQ(aside, 1u) << c.what << ": kept, not deleted";
    }
    EXPECT_EQ(test::readFileBytes(target), std::string(32, 'p')) << "what a link pointed at is left alone";
}

TEST_F(WindowsSecretTest, TellsAValueThatNeverOpensFromOneThatCannotOpenNow)
{
    std::string sealed;
    ASSERT_TRUE(protectForCurrentUser(kSecret, &sealed, nullptr));
    std::string opened;
    // Seeded with the other result each time, so the check sees the value the call wrote.
    UnsealFailure why = UnsealFailure::Unavailable;
    std::string altered = sealed;
    altered.back() = static_cast<char>(altered.back() ^ 0x01);
    EXPECT_FALSE(unprotectForCurrentUser(altered, &opened, nullptr, &why));
    EXPECT_EQ(why, UnsealFailure::Refused);
    why = UnsealFailure::Unavailable;
    // An empty value counts as refused: it can never open.
    EXPECT_FALSE(unprotectForCurrentUser("", &opened, nullptr, &why));
    EXPECT_EQ(why, UnsealFailure::Refused);

    // The key file will not open just now: the value may open later.
    {
        // ExhaustedDescriptors holds descriptors for as long as it lives, so inside this block the
        // key file cannot be opened.
        const test::ExhaustedDescriptors noFiles;
        why = UnsealFailure::Refused;
        EXPECT_FALSE(unprotectForCurrentUser(sealed, &opened, nullptr, &why));
    }
    EXPECT_EQ(why, UnsealFailure::Unavailable);
    // Once descriptors are free again, the same value opens.
    EXPECT_TRUE(unprotectForCurrentUser(sealed, &opened, nullptr));
    EXPECT_EQ(opened, kSecret);

    // Without a key no value opens ever again.
    ASSERT_TRUE(removeFile(joinPath(joinPath(m_folders.local(), "Кеструн"), kKeyName)));
    why = UnsealFailure::Unavailable;
    EXPECT_FALSE(unprotectForCurrentUser(sealed, &opened, nullptr, &why));
    // With the key file removed, the value is refused outright rather than reported as
    // unavailable.
    EXPECT_EQ(why, UnsealFailure::Refused);
}

#endif

} // namespace
} // namespace kestrun
