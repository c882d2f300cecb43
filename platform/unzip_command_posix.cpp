#include "platform/text_encoding.h"
#include "platform/unzip_command.h"

namespace kestrun {

std::vector<UnzipCommand> unzipCommands(const std::string& archive, const std::string& target)
{
    // As on Windows, the first way takes both paths from the environment, so
    // that no folder name is ever read as part of a script.
    std::vector<UnzipCommand> commands;
    commands.push_back(
        { "/bin/sh", { "-c", "exec /usr/bin/unzip -qq -n \"$KESTRUN_UNZIP_ARCHIVE\" -d \"$KESTRUN_UNZIP_TARGET\"" },
            { { "KESTRUN_UNZIP_ARCHIVE", archive }, { "KESTRUN_UNZIP_TARGET", target } } });
    if (isAscii(archive) && isAscii(target))
        commands.push_back({ "/usr/bin/bsdtar", { "-x", "-f", archive, "-C", target }, {} });
    return commands;
}

} // namespace kestrun
