#include "update/updater.h"

#include "platform/files.h"
#include "platform/settings.h"

namespace kestrun {

std::string updateDirectory()
{
    return joinPath(settingsDirectory(), "Обновление");
}

bool removeUpdateLeftovers(const std::string& /*appDir*/)
{
    return true;
}

} // namespace kestrun
