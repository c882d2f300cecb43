#pragma once

#include "platform/command_environment.h"
#include "platform/command_result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun::ui {

// Runs a tool to its end under a hard time limit and a hard output cap and
// hands back everything it printed (standard output and error merged). The
// limit counts from before the start; values below 1 count as 1. A run that
// prints exactly the cap succeeds, one byte more stops it. The environment
// is inherited unchanged unless commandEnvironment(arguments) or
// extraEnvironment give pairs, which then apply in that order. A program or
// argument that is not exact UTF-8 is refused before anything starts.
// Blocking, keeps no shared state: any thread, several at once. The failure
// texts name go-ios whatever the tool.
CommandResult runDeviceCommand(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs,
    std::int64_t maxOutputBytes, const EnvironmentPairs& extraEnvironment = {});

} // namespace kestrun::ui
