#pragma once

#include "platform/command_environment.h"

#include <string>
#include <vector>

namespace kestrun {

// One way of unpacking a ZIP archive, run as a child process by the caller.
struct UnzipCommand {
    std::string program; // full path
    std::vector<std::string> arguments;
    EnvironmentPairs environment; // added to the child's environment
};

// The ways to unpack archive into the existing folder target, in the order
// in which to try them. The first is always there and reads both paths from
// KESTRUN_UNZIP_ARCHIVE and KESTRUN_UNZIP_TARGET, never from its command
// line; a second, which takes them as arguments, follows only when both are
// plain ASCII.
//
// Windows: PowerShell's ZipFile.ExtractToDirectory, then tar.exe, both from
// %SystemRoot% (C:\Windows when unset). Linux stands in with unzip through
// the shell, then bsdtar, the same program as Windows' tar.exe.
std::vector<UnzipCommand> unzipCommands(const std::string& archive, const std::string& target);

} // namespace kestrun
