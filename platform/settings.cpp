#include "platform/settings.h"

#include "platform/files.h"
#include "platform/system_paths.h"
#include "platform/text_encoding.h"

namespace kestrun {

std::string settingsDirectory()
{
    // The Windows program reads %APPDATA% into a 512-character buffer and
    // gives up on anything that does not fit.
    const std::string roaming = roamingDataDirectory();
    const std::size_t units = utf8ToUtf16(roaming).size();
    const std::string base = units >= 1 && units <= 511 ? roaming : temporaryDirectory();
    return joinPath(base, "Кеструн");
}

} // namespace kestrun
