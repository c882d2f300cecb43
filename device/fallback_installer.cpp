#include "device/fallback_installer.h"

#include "device/ascii_copy.h"
#include "device/ascii_text.h"
#include "device/goios_command.h"
#include "device/libimobile_command.h"
#include "platform/device_command_runner.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <atomic>
#include <string>
#include <vector>

namespace kestrun::ui {
namespace {

constexpr std::int64_t kOutputCap = 16 * 1024 * 1024;
std::atomic<int> g_runLimitMs { 15 * 60 * 1000 };

const char* const kLibimobileFailed = "ideviceinstaller не смог поставить приложение на iPhone.";
const char* const kIdeviceToolsSilent = "«Резерв 3» ничего не ответил об установке.";
const char* const kIdeviceToolsNotStarted = "Не удалось запустить «Резерв 3».";

// Tool output shown to the user must not give the device identifier away.
QString masked(const QString& text, const std::string& udid)
{
    return QString::fromStdString(redactDeviceIdentifier(text.toStdString(), udid));
}

// The runner words its failures for go-ios; here they must name the tool
// that actually ran.
QString runnerFailure(const std::string& error, const QString& tool)
{
    return QString::fromStdString(error).replace(QStringLiteral("go-ios"), tool);
}

QString trimmedOutput(const CommandResult& run)
{
    return QString::fromStdString(run.output).trimmed();
}

bool isToolPresent(const QString& toolPath)
{
    return !toolPath.isEmpty() && QFileInfo::exists(toolPath);
}

FallbackInstallResult& withFailure(FallbackInstallResult& result, QList<QString> outputs, const std::string& udid)
{
    outputs.removeAll(QString());
    result.message
        = outputs.isEmpty() ? QString::fromUtf8(kLibimobileFailed) : masked(outputs.join(QLatin1Char('\n')), udid);
    return result;
}

CommandResult runTool(
    const QString& toolPath, const std::vector<std::string>& arguments, const EnvironmentPairs& environment)
{
    return runDeviceCommand(toolPath.toStdString(), arguments, g_runLimitMs.load(), kOutputCap, environment);
}

// Both fallbacks need the tool and, for a path outside ASCII, a verified
// copy at an ASCII path; false when the run cannot go on.
bool startFallback(FallbackInstallResult& result, AsciiCopy& copy, const QString& toolPath, const QString& ipaPath,
                   const QString& expectedSha256)
{
    if (!isToolPresent(toolPath))
        return false;
    result.attempted = true;
    prepareAsciiCopy(copy, ipaPath.toStdString(), expectedSha256.toStdString());
    if (!copy.error.empty()) {
        result.message = QString::fromStdString(copy.error);
        return false;
    }
    return true;
}

} // namespace

FallbackInstallResult installViaLibimobile(
    const QString& toolPath, const QString& ipaPath, const QString& expectedSha256, const QString& udid)
{
    FallbackInstallResult result;
    AsciiCopy copy;
    if (!startFallback(result, copy, toolPath, ipaPath, expectedSha256))
        return result;

    const std::string device = udid.toStdString();
    const QString tool = QStringLiteral("ideviceinstaller");
    QList<QString> outputs;
    for (const UsbmuxStrategy& environment : usbmuxStrategies()) {
        // Old syntax first; the new one only when the tool says it does not
        // know the old.
        for (const bool newSyntax : { false, true }) {
            const CommandResult run
                = runTool(toolPath, ideviceInstallArguments(copy.path, device, newSyntax), environment);
            if (!run.started || !run.error.empty()) {
                // A time-out or an overflowing tool would only repeat itself.
                outputs.append(runnerFailure(run.error, tool));
                return withFailure(result, outputs, device);
            }
            if (run.exitCode == 0 && !ideviceTransferFailed(run.output)) {
                result.installed = true;
                return result;
            }
            outputs.append(trimmedOutput(run));
            if (newSyntax || !ideviceSyntaxUnsupported(run.output))
                break;
        }
    }
    return withFailure(result, outputs, device);
}

FallbackInstallResult installViaIdeviceTools(
    const QString& toolPath, const QString& ipaPath, const QString& expectedSha256, const QString& udid)
{
    FallbackInstallResult result;
    AsciiCopy copy;
    if (!startFallback(result, copy, toolPath, ipaPath, expectedSha256))
        return result;

    const std::string device = udid.toStdString();
    const CommandResult run
        = runTool(toolPath, { "--udid", device, "ideviceinstaller", "install", copy.path }, EnvironmentPairs {});
    if (run.started && run.error.empty()) {
        // The tool's word alone, whatever its exit code: the device's own app
        // list, read after every install, is the real proof.
        if (kestrun::detail::lowerAscii(run.output).find("install success") != std::string::npos) {
            result.installed = true;
            return result;
        }
        const QString text = trimmedOutput(run);
        result.message = text.isEmpty() ? QString::fromUtf8(kIdeviceToolsSilent) : masked(text, device);
    } else if (run.error.empty()) {
        result.message = QString::fromUtf8(kIdeviceToolsNotStarted);
    } else {
        result.message = runnerFailure(run.error, QStringLiteral("idevice-tools"));
    }
    return result;
}

namespace detail {

void setFallbackRunLimitForTesting(std::chrono::milliseconds limit)
{
    g_runLimitMs.store(static_cast<int>(limit.count()));
}

} // namespace detail
} // namespace kestrun::ui
