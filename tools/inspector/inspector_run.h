#pragma once

#include "tools/inspector/reply_gate.h"

#include <chrono>
#include <string>
#include <vector>

namespace kestrun::inspector {

// Runs one command line (without the program name), writes its one reply
// through the gate and returns the exit code.
int runInspector(const std::vector<std::string>& arguments, ReplyGate& gate);

// How long a device listing may take before it answers "timeout": below the
// callers' 90 s, so that they read a reply rather than kill the tool.
// KESTRUN_INSPECT_DEADLINE_MS replaces it in tests.
std::chrono::milliseconds deviceListingDeadline();

} // namespace kestrun::inspector
