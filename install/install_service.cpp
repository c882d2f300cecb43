/*
 * Checks for ipatool, then go-ios, then a connected device, and returns the message for the first
 * one missing, or an empty string when all are present.
 */
#include "install/install_service.h"

namespace kestrun {

std::string missingRequirements(const InstallEnvironment& environment)
{
    if (environment.ipatoolPath.empty())
        return "Не найден ipatool: без него скачать приложение нельзя.";
    if (environment.goIosPath.empty())
        return "Не найден go-ios: без него поставить приложение на iPhone нельзя.";
    if (environment.udid.empty())
        return "iPhone или iPad не подключён.";
    return {};
}

} // namespace kestrun
