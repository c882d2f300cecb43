#include "platform/system_paths.h"
#include "platform/text_encoding.h"
#include "platform/unzip_command.h"

namespace kestrun {

std::vector<UnzipCommand> unzipCommands(const std::string& archive, const std::string& target)
{
    std::string system = environmentVariable("SystemRoot");
    if (system.empty())
        system = "C:\\Windows";

    // The paths reach PowerShell only through the environment: inside the
    // script text a quote or a "$" in a folder name would become code.
    std::vector<UnzipCommand> commands;
    commands.push_back({ system + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
        { "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
            "$ErrorActionPreference='Stop'; Add-Type -AssemblyName System.IO.Compression.FileSystem; "
            "[IO.Compression.ZipFile]::ExtractToDirectory($env:KESTRUN_UNZIP_ARCHIVE, $env:KESTRUN_UNZIP_TARGET)" },
        { { "KESTRUN_UNZIP_ARCHIVE", archive }, { "KESTRUN_UNZIP_TARGET", target } } });
    // tar.exe reads its arguments in the system code page, which cannot hold
    // every name.
    if (isAscii(archive) && isAscii(target))
        commands.push_back({ system + "\\System32\\tar.exe", { "-x", "-f", archive, "-C", target }, {} });
    return commands;
}

} // namespace kestrun
