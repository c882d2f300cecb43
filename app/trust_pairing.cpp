/*
 * Repeats go-ios pairing for one device until it succeeds, the user refuses, go-ios cannot be
 * started, the request is cancelled or the deadline passes. Each try is a blocking device command
 * with its own timeout and output cap. A failure that is none of these is retried after the
 * request's pause. The messages name the Apple TV or the iPhone according to the request.
 */
#include "app/trust_pairing.h"

#include "device/goios_command.h"
#include "platform/device_command_runner.h"

#include <thread>

namespace kestrun::ui {
namespace {

// 16 MiB, that is 16777216 bytes, the most output one run may return.
constexpr std::int64_t kPairOutputCap = 16 * 1024 * 1024;

std::string asciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

TrustPairingResult runTrustPairing(const TrustPairingRequest& request)
{
    // Fixed once from the injected clock, so tests control how many tries fit.
    const std::chrono::steady_clock::time_point deadline = request.clock() + request.deadline;
    for (;;) {
        // Cancellation gives paired false with an empty message.
        if (request.cancel && request.cancel->load())
            return {};
        const CommandResult result = runDeviceCommand(request.goIosPath, pairArguments(request.udid),
                                                      request.runTimeoutMs, kPairOutputCap);
        // Success needs a start, no error text and exit code 0.
        if (result.started && result.error.empty() && result.exitCode == 0)
            return {true, QString()};
        // A program that cannot start will not start on the next try either, so this ends at once.
        if (!result.started)
            return {false, QStringLiteral("Не удалось запустить go-ios.")};
        // Output and error are searched lower-cased, so any capitalisation of the refusal code
        // matches; a refusal ends without retrying.
        if (asciiLower(result.output + '\n' + result.error).find("userdeniedpairing") != std::string::npos) {
            return {false, request.appleTv
                               ? QStringLiteral("На Apple TV отклонили запрос на сопряжение. Отключите и подключите "
                                                "кабель, затем нажмите «Сопрячь с компьютером» ещё раз.")
                               : QStringLiteral("На iPhone выбрали «Не доверять». Отключите и подключите кабель, затем "
                                                "нажмите «Доверять заново» ещё раз.")};
        }
        // Checked only after a failed try, so a try started just before the deadline still runs to
        // its own timeout.
        if (request.clock() >= deadline)
            break;
        // sleep_for resumes after interruptions by itself.
        std::this_thread::sleep_for(request.pause);
    }
    return {false, request.appleTv
                       ? QStringLiteral("Apple TV не ответила на запрос сопряжения. Проверьте, что приставка включена и "
                                        "подключена кабелем USB-C с передачей данных, и нажмите «Сопрячь с "
                                        "компьютером» ещё раз.")
                       : QStringLiteral("iPhone не подтвердил доверие. Разблокируйте его и нажмите «Доверять заново» "
                                        "ещё раз. Если окно «Доверять?» не появляется, откройте Apple Devices с "
                                        "подключённым iPhone и подтвердите доверие там.")};
}

} // namespace kestrun::ui
