/*
 * Runs a child tool through QProcess with merged output, closed input and a deadline counted from
 * before the start. Program and arguments must first round-trip exactly through UTF-8. The
 * environment is the system one plus commandEnvironment's pairs and then the caller's, and it is
 * set only when there are any. After the start, one loop drains output into a capped buffer and
 * wakes every 100 ms or sooner. It ends on exit, crash, output over the cap or the deadline, and
 * each forced stop kills the tool and waits for it.
 */
#include "platform/device_command_runner.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#ifdef Q_OS_LINUX
#include "platform/windows_shutdown_job.h"

#include <unistd.h>
#endif

namespace kestrun::ui {
namespace {

constexpr qint64 kReadChunk = 65536;
// Bounds both how late the deadline is noticed and how often the loop wakes.
constexpr qint64 kPollMs = 100;

const char* const kBadProgram = "Путь к go-ios пуст или имеет неверную кодировку.";
const char* const kBadArguments = "Параметры команды go-ios имеют неверную кодировку.";
const char* const kStartTimedOut = "go-ios не запустился за отведённое время. Повторите попытку.";
const char* const kStartFailed = "Не удалось запустить go-ios. Проверьте утилиту в разделе «Настройка».";
const char* const kCrashed = "go-ios неожиданно завершился. Повторите попытку.";
const char* const kTooLarge = "go-ios вернул слишком большой ответ. Команда остановлена; повторите подключение iPhone.";
const char* const kTimedOut = "go-ios не ответил за отведённое время. Команда остановлена. Проверьте кабель, "
                              "разблокируйте iPhone и повторите попытку.";

// The text of a string that survives decoding and encoding again unchanged
// and holds no NUL; anything else would reach the tool altered or cut.
std::optional<QString> exactUtf8(const std::string& bytes)
{
    if (bytes.find('\0') != std::string::npos || bytes.size() >= 2147483648u)
        return std::nullopt;
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Invalid UTF-8 decodes to replacement characters, so re-encoding gives different bytes and
    // the comparison below refuses it.
    const QByteArray again = text.toUtf8();
    if (static_cast<std::size_t>(again.size()) != bytes.size()
        || std::memcmp(again.constData(), bytes.data(), bytes.size()) != 0)
        return std::nullopt;
    return text;
}

// Moves what the tool has printed into `output`; false when a chunk would
// take it past the cap (that chunk is dropped).
bool drain(QProcess& process, std::string& output, qint64 cap, char* chunk)
{
    while (process.bytesAvailable() > 0) {
        const qint64 got = process.read(chunk, kReadChunk);
        if (got <= 0)
            break;
        // Tested as remaining room so size plus got never overflows; with cap 10 and 7 bytes held,
        // a 3-byte chunk fits and makes exactly 10, a 4-byte chunk fails.
        if (got > cap - static_cast<qint64>(output.size()))
            return false;
        output.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

void stop(QProcess& process)
{
    if (process.state() != QProcess::NotRunning)
        process.kill();
    // Waits with no time bound, so each stop returns only once the tool has ended.
    process.waitForFinished(-1);
}

} // namespace

CommandResult runDeviceCommand(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs,
    std::int64_t maxOutputBytes, const EnvironmentPairs& extraEnvironment)
{
    CommandResult result;
    const std::optional<QString> programText = program.empty() ? std::nullopt : exactUtf8(program);
    if (!programText) {
        result.error = kBadProgram;
        return result;
    }
    QStringList argumentTexts;
    argumentTexts.reserve(static_cast<qsizetype>(arguments.size()));
    for (const std::string& argument : arguments) {
        const std::optional<QString> text = exactUtf8(argument);
        if (!text) {
            result.error = kBadArguments;
            return result;
        }
        argumentTexts.append(*text);
    }
    const qint64 timeLimit = std::max(timeoutMs, 1);
    const qint64 cap = std::max<std::int64_t>(maxOutputBytes, 1);

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
#if defined(Q_OS_WIN)
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* creation) {
        creation->flags |= 0x08000000; // CREATE_NO_WINDOW: console tools never open a window
    });
#elif defined(Q_OS_LINUX)
    // getpid runs here in the parent while the lambda runs in the forked child, so
    // bindToParentLife receives the launcher's process id, not the child's.
    process.setChildProcessModifier([parent = ::getpid()] { bindToParentLife(parent); });
#endif
    process.setProgram(*programText);
    process.setArguments(argumentTexts);

    EnvironmentPairs pairs = commandEnvironment(arguments);
    pairs.insert(pairs.end(), extraEnvironment.begin(), extraEnvironment.end());
    // QProcessEnvironment::insert replaces an existing name, so a caller's pair overrides both the
    // system value and a commandEnvironment pair of the same name.
    if (!pairs.empty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : pairs)
            environment.insert(QString::fromUtf8(name), QString::fromUtf8(value));
        process.setProcessEnvironment(environment);
    }

    QElapsedTimer clock;
    clock.start();
    process.start(QIODevice::ReadOnly);
    // The start wait spends time from the same clock, so a slow start leaves less time for the
    // run.
    if (!process.waitForStarted(static_cast<int>(timeLimit))) {
        const bool startTimedOut = process.error() == QProcess::Timedout;
        stop(process);
        result.error = startTimedOut ? kStartTimedOut : kStartFailed;
        return result;
    }

    result.started = true;
    std::unique_ptr<char[]> chunk(new char[kReadChunk]);
    for (;;) {
        // A tool that has ended is judged by how it ended, even when the
        // deadline passed meanwhile.
        if (process.state() == QProcess::NotRunning) {
            if (!drain(process, result.output, cap, chunk.get())) {
                result.error = kTooLarge;
                break;
            }
            // After a crash exitCode stays -1 and only the error is set.
            if (process.exitStatus() == QProcess::CrashExit)
                result.error = kCrashed;
            else
                result.exitCode = process.exitCode();
            break;
        }
        // Drained before the deadline test so output that arrived just before the limit still
        // lands in the result.
        if (!drain(process, result.output, cap, chunk.get())) {
            result.error = kTooLarge;
            stop(process);
            break;
        }
        const qint64 left = timeLimit - clock.elapsed();
        if (left <= 0) {
            result.timedOut = true;
            result.error = kTimedOut;
            stop(process);
            break;
        }
        // Wakes on new output or after at most 100 ms, so the deadline is checked at least that
        // often.
        process.waitForReadyRead(static_cast<int>(std::min(left, kPollMs)));
    }
    return result;
}

} // namespace kestrun::ui
