/*
 * Reads a device's installed and offloaded app lists by running external tools in turn and merging
 * their output into one DeviceAppLists. The inspector is tried first. When it fails and the
 * request is still current, go-ios supplies the installed list, and ideviceinstaller runs only if
 * the offloaded list is still empty. The generation counter is checked before the fallbacks and
 * before each ideviceinstaller attempt, so a superseded read stops starting new processes. Each
 * tool has its own timeout, and all share the 16 MiB output cap.
 */
#include "app/device_apps_job.h"

#include "device/libimobile_command.h"
#include "platform/device_command_runner.h"
#include "platform/tool_locator.h"

#include <algorithm>
#include <optional>

namespace kestrun::ui {
namespace {

constexpr std::int64_t kOutputCap = 16 * 1024 * 1024;
constexpr int kInspectorTimeoutMs = 90000;
constexpr int kGoIosTimeoutMs = 30000;
constexpr int kIdeviceTimeoutMs = 60000;

// A request without a counter never goes stale; otherwise it stays current only while the window's
// counter equals the value taken for this read.
bool stillCurrent(const DeviceAppsRequest& request)
{
    return !request.generationCounter || request.generationCounter->load() == request.generation;
}

// Drops the demoted records and keeps the bundle identifier, name and version of the rest, in
// their order.
std::vector<kestrun::InstalledApp> notOffloaded(const std::vector<DeviceAppRecord>& records)
{
    std::vector<kestrun::InstalledApp> installed;
    for (const DeviceAppRecord& record : records)
        if (!record.demoted)
            installed.push_back({ record.bundleId, record.name, record.version });
    return installed;
}

std::string inspectorNote(const InspectorDeviceApps& reply, const std::string& udid)
{
    // Nothing the user can change: a device too old to report offloaded
    // apps, or an inspector built without the listing (the Windows build);
    // go-ios and ideviceinstaller read the lists instead.
    if (reply.errorCode == "old_ios" || reply.errorCode == "unavailable")
        return {};
    if (reply.errorCode == "unsupported")
        return "проверка IPA в папке программы устарела и списка приложений не знает.";
    if (!reply.message.empty())
        return redactDeviceIdentifier(reply.message, udid);
    return "проверка IPA не ответила списком приложений.";
}

// True when the inspector gave the whole answer.
bool readThroughInspector(const DeviceAppsRequest& request, DeviceAppLists& lists)
{
    if (request.inspectorPath.empty()) {
        lists.note
            = "нет проверки IPA (" + executableName("kestrun-ipa-inspect") + "), а без неё выгруженные не прочитать.";
        return false;
    }
    const CommandResult run = runDeviceCommand(
        request.inspectorPath, inspectorDeviceAppsArguments(request.udid), kInspectorTimeoutMs, kOutputCap);
    // Output is parsed only when the process started and the runner reported no error. A failed
    // run, a reply that is not ok or a non-zero exit sets only the note and leaves the lists
    // alone.
    const bool ran = run.started && run.error.empty();
    const InspectorDeviceApps reply = ran ? parseInspectorDeviceApps(run.output) : InspectorDeviceApps();
    if (!ran || !reply.ok || run.exitCode != 0) {
        lists.note = inspectorNote(reply, request.udid);
        return false;
    }
    lists.installed = notOffloaded(reply.apps);
    lists.offloaded = cloudApps(reply.apps, request.catalogueText);
    // This count skips web clips, while the go-ios path counts every record.
    lists.appCount = int(std::count_if(
        reply.apps.begin(), reply.apps.end(), [](const DeviceAppRecord& app) { return !isWebClip(app.bundleId); }));
    return true;
}

void readThroughGoIos(const DeviceAppsRequest& request, DeviceAppLists& lists)
{
    const CommandResult run
        = runDeviceCommand(request.goIosPath, installedAppsArguments(request.udid), kGoIosTimeoutMs, kOutputCap);
    if (!run.error.empty()) {
        lists.error = run.error;
    } else if (!run.started) {
        lists.error = "Не удалось запустить go-ios для чтения приложений.";
    } else if (run.exitCode != 0) {
        // go-ios's own English never reaches the status line: words no
        // advice reads get a general sentence.
        const std::optional<std::string> advice = deviceFailureAdvice(run.output);
        // Advice read from the output wins; otherwise a fixed message is chosen by the appleTv
        // flag.
        lists.error = advice ? redactDeviceIdentifier(*advice, request.udid)
            : request.appleTv
            ? "Не удалось прочитать список приложений на Apple TV. Отключите и подключите кабель USB-C и нажмите "
              "«Обновить»."
            : "Не удалось прочитать список приложений на iPhone. Отключите и подключите кабель, разблокируйте "
              "iPhone и нажмите «Обновить».";
    } else {
        const std::vector<DeviceAppRecord> records = parseDeviceApps(run.output);
        lists.installed = notOffloaded(records);
        lists.appCount = int(records.size());
        lists.offloaded = cloudApps(records, request.catalogueText);
    }
}

// Both ways to reach usbmuxd, each in the new syntax and then the old one,
// until a listing succeeds. Empty when none did.
std::vector<DeviceAppRecord> listThroughIdeviceInstaller(const DeviceAppsRequest& request)
{
    for (const UsbmuxStrategy& environment : usbmuxStrategies()) {
        for (const bool oldSyntax : { false, true }) {
            if (!stillCurrent(request))
                return {};
            const CommandResult run = runDeviceCommand(request.ideviceInstallerPath,
                ideviceListArguments(request.udid, oldSyntax), kIdeviceTimeoutMs, kOutputCap, environment);
            // A launch or runner failure ends the whole search, not just this strategy.
            if (!run.started || !run.error.empty())
                return {};
            if (run.exitCode == 0)
                return parseInstallationProxyPlist(run.output);
            // A failure other than unsupported syntax skips the old-syntax retry and moves on to
            // the next usbmux strategy.
            if (!ideviceSyntaxUnsupported(run.output))
                break;
        }
    }
    return {};
}

} // namespace

DeviceAppLists readDeviceAppLists(const DeviceAppsRequest& request)
{
    DeviceAppLists lists;
    lists.udid = request.udid;
    lists.generation = request.generation;

    // The fallbacks run only when the inspector failed and the read is still current; a full
    // answer from the inspector skips both.
    if (!readThroughInspector(request, lists) && stillCurrent(request)) {
        readThroughGoIos(request, lists);
        if (!request.ideviceInstallerPath.empty() && lists.offloaded.empty()) {
            const std::vector<DeviceAppRecord> records = listThroughIdeviceInstaller(request);
            if (!records.empty()) {
                lists.offloaded = cloudApps(records, request.catalogueText);
                // When go-ios failed, the ideviceinstaller records replace its lists entirely and
                // the error is cleared, so the result becomes usable.
                if (!lists.error.empty()) {
                    lists.error.clear();
                    lists.installed = notOffloaded(records);
                    lists.appCount = int(records.size());
                } else if (lists.appCount >= 0) {
                    // Otherwise the count becomes installed plus offloaded, so 40 installed and 3
                    // offloaded give 43, replacing the record count from go-ios.
                    lists.appCount = int(lists.installed.size() + lists.offloaded.size());
                }
            }
        }
    }

    // The Apple TV keeps no offloaded apps worth offering.
    if (request.appleTv) {
        // The note is cleared too, so the set-top box gets no warning about missing offloaded
        // apps.
        lists.offloaded.clear();
        lists.note.clear();
    }
    return lists;
}

} // namespace kestrun::ui
