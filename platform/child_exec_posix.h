#pragma once

// POSIX only: the pieces shared by the code that forks and executes tools.
// A child reports a failed exec through a close-on-exec status pipe, so the
// parent learns the reason while it still can name it.

#include "platform/file_descriptor.h"

#include <string>
#include <vector>

namespace kestrun::detail {

// A pipe with both ends close-on-exec and numbered above the standard
// streams, so that moving an end onto 0, 1 or 2 in a child never overwrites
// another. False with errno set on failure.
bool makeChildPipe(FileDescriptor& readEnd, FileDescriptor& writeEnd);

// The NULL-terminated pointer array execve wants; the strings must outlive it.
std::vector<char*> execArray(std::vector<std::string>& strings);

// In the child: puts fd on target for the program (clearing close-on-exec).
// False on failure, errno set.
bool moveForChild(int fd, int target) noexcept;

// In the child: closes every descriptor above the standard streams except
// `keep`, so that the program holds no other run's pipe end (which would keep
// that run reading until this program ends).
void closeOtherDescriptors(int keep) noexcept;

// In the child: sends the code (an errno value) through the status pipe and
// ends the child.
[[noreturn]] void failChild(int statusFd, int code) noexcept;

// In the parent, after closing its copy of the write end: 0 when the child
// executed the program (the pipe closed), else the code the child sent.
int readExecStatus(int statusFd);

// Waits for the child; its exit code, or -1 when it ended by a signal or
// cannot be waited for.
int waitForExitCode(pid_t pid);

} // namespace kestrun::detail
