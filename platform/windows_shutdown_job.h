#pragma once

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

// Every tool the program starts must end with the program, also when it is
// killed or crashes, so that no tool keeps the device or a file busy.
//
// Windows: the program's process joins a job that kills its members when its
// last handle closes; children inherit the membership. Linux has no such
// job: each runner ties its child to the program with a parent-death signal
// instead (bindToParentLife). Where Linux falls short: the signal is not
// inherited, so a tool's own children outlive the program.
namespace kestrun::ui {

// Standard C++ despite the namespace: the program entry knows the job by
// this name. Makes the job once per process; later calls change nothing. On
// failure false and a Russian reason in *error (cleared on entry); the
// program then runs on without the job. Linux: always true, the runners do
// the work.
bool initializeProcessJob(std::string* error = nullptr);

} // namespace kestrun::ui

namespace kestrun {

// Starts a program that outlives this one: outside the job on Windows, in a
// session of its own and without the parent-death signal on Linux. Does not
// wait for it. An empty working folder keeps the current one.
bool launchDetached(const std::string& program, const std::vector<std::string>& arguments,
    const std::string& workingDirectory, std::string* error = nullptr);

#ifndef _WIN32
// For a child between fork and exec (async-signal-safe only): the child is
// killed when the thread that started it ends, and at once when `parent`
// has already gone. Right for runners that block that thread until the child
// ends, and for the GUI thread.
void bindToParentLife(pid_t parent) noexcept;
#endif

} // namespace kestrun
