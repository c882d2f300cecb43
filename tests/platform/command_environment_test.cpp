/*
 * Checks that commandEnvironment returns the single ENABLE_GO_IOS_AGENT=user pair only when the
 * first argument is exactly "install" or "apps", and no pairs for anything else.
 */
#include "platform/command_environment.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

TEST(CommandEnvironment, SwitchesTheAgentOnOnlyForInstallsAndAppLists)
{
    const EnvironmentPairs agent = { { "ENABLE_GO_IOS_AGENT", "user" } };
    EXPECT_EQ(commandEnvironment({ "install", "--path=app.ipa" }), agent);
    EXPECT_EQ(commandEnvironment({ "apps" }), agent);

    // Changed case, a trailing space, an empty string and a later position all miss, so the match
    // is exact and applies to the first argument alone.
    const std::vector<std::vector<std::string>> others = {
        {},
        { "list" },
        { "info", "--udid=1" },
        { "Install" },
        { "APPS" },
        { "--udid=1", "install" },
        { "install " },
        { "" },
    };
    for (const std::vector<std::string>& arguments : others)
        EXPECT_TRUE(commandEnvironment(arguments).empty()) << (arguments.empty() ? "(none)" : arguments.front());
}

} // namespace
} // namespace kestrun
