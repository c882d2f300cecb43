#include "platform/files.h"
#include "platform/settings.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <optional>

namespace kestrun {
namespace {

// The variable that names the roaming folder, and on Linux the one it
// falls back to.
#ifdef _WIN32
constexpr const char* kRoaming = "APPDATA";
#else
constexpr const char* kRoaming = "XDG_CONFIG_HOME";
#endif

TEST(SettingsDirectory, IsTheRoamingFolderJoinedWithTheProductName)
{
    test::IsolatedFolders folders;
    EXPECT_EQ(settingsDirectory(), joinPath(folders.roaming(), "Кеструн"));
    // Nothing is created.
    EXPECT_FALSE(fileExists(settingsDirectory()));
#ifndef _WIN32
    // The XDG rules ignore a relative value.
    test::ScopedEnv relative("XDG_CONFIG_HOME", "relative-config");
    EXPECT_EQ(settingsDirectory(), joinPath(joinPath(folders.home(), ".config"), "Кеструн"));
#endif
}

TEST(SettingsDirectory, FallsBackToTheTemporaryFolder)
{
    test::IsolatedFolders folders;
    const std::string fallback = joinPath(temporaryDirectory(), "Кеструн");
#ifndef _WIN32
    // Without XDG_CONFIG_HOME Linux looks below HOME.
    test::ScopedEnv home("HOME", std::nullopt);
#endif
    const std::string longest = "/" + std::string(510, 'a');
    const std::string tooLong = "/" + std::string(511, 'a');
    // The limit counts UTF-16 units, not bytes: 511 units in 513 bytes.
    const std::string cyrillicLongest = "/" + std::string(254 * 2, 'x') + "яя";
    {
        test::ScopedEnv unset(kRoaming, std::nullopt);
        EXPECT_EQ(settingsDirectory(), fallback);
    }
    {
        test::ScopedEnv tooLongValue(kRoaming, tooLong);
        EXPECT_EQ(settingsDirectory(), fallback);
    }
    {
        test::ScopedEnv longestValue(kRoaming, longest);
        EXPECT_EQ(settingsDirectory(), joinPath(longest, "Кеструн"));
    }
    {
        test::ScopedEnv cyrillic(kRoaming, cyrillicLongest);
        EXPECT_EQ(settingsDirectory(), joinPath(cyrillicLongest, "Кеструн"));
    }
}

} // namespace
} // namespace kestrun
