#pragma once

#include <string>

namespace kestrun {

// The folder that downloaded update and tools archives go to: the settings
// folder joined with "Обновление". Not created here.
std::string updateDirectory();

// Removes the staging and retired folders that an earlier self-update left
// in the program folder appDir; true when none is left. This build applies
// no update yet, so it never leaves any.
bool removeUpdateLeftovers(const std::string& appDir);

} // namespace kestrun
