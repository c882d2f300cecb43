#include "platform/command_environment.h"

namespace kestrun {

EnvironmentPairs commandEnvironment(const std::vector<std::string>& arguments)
{
    // Installs and app lists go through go-ios's user-space agent, which
    // recent devices need; every other call works without it.
    if (!arguments.empty() && (arguments.front() == "install" || arguments.front() == "apps"))
        return { { "ENABLE_GO_IOS_AGENT", "user" } };
    return {};
}

} // namespace kestrun
