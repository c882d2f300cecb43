/*
 * Tests protectSecret and unprotectSecret: the round trip, the form of the protected text, and how
 * damaged or foreign input fails. The fixture gives each test its own IsolatedFolders for the
 * test's duration.
 */
#include "platform/protected_secret.h"
#include "platform/windows_secret.h"
#include "tests/support/isolated_folders.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

class ProtectedSecretTest : public ::testing::Test {
protected:
    test::IsolatedFolders m_folders;
};

TEST_F(ProtectedSecretTest, TheProtectedTextIsOneLineOfPaddedBase64)
{
    // A 64-byte passphrase checks that a longer input comes back unchanged.
    const std::string passPhrase(64, 'a');
    std::string text;
    ASSERT_TRUE(protectSecret(passPhrase, &text, nullptr));
    ASSERT_FALSE(text.empty());
    // Padded base64 always has a length divisible by four.
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="), std::string::npos);
    std::string opened;
    std::string error;
    ASSERT_TRUE(unprotectSecret(text, &opened, &error)) << error;
    EXPECT_EQ(opened, passPhrase);
}

TEST_F(ProtectedSecretTest, TextThatIsNotBase64IsDamaged)
{
    std::string protectedText;
    ASSERT_TRUE(protectSecret("secret", &protectedText, nullptr));
    // Empty text, a character outside the alphabet, a trailing newline or a leading space, padding
    // with no data, padding in the middle, and the URL-safe - and _ characters must all count as
    // damaged.
    for (const std::string& text : { std::string(), std::string("abc$"), protectedText + "\n", " " + protectedText,
             std::string("===="), std::string("QQ==QQ=="), "-_" + protectedText }) {
        // On every failure, opened must keep its earlier value.
        std::string opened = "previous";
        std::string error;
        EXPECT_FALSE(unprotectSecret(text, &opened, &error)) << text;
        EXPECT_EQ(error, kDamagedSecretText) << text;
        EXPECT_EQ(opened, "previous");
    }
}

TEST_F(ProtectedSecretTest, Base64OfOtherBytesCannotBeOpened)
{
    for (const QByteArray& bytes : { QByteArrayLiteral("not a sealed value at all, only bytes"),
             QByteArray(1, '\x01').append(QByteArray(48, 'r')) }) {
        std::string opened = "previous";
        std::string error;
        EXPECT_FALSE(unprotectSecret(bytes.toBase64().toStdString(), &opened, &error));
        EXPECT_EQ(error, kForeignSecretText);
        EXPECT_EQ(opened, "previous");
    }
}

TEST_F(ProtectedSecretTest, NoOutputMeansNothingHappens)
{
    std::string error = "untouched";
    // A null output fails at once and leaves even the error text untouched.
    EXPECT_FALSE(protectSecret("secret", nullptr, &error));
    EXPECT_FALSE(unprotectSecret("AAAA", nullptr, &error));
    EXPECT_EQ(error, "untouched");
}

} // namespace
} // namespace kestrun::ui
