/*
 * Checks `parseStartOptions`, which reads the previous build after `--after-update`, the
 * `--open-update` flag and the `--shell-open` flag from an argument list whose first entry is the
 * program itself.
 */
#include "app/start_options.h"

#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

// Puts a program name first, so the options under test start at index 1, as in a real command
// line.
QStringList command(std::initializer_list<const char*> arguments)
{
    QStringList list{QStringLiteral("kestrun")};
    for (const char* argument : arguments)
        list << QString::fromUtf8(argument);
    return list;
}

struct AfterUpdateCase {
    const char* name;
    QStringList arguments;
    qint64 previousBuild;
};

TEST(StartOptions, AfterUpdateTakesTheFollowingDecimalNumber)
{
    // The value is the argument right after the option, read as a decimal 64-bit number. A
    // missing, non-decimal or hexadecimal value gives 0, and negatives are kept. The first
    // occurrence wins, the name is case-sensitive, and 9000000000, above the 32-bit range,
    // survives.
    const AfterUpdateCase cases[] = {
        {"absent", command({}), 0},
        {"build", command({"--after-update", "85"}), 85},
        {"last argument", command({"--after-update"}), 0},
        {"not a number", command({"--after-update", "восемь"}), 0},
        {"hexadecimal", command({"--after-update", "0x55"}), 0},
        {"negative stays below 1", command({"--after-update", "-3"}), -3},
        {"first occurrence wins", command({"--after-update", "80", "--after-update", "81"}), 80},
        {"case matters", command({"--After-Update", "85"}), 0},
        {"among other options", command({"--open-update", "--after-update", "9000000000"}), 9000000000LL},
        // At position 0 the option would be the program itself.
        {"program position", QStringList{QStringLiteral("--after-update"), QStringLiteral("85")}, 0},
    };
    for (const AfterUpdateCase& c : cases)
        EXPECT_EQ(parseStartOptions(c.arguments).previousBuild, c.previousBuild) << c.name;
}

TEST(StartOptions, OpenUpdateCountsAnywhere)
{
    EXPECT_FALSE(parseStartOptions(command({})).openUpdate);
    EXPECT_TRUE(parseStartOptions(command({"--open-update"})).openUpdate);
    EXPECT_TRUE(parseStartOptions(command({"--after-update", "85", "--open-update"})).openUpdate);
    // Only the exact option name counts. A longer one does not.
    EXPECT_FALSE(parseStartOptions(command({"--open-updates"})).openUpdate);
}

TEST(StartOptions, ShellOpenOnlyAtPositionOne)
{
    // The flag counts only at index 1, with or without a following argument. Anywhere later it is
    // ignored.
    EXPECT_TRUE(parseStartOptions(command({"--shell-open", "x"})).shellOpen);
    EXPECT_TRUE(parseStartOptions(command({"--shell-open"})).shellOpen);
    EXPECT_FALSE(parseStartOptions(command({"--open-update", "--shell-open", "x"})).shellOpen);
    EXPECT_FALSE(parseStartOptions(command({})).shellOpen);
}

} // namespace
} // namespace kestrun::ui
