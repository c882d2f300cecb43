#include "install/install_flow.h"

namespace kestrun {

InstallFlowResult runInstall(const std::string& ipaPath, const InstallSteps& steps)
{
    if (std::string failure = steps.prepare(ipaPath); !failure.empty()) {
        steps.cleanup(ipaPath);
        return { false, std::move(failure) };
    }
    std::string failure = steps.install(ipaPath);
    // The package is let go before the device is asked: verification reads
    // only the device, and the reads may take a while.
    steps.cleanup(ipaPath);
    if (!failure.empty())
        return { false, std::move(failure) };
    if (steps.verify() == DeviceOutcome::Confirmed)
        return { true, {} };
    return { false, "iPhone не показывает установленное приложение." };
}

} // namespace kestrun
