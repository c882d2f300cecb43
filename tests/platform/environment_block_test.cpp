/*
 * Checks the two environment builders. environmentBlockWith takes a UTF-16 block of NUL-terminated
 * entries followed by one more NUL. environmentWith takes a POSIX vector of "name=value" strings.
 * Both drop each current entry whose name equals an override name exactly, matching
 * case-sensitively. Both then append all overrides in their given order, keeping duplicates.
 */
#include "platform/environment_block.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

using namespace std::string_literals;

TEST(EnvironmentBlockWith, DropsOnlyExactNamesAndAppendsOverridesInOrder)
{
    // Only the Path entry is dropped. "Kestrun_Case" survives because it differs from
    // "KESTRUN_CASE" in case, and "NOEQUALS" survives because no override names it.
    const std::u16string current = u"Path=C:\\bin\0=C:=C:\\work\0Kestrun_Case=outer\0NOEQUALS\0=ExitCode=00000000\0\0"s;
    const EnvironmentPairs overrides
        = { { "KESTRUN_CASE", "inner" }, { "Path", "D:\\tools" }, { "DUP", "1" }, { "DUP", "2" }, { "EMPTY", "" } };
    EXPECT_EQ(environmentBlockWith(current, overrides),
        u"=C:=C:\\work\0Kestrun_Case=outer\0NOEQUALS\0=ExitCode=00000000\0"
        u"KESTRUN_CASE=inner\0Path=D:\\tools\0DUP=1\0DUP=2\0EMPTY=\0\0"s);
}

TEST(EnvironmentBlockWith, ReplacesAHiddenDriveEntryOnlyByItsWholeName)
{
    const std::u16string current = u"=C:=C:\\work\0=D:=D:\\\0\0"s;
    EXPECT_EQ(environmentBlockWith(current, { { "=C:", "C:\\other" } }), u"=D:=D:\\\0=C:=C:\\other\0\0"s);
    // "C:" does not match the name "=C:", so both drive entries stay and C:=x is appended.
    EXPECT_EQ(environmentBlockWith(current, { { "C:", "x" } }), u"=C:=C:\\work\0=D:=D:\\\0C:=x\0\0"s);
}

TEST(EnvironmentBlockWith, KeepsEntriesThatAreNotValidUtf16AndConvertsOverrides)
{
    std::u16string current = u"ODD=\xD800x\0\0"s;
    // The lone surrogate is copied through unchanged, while the UTF-8 override is converted to
    // UTF-16.
    EXPECT_EQ(environmentBlockWith(current, { { "Имя", "значение" } }), u"ODD=\xD800x\0Имя=значение\0\0"s);
}

TEST(EnvironmentBlockWith, WorksFromAnEmptyOrUnterminatedBlock)
{
    EXPECT_EQ(environmentBlockWith(u"", { { "A", "1" } }), u"A=1\0\0"s);
    // An entry missing its terminator still counts as one entry.
    EXPECT_EQ(environmentBlockWith(u"B=2", { { "A", "1" } }), u"B=2\0A=1\0\0"s);
    // With no entries and no overrides the result is just the two terminating NULs.
    EXPECT_EQ(environmentBlockWith(u"", {}), u"\0\0"s);
}

TEST(EnvironmentWith, FollowsTheSameRulesForPosixEntries)
{
    // The name ends at the first '=', so "A=b=c" is named A and is dropped, and
    // "kestrun_case=other" is dropped too. "ODD" has no '=', so its whole text is its name.
    const std::vector<std::string> current
        = { "HOME=/root", "Kestrun_Case=outer", "kestrun_case=other", "ODD", "A=b=c" };
    const std::vector<std::string> expected
        = { "HOME=/root", "Kestrun_Case=outer", "ODD", "kestrun_case=inner", "A=new", "A=newer" };
    EXPECT_EQ(environmentWith(current, { { "kestrun_case", "inner" }, { "A", "new" }, { "A", "newer" } }), expected);
    EXPECT_EQ(environmentWith(current, { { "ODD", "now" } }).back(), "ODD=now");
    // ODD is removed and ODD=now is appended, so the count stays at five.
    EXPECT_EQ(environmentWith(current, { { "ODD", "now" } }).size(), current.size());
}

} // namespace
} // namespace kestrun
