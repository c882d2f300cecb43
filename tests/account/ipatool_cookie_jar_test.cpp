/*
 * Tests the cookie jar helpers against temporary folders and scoped environment variables, so the
 * real profile is never touched. ipatoolCookieJarPath builds profile/.ipatool/cookies from HOME or
 * USERPROFILE and returns an empty path when the variable is unset or too long. Content is judged
 * readable from its outer characters alone. Quarantine renames an unreadable jar, or any jar when
 * forced, to jar.unreadable- plus a local time stamp, adding -2 up to -99 when the name is taken.
 * detail::quarantineIpatoolCookieJarAt takes the moment as an argument so stampOf can predict the
 * name, while the public call is only checked for a non-empty result.
 */
#include "account/ipatool_cookie_jar.h"

#include "platform/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

namespace kestrun {
namespace {

using test::readFileBytes;
using test::ScopedEnv;
using test::TempDir;
using test::writeFileBytes;

#ifdef _WIN32
// The variable the path code reads on this platform, as LivesInTheProfileFolder confirms.
const char* const kProfileVariable = "USERPROFILE";
#else
const char* const kProfileVariable = "HOME";
#endif

// Builds the expected stamp in local time from the same moment the test passes in: eight date
// digits, a dash and six time digits, fifteen characters in all, so the 32-byte buffer always has
// room. The reentrant localtime variants avoid the shared buffer of std::localtime.
std::string stampOf(std::time_t moment)
{
    std::tm local {};
#ifdef _WIN32
    localtime_s(&local, &moment);
#else
    localtime_r(&moment, &local);
#endif
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Converts through nativePath before asking std::filesystem, the same way the helpers under test
// are given paths.
bool exists(const std::string& path)
{
    return std::filesystem::exists(nativePath(path));
}

TEST(IpatoolCookieJar, LivesInTheProfileFolder)
{
    TempDir profile;
    ScopedEnv variable(kProfileVariable, profile.path());
    // The expected jar is the cookies file inside .ipatool directly under the profile folder.
    EXPECT_EQ(ipatoolCookieJarPath(), joinPath(joinPath(profile.path(), ".ipatool"), "cookies"));
}

TEST(IpatoolCookieJar, HasNoPathWithoutAUsableProfileFolder)
{
    {
        // nullopt unsets the variable for this scope, and no profile means an empty path.
        ScopedEnv unset(kProfileVariable, std::nullopt);
        EXPECT_EQ(ipatoolCookieJarPath(), "");
    }
    // Windows hands the folder over in a buffer of 1024 units with its NUL.
    {
        // One slash plus 1022 letters is 1023 units, which leaves room for the NUL in 1024. The
        // result is those 1023 plus the 17 characters of /.ipatool/cookies.
        ScopedEnv longest(kProfileVariable, "/" + std::string(1022, 'a'));
        EXPECT_EQ(ipatoolCookieJarPath().size(), 1023 + std::string("/.ipatool/cookies").size());
    }
    {
        // 1024 units leave no room for the NUL, so the path is refused.
        ScopedEnv tooLong(kProfileVariable, "/" + std::string(1023, 'a'));
        EXPECT_EQ(ipatoolCookieJarPath(), "");
    }
    // Counted in UTF-16 units, not bytes: 1023 Cyrillic letters still fit.
    {
        // Each ж is two bytes in UTF-8 but one UTF-16 unit, so this value is 2045 bytes yet 1023
        // units and must still be accepted.
        std::string cyrillic = "/";
        for (int i = 0; i < 1022; ++i)
            cyrillic += "ж";
        ScopedEnv wide(kProfileVariable, cyrillic);
        EXPECT_NE(ipatoolCookieJarPath(), "");
    }
}

// The table fixes the rule. Empty or blank-only content counts as readable. Otherwise the first
// and last non-blank characters must be a matching [ ] or { } pair, and the inside is never
// parsed, so "[ garbage }{ ]" passes while "{]" and a lone brace fail.
TEST(IpatoolCookieJar, JudgesContentByItsEndsOnly)
{
    struct Case {
        const char* name;
        std::string content;
        bool readable;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"blanks and line feeds", " \t\r\n\v\f\n", true},
        {"empty array", "[]", true},
        {"object", "{\"a\":1}", true},
        {"array with blanks around", "\n  [ {\"name\":\"x\"} ]\r\n", true},
        {"broken inside, whole ends", "[ garbage }{ ]", true},
        {"unclosed array", "[ {\"a\":1}", false},
        {"mismatched", "{]", false},
        {"single brace", "{", false},
        {"single bracket", "[", false},
        {"binary", std::string("\x00\x01\xff\xfe", 4), false},
        {"text", "cookies", false},
    };
    // The row name labels failures, because all rows run inside this one test.
    for (const Case& c : cases)
        EXPECT_EQ(ipatoolCookieJarReadable(c.content), c.readable) << c.name;
}

TEST(IpatoolCookieJar, RecognisesTheToolsComplaintInAnyCase)
{
    // Matching ignores letter case, and "cookies loaded" shows that the word cookies alone is not
    // enough.
    EXPECT_TRUE(ipatoolOutputReportsUnreadableJar("error: Cannot Load Cookies: unexpected EOF"));
    EXPECT_FALSE(ipatoolOutputReportsUnreadableJar("cookies loaded"));
}

class CookieJarFiles : public ::testing::Test {
protected:
    // m_jar is initialised from m_folder, which works because m_folder is declared first and
    // members are constructed in declaration order.
    CookieJarFiles()
        : m_jar(m_folder.file("cookies"))
    {
    }

    TempDir m_folder;
    std::string m_jar;
};

TEST_F(CookieJarFiles, MovesOnlyAnUnreadableJarUnlessForced)
{
    const std::time_t now = std::time(nullptr);
    // Without force, readable content is neither moved nor changed. Each pass rewrites the jar, so
    // " \n" is what remains afterwards.
    for (const std::string& readable : {std::string(), std::string("[]"), std::string("{\"a\":1}"), std::string(" \n")}) {
        ASSERT_TRUE(writeFileBytes(m_jar, readable));
        EXPECT_EQ(detail::quarantineIpatoolCookieJarAt(m_jar, false, now), "") << readable;
        EXPECT_EQ(readFileBytes(m_jar), readable);
    }

    // Forcing moves even readable content, under exactly jar.unreadable- plus the stamp.
    const std::string moved = detail::quarantineIpatoolCookieJarAt(m_jar, true, now);
    EXPECT_EQ(moved, m_jar + ".unreadable-" + stampOf(now));
    EXPECT_FALSE(exists(m_jar));
    EXPECT_EQ(readFileBytes(moved), " \n");

    // An unclosed array is unreadable, so the public call moves it without force.
    ASSERT_TRUE(writeFileBytes(m_jar, "[ {\"a\":1}"));
    const std::string second = quarantineUnreadableIpatoolCookieJar(m_jar, false);
    EXPECT_NE(second, "");
    EXPECT_FALSE(exists(m_jar));
    EXPECT_EQ(readFileBytes(second), "[ {\"a\":1}");
}

TEST_F(CookieJarFiles, TwoMovesInOneSecondGetTheirOwnNames)
{
    const std::time_t now = std::time(nullptr);
    const std::string base = m_jar + ".unreadable-" + stampOf(now);
    ASSERT_TRUE(writeFileBytes(m_jar, "first{"));
    // The first move takes the bare stamp name; a second move in the same second gets -2 (there is
    // no -1) instead of overwriting.
    EXPECT_EQ(detail::quarantineIpatoolCookieJarAt(m_jar, false, now), base);
    ASSERT_TRUE(writeFileBytes(m_jar, "second{"));
    EXPECT_EQ(detail::quarantineIpatoolCookieJarAt(m_jar, false, now), base + "-2");
    EXPECT_EQ(readFileBytes(base), "first{");
    EXPECT_EQ(readFileBytes(base + "-2"), "second{");
}

TEST_F(CookieJarFiles, NinetyNineIsTheLastName)
{
    const std::time_t now = std::time(nullptr);
    const std::string base = m_jar + ".unreadable-" + stampOf(now);
    // Occupies the bare name and -2 through -98, so -99 is the only free name.
    ASSERT_TRUE(writeFileBytes(base, "taken"));
    for (int suffix = 2; suffix <= 98; ++suffix)
        ASSERT_TRUE(writeFileBytes(base + "-" + std::to_string(suffix), "taken"));
    ASSERT_TRUE(writeFileBytes(m_jar, "jar 1 {"));
    EXPECT_EQ(detail::quarantineIpatoolCookieJarAt(m_jar, false, now), base + "-99");

    // "-99" taken too: the jar still goes there, so that ipatool can start.
    ASSERT_TRUE(writeFileBytes(m_jar, "jar 2 {"));
    // With -99 taken as well, the jar overwrites -99, and -98 stays untouched, showing that only
    // the last slot is reused.
    EXPECT_EQ(detail::quarantineIpatoolCookieJarAt(m_jar, false, now), base + "-99");
    EXPECT_FALSE(exists(m_jar));
    EXPECT_EQ(readFileBytes(base + "-99"), "jar 2 {");
    EXPECT_EQ(readFileBytes(base + "-98"), "taken");
}

TEST_F(CookieJarFiles, LeavesMissingJarsAndFoldersAlone)
{
    // A missing jar or an empty path is left alone in both modes, and reset reports success for
    // it.
    EXPECT_EQ(quarantineUnreadableIpatoolCookieJar(m_jar, false), "");
    EXPECT_EQ(quarantineUnreadableIpatoolCookieJar(m_jar, true), "");
    EXPECT_TRUE(resetIpatoolCookieJar(m_jar)) << "nothing there is what a reset wants";
    EXPECT_EQ(quarantineUnreadableIpatoolCookieJar("", true), "");
    EXPECT_TRUE(resetIpatoolCookieJar(""));

    // A directory at the jar path is neither moved nor deleted: quarantine returns empty, reset
    // returns false, and the directory survives.
    ASSERT_TRUE(createPrivateDirectory(m_jar));
    EXPECT_EQ(quarantineUnreadableIpatoolCookieJar(m_jar, true), "");
    EXPECT_FALSE(resetIpatoolCookieJar(m_jar));
    EXPECT_TRUE(std::filesystem::is_directory(nativePath(m_jar)));
}

TEST_F(CookieJarFiles, ResetDeletesTheJar)
{
    ASSERT_TRUE(writeFileBytes(m_jar, "[]"));
    EXPECT_TRUE(resetIpatoolCookieJar(m_jar));
    EXPECT_FALSE(exists(m_jar));
}

TEST_F(CookieJarFiles, WorksOnAProfileFolderOutsideTheCodePage)
{
    // A Cyrillic folder name checks that both moving and deleting work on such paths; the two
    // control bytes count as unreadable.
    const std::string folder = m_folder.file("Профиль");
    ASSERT_TRUE(createPrivateDirectory(folder));
    const std::string jar = joinPath(folder, "cookies");
    ASSERT_TRUE(writeFileBytes(jar, "\x01\x02"));
    const std::string moved = quarantineUnreadableIpatoolCookieJar(jar, false);
    ASSERT_NE(moved, "");
    EXPECT_EQ(readFileBytes(moved), "\x01\x02");
    ASSERT_TRUE(writeFileBytes(jar, "{}"));
    EXPECT_TRUE(resetIpatoolCookieJar(jar));
    EXPECT_FALSE(exists(jar));
}

} // namespace
} // namespace kestrun
