/*
 * Dispatches a parsed command line to the IPA check or the device listing and delivers the reply
 * through a ReplyGate, returning the exit code. The device listing first arms a deadline on the
 * gate with a ready "timeout" reply and exit code; when deliver then returns false, the deadline
 * has already answered. Invalid command lines are refused in the reply form of the command they
 * resembled.
 */
#include "tools/inspector/inspector_run.h"

#include "platform/system_paths.h"
#include "tools/inspector/device_apps_reply.h"
#include "tools/inspector/device_apps_lister.h"
#include "tools/inspector/inspector_command.h"
#include "tools/inspector/ipa_check_reply.h"
#include "tools/inspector/ipa_checker.h"

#include <exception>
#include <thread>

namespace kestrun::inspector {
namespace {

constexpr std::chrono::milliseconds kDeviceListingDeadline { 80000 };

int deliverDeviceApps(const DeviceAppsResult& result, ReplyGate& gate)
{
    if (!gate.deliver(deviceAppsReply(result))) {
        // The deadline answered first and is ending the process with its
        // own exit code.
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return deviceAppsExitCode(result);
}

int runDeviceApps(const DeviceAppsCommand& command, ReplyGate& gate)
{
    // The timeout reply and its exit code are built up front and handed to the gate together with
    // the deadline.
    const DeviceAppsResult late = deviceAppsFailure("timeout");
    gate.armDeadline(deviceListingDeadline(), deviceAppsReply(late), deviceAppsExitCode(late));
    try {
        return deliverDeviceApps(listDeviceApps(command.udid), gate);
    } catch (const std::exception&) {
        return deliverDeviceApps(deviceAppsFailure("internal"), gate);
    }
}

int runIpaCheck(const IpaCheckCommand& command, ReplyGate& gate)
{
    IpaCheckResult result;
    try {
        result = checkIpa(command);
    } catch (const std::exception&) {
        result = ipaCheckRefusal("internal");
    }
    // No deadline is armed for an IPA check here, so its reply goes straight to the gate.
    gate.deliver(ipaCheckReply(result));
    return ipaCheckExitCode(result);
}

} // namespace

std::chrono::milliseconds deviceListingDeadline()
{
    const std::string text = environmentVariable("KESTRUN_INSPECT_DEADLINE_MS");
    // Only 1 to 9 plain digits are taken, so std::stol neither throws nor overflows: "90000" gives
    // 90 s, while "-1", "1e5" or an unset variable keep the 80 s default.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return kDeviceListingDeadline;
    return std::chrono::milliseconds(std::stol(text));
}

int runInspector(const std::vector<std::string>& arguments, ReplyGate& gate)
{
    const InspectorCommand command = parseInspectorCommand(arguments);
    switch (command.kind) {
    case InspectorCommand::Kind::IpaCheck:
        return runIpaCheck(command.ipaCheck, gate);
    case InspectorCommand::Kind::DeviceApps:
        return runDeviceApps(command.deviceApps, gate);
    case InspectorCommand::Kind::Invalid:
        break;
    }
    // The first argument was "device-apps", so the refusal uses the device-listing reply and its
    // exit code 2.
    if (command.invalidDeviceApps) {
        const DeviceAppsResult refused = deviceAppsFailure("arguments");
        gate.deliver(deviceAppsReply(refused));
        return deviceAppsExitCode(refused);
    }
    const IpaCheckResult refused = ipaCheckRefusal("arguments");
    gate.deliver(ipaCheckReply(refused));
    return ipaCheckExitCode(refused);
}

} // namespace kestrun::inspector
