#pragma once

#include "platform/command_environment.h"
#include "platform/command_result.h"
#include "platform/download_progress.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrun {

struct RunOptions {
    // Called with each new progress value read from the output, on the
    // calling thread between reads; may be empty.
    std::function<void(const DownloadProgress&)> progress;
    // Variables that override the inherited environment (exact names).
    EnvironmentPairs environment;
};

// Runs a program (a path, never searched for along PATH) until it has closed
// its output and exited: no time limit, no output cap, and a grandchild that
// holds the output keeps the run going. Standard input is the null device,
// standard output and error arrive merged. `timedOut` is never set; an exit
// code that cannot be read is -1. Blocking; any thread.
CommandResult runCommand(
    const std::string& program, const std::vector<std::string>& arguments, const RunOptions& options = {});

// The one Windows command line that the usual argument parsing of a child
// splits back into exactly the program and these arguments.
std::string buildCommandLine(const std::string& program, const std::vector<std::string>& arguments);

namespace detail {

// Why the program path or an argument cannot be handed to a child as it is
// (a NUL would cut it, bytes that are not exact UTF-8 would change on the
// way), or empty when they can.
std::string refusedCommandInput(const std::string& program, const std::vector<std::string>& arguments);

// The texts of a failed start; `notFound` for a missing file or folder.
std::string startFailure(const std::string& program, bool notFound, long code);

} // namespace detail
} // namespace kestrun
