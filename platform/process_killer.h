#pragma once

#include <string>

// Ends tools that hold the device, by their executable's file name: the
// recovery step when a stuck tool keeps an iPhone busy.
namespace kestrun {

// Ends every process whose executable has this file name ("ios.exe" on
// Windows, "ios" on Linux) and waits up to timeoutMs. True only when at
// least one such process existed and all of them were ended in time; false
// when none ran, one could not be ended, or the time ran out.
//
// Windows runs `taskkill /F /IM name` from the system folder. Linux looks
// through /proc and ends only the current user's processes, never this one.
bool endProcessesByName(const std::string& executableName, int timeoutMs);

} // namespace kestrun
