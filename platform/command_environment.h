#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kestrun {

// Environment variables for a child, as (name, value) pairs of UTF-8 text,
// applied in order.
using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

// What a go-ios call needs in its environment: the agent switch for the
// "install" and "apps" calls, nothing for any other.
EnvironmentPairs commandEnvironment(const std::vector<std::string>& arguments);

} // namespace kestrun
