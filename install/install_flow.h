#pragma once

#include "device/goios_command.h"

#include <functional>
#include <string>

// The order of one install, apart from the tools that carry out its steps:
// prepare, install, release the package, then ask the device.
namespace kestrun {

struct InstallSteps {
    // Each returns a Russian failure text; empty means the step succeeded.
    std::function<std::string(const std::string& ipaPath)> prepare;
    std::function<std::string(const std::string& ipaPath)> install;
    std::function<DeviceOutcome()> verify;
    std::function<void(const std::string& ipaPath)> cleanup;
};

struct InstallFlowResult {
    bool installed = false; // only when the device itself confirmed the app
    std::string message; // the failure text; empty on success
};

InstallFlowResult runInstall(const std::string& ipaPath, const InstallSteps& steps);

} // namespace kestrun
