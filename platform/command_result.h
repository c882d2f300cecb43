#pragma once

#include <string>

namespace kestrun {

// The outcome of one child-tool run. A run succeeded when `error` is empty
// and `exitCode` is 0; a tool's own failure is a non-zero exit code with its
// output, never an `error`.
struct CommandResult {
    bool started = false;
    // -1 unless the tool ended by itself with a normal exit.
    int exitCode = -1;
    // Standard output and standard error merged in arrival order, raw bytes.
    std::string output;
    // A Russian sentence, set only when the runner failed or stopped the tool.
    std::string error;
    bool timedOut = false;
};

} // namespace kestrun
