/*
 * Builds the go-ios argument lists and turns what go-ios prints into Russian texts, trust checks
 * and an installed-app lookup. errorMessage, deviceFailureAdvice, technicalErrorText and
 * installFailureMessage all go through readFailure. readFailure drops the agent notice, then takes
 * the last JSON message, else the last error-level log line, else the last plain line. Each caller
 * then decides whether to show advice or raw text and how far to shorten it. Apple TV refusals and
 * trust markers are matched on an ASCII-lowercased copy, so their markers are written in lower
 * case.
 */
#include "device/goios_command.h"

#include "account/ipatool_advice.h"
#include "account/ipatool_output.h"
#include "device/ascii_text.h"
#include "platform/json_scanners.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace kestrun {
namespace {

using detail::lowerAscii;

// Returned by errorMessage and deviceFailureAdvice whenever readFailure finds no line with any
// text.
constexpr std::string_view kSilentFailure = "go-ios завершился с ошибкой и ничего не написал. Возможно, его закрыл "
                                            "антивирус или кнопка «Отключить принудительно».";
// Starts with a space because it is appended straight after a full advice sentence.
constexpr std::string_view kGoIosAnswer = " Ответ go-ios: ";
constexpr std::string_view kEllipsis = "…";

// go-ios opens every run with this notice on standard error, whatever
// happens next; it is never the reason a run failed.
constexpr std::string_view kAgentNotice = "go-ios agent is not running";

// A function-local static, built on first use and reused by every redaction.
const std::string& redactedWord()
{
    static const std::string word = "устройства";
    return word;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// True when any marker occurs as a substring; an empty list gives false.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> markers)
{
    return std::any_of(markers.begin(), markers.end(), [text](std::string_view marker) { return contains(text, marker); });
}

// Strips characters that detail::isBlank accepts from both ends; an all-blank line becomes empty,
// which lastNonEmpty then passes over.
std::string trimmedLine(std::string_view line)
{
    while (!line.empty() && detail::isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && detail::isBlank(line.back()))
        line.remove_suffix(1);
    return std::string(line);
}

// Cut at a UTF-8 character boundary, never inside a multi-byte character.
std::string shortened(const std::string& text, std::uint64_t maxBytes)
{
    // Text that already fits comes back unchanged, with no ellipsis.
    if (text.size() <= maxBytes)
        return text;
    // Walks back from the byte at maxBytes to one that starts a character (below 0x80 or above
    // 0xBF) and keeps everything before it. For example, "абв" is six bytes; with maxBytes 3, byte
    // 3 is a continuation, byte 2 starts "б", and the result is "а…". With maxBytes 0 the loop
    // never runs and only the ellipsis is returned.
    for (std::size_t cut = static_cast<std::size_t>(maxBytes); cut >= 1; --cut) {
        const auto byte = static_cast<unsigned char>(text[cut]);
        if (byte < 0x80 || byte > 0xBF)
            return text.substr(0, cut) + std::string(kEllipsis);
    }
    return std::string(kEllipsis);
}

// A key=value log value: double-quoted with backslash escapes, or up to the
// next blank.
std::string slogValue(std::string_view line, std::size_t offset)
{
    // An offset at or past the end, as when "msg=" closes the line, yields an empty value.
    if (offset >= line.size())
        return {};
    // Unquoted: the value runs to the next space or to the end of the line.
    if (line[offset] != '"') {
        const std::size_t end = line.find(' ', offset);
        return std::string(line.substr(offset, end == std::string_view::npos ? std::string_view::npos : end - offset));
    }
    std::string value;
    // Quoted: a backslash makes the next character literal, so msg="a \"b\"" gives a "b". A
    // missing closing quote takes the rest of the line.
    for (std::size_t at = offset + 1; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"')
            break;
        if (c == '\\' && at + 1 < line.size())
            ++at;
        value += line[at];
    }
    return value;
}

// The message and error of an error-level log line, in structured
// (level=ERROR msg=... err=...) or plain (... ERROR message err=...) form.
std::string slogErrorText(std::string_view line)
{
    std::string message;
    std::size_t errorSearch = 0;
    // Structured form: "level=ERROR msg=install err=boom" gives "install: boom".
    const std::size_t level = line.find("level=ERROR");
    if (level != std::string_view::npos) {
        const std::size_t msg = line.find("msg=", level);
        if (msg == std::string_view::npos)
            return {};
        // The err= search starts after "msg=", so an err= earlier in the line is not taken.
        errorSearch = msg + 4;
        message = slogValue(line, errorSearch);
    } else {
        // Plain form: the message is the trimmed text between " ERROR " and " err=", so "10:00
        // ERROR copy failed err=eof" gives "copy failed: eof".
        const std::size_t marker = line.find(" ERROR ");
        if (marker == std::string_view::npos)
            return {};
        errorSearch = marker + 7;
        const std::size_t end = line.find(" err=", errorSearch);
        message = trimmedLine(
            line.substr(errorSearch, end == std::string_view::npos ? std::string_view::npos : end - errorSearch));
    }
    const std::size_t err = line.find("err=", errorSearch);
    const std::string error = err == std::string_view::npos ? std::string() : slogValue(line, err + 4);
    if (!message.empty() && !error.empty())
        return message + ": " + error;
    // With one part missing the other is returned alone. With both missing the result is empty, so
    // lastNonEmpty moves on to an earlier line.
    return message.empty() ? error : message;
}

// Same joining for a JSON log line; a line where jsonStringField finds neither field gives empty.
std::string jsonMessage(const std::string& line)
{
    const std::string message = jsonStringField(line, "msg").value_or(std::string());
    const std::string error = jsonStringField(line, "err").value_or(std::string());
    if (!message.empty() && !error.empty())
        return message + ": " + error;
    return message.empty() ? error : message;
}

// The lines that can explain a failure: all but go-ios's agent notice.
std::vector<std::string> reportLines(const std::string& output)
{
    std::vector<std::string> lines = linesOf(output);
    // Any line containing the notice is dropped, even if it also carries other text.
    std::erase_if(lines, [](const std::string& line) { return contains(line, kAgentNotice); });
    return lines;
}

// Reads the lines from last to first and returns the first non-empty result of read, so the latest
// line that says something wins.
template<typename Read>
std::string lastNonEmpty(const std::vector<std::string>& lines, Read read)
{
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string text = read(*line);
        if (!text.empty())
            return text;
    }
    return {};
}

// What a failed run says, read in one order for every text made of it: the
// last JSON message, else the last logged error, else the last plain line.
struct FailureReason {
    // Silent means no line yielded any text; ServiceDown is an Error that points at the device
    // service.
    enum class Kind { Silent, Message, Error, ServiceDown, Plain };
    Kind kind = Kind::Silent;
    std::string text;
};

FailureReason readFailure(const std::string& output)
{
    const std::vector<std::string> lines = reportLines(output);
    // A JSON message anywhere in the output outranks a logged error on a later line, since each
    // kind is searched over all lines before the next kind is tried.
    if (std::string message = lastNonEmpty(lines, jsonMessage); !message.empty())
        return { FailureReason::Kind::Message, std::move(message) };
    if (std::string error = lastNonEmpty(lines, slogErrorText); !error.empty()) {
        // A refused connection to usbmuxd's port means Apple's device service
        // is not running; a dropped one is a different story for the humaniser.
        const bool serviceDown = contains(error, "127.0.0.1:27015") && !isAppleServiceDrop(error);
        return { serviceDown ? FailureReason::Kind::ServiceDown : FailureReason::Kind::Error, std::move(error) };
    }
    if (std::string line = lastNonEmpty(lines, trimmedLine); !line.empty())
        return { FailureReason::Kind::Plain, std::move(line) };
    // Falls back to Kind::Silent with empty text.
    return {};
}

} // namespace

std::vector<std::string> deviceListArguments() { return {"list"}; }

std::vector<std::string> deviceInfoArguments(const std::string& udid) { return {"info", "--udid=" + udid}; }

std::vector<std::string> installedAppsArguments(const std::string& udid) { return {"apps", "--udid=" + udid}; }

// Each option is a single argument with its value after "=", e.g. {"install", "--path=C:/a.ipa",
// "--udid=X"}.
std::vector<std::string> installArguments(const std::string& ipaPath, const std::string& udid)
{
    return {"install", "--path=" + ipaPath, "--udid=" + udid};
}

std::vector<std::string> pairArguments(const std::string& udid) { return {"pair", "--udid=" + udid}; }

// CR and LF each end a line, so "a\r\nb" gives {"a", "b"}: the LF right after the CR makes an
// empty piece, which is dropped.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        // When no break remains, end is text.size(), and start passes it, which ends the loop.
        start = end + 1;
    }
    return lines;
}

std::string errorMessage(const std::string& output)
{
    const FailureReason reason = readFailure(output);
    switch (reason.kind) {
    case FailureReason::Kind::Message:
    case FailureReason::Kind::Error: {
        // Russian advice from humanize wins. Without it a JSON message is shown whole, while a
        // logged error is cut to 300 bytes.
        std::string advice = humanize(reason.text);
        if (!advice.empty())
            return advice;
        return reason.kind == FailureReason::Kind::Message ? reason.text : shortened(reason.text, 300);
    }
    case FailureReason::Kind::ServiceDown:
        // The service advice is followed by the raw error, cut to 220 bytes.
        return appleServiceAdvice() + std::string(kGoIosAnswer) + shortened(reason.text, 220);
    case FailureReason::Kind::Plain:
        return "go-ios завершился с ошибкой: " + shortened(reason.text, 240);
    case FailureReason::Kind::Silent:
        break;
    }
    // Reached only for Kind::Silent.
    return std::string(kSilentFailure);
}

std::optional<std::string> deviceFailureAdvice(const std::string& output)
{
    const FailureReason reason = readFailure(output);
    switch (reason.kind) {
    case FailureReason::Kind::Message:
    case FailureReason::Kind::Error:
        // Unlike errorMessage, never returns go-ios's own text: only advice, nullopt, or the
        // silent-failure text.
        if (std::string advice = humanize(reason.text); !advice.empty())
            return advice;
        return std::nullopt;
    case FailureReason::Kind::ServiceDown:
        return appleServiceAdvice();
    case FailureReason::Kind::Plain:
        // A plain line is all there is, which no advice reads.
        return std::nullopt;
    case FailureReason::Kind::Silent:
        break;
    }
    // A run that printed nothing still gets the silent-failure text rather than nullopt.
    return std::string(kSilentFailure);
}

std::string technicalErrorText(const std::string& output, std::uint64_t maxBytes)
{
    const FailureReason reason = readFailure(output);
    // Empty only for Silent output, since every other kind carries non-empty text.
    return reason.text.empty() ? reason.text : shortened(reason.text, maxBytes);
}

std::string appleTvInstallRefusal(const std::string& output)
{
    // Markers are matched on a lowercased copy, so the installer's CamelCase error names match in
    // any case.
    const std::string lowered = lowerAscii(output);
    if (contains(lowered, "devicefamilynotsupported"))
        return "Apple TV отказалась ставить пакет: он собран не для Apple TV (DeviceFamilyNotSupported). Нужна "
               "tvOS-версия приложения, а в файле версия для iPhone или iPad.";
    if (contains(lowered, "deviceosversiontoolow"))
        return "Эта версия приложения требует более новую tvOS, чем стоит на Apple TV (DeviceOSVersionTooLow). "
               "Обновите tvOS в настройках приставки или поставьте более старую версию приложения.";
    if (contains(lowered, "incorrectarchitecture"))
        return "Apple TV отказалась ставить пакет: он собран под другой процессор (IncorrectArchitecture). Для этой "
               "приставки нужна другая сборка приложения.";
    return {};
}

std::string installFailureMessage(const std::string& output, DevicePlatform platform)
{
    // Only Apple TV gets the refusal check and the rewording; every other platform gets
    // errorMessage unchanged.
    if (platform != DevicePlatform::AppleTv)
        return errorMessage(output);
    if (std::string refusal = appleTvInstallRefusal(output); !refusal.empty())
        return refusal;
    std::string message = errorMessage(output);
    // The humaniser speaks of the iPhone; on an Apple TV that would mislead.
    if (!contains(message, "iPhone") && !contains(message, "телефон"))
        return message;
    message = "Установщик не смог поставить приложение на Apple TV. Проверьте кабель USB-C и нажмите «Обновить»; "
              "если приставка просит сопряжения, нажмите «Сопрячь с компьютером».";
    // The generic text is followed by up to 200 bytes of go-ios's own line, when there is one.
    if (const std::string tail = technicalErrorText(output, 200); !tail.empty())
        message += std::string(kGoIosAnswer) + tail;
    return message;
}

bool isTrustFailure(const std::string& output)
{
    // Matched as substrings of the lowercased output. "pair record" alone already covers "could
    // not find pair record", so any mention of a pair record counts.
    return containsAny(lowerAscii(output),
                       {"invalidhostid", "invalid host id", "pairingdialogresponsepending", "userdeniedpairing",
                        "could not find pair record", "pair record", "pairrecord", "readpair", "is the device paired",
                        "not paired"});
}

bool mentionsPairing(const std::string& output)
{
    // Broader than isTrustFailure: any occurrence of "pairing" or the trust prompt's wording
    // counts.
    return isTrustFailure(output) || containsAny(lowerAscii(output), {"pairing", "trust this computer"});
}

std::string redactDeviceIdentifier(const std::string& text, const std::string& udid)
{
    // An empty udid would be found at every position without advancing, so the text is returned
    // untouched.
    if (udid.empty())
        return text;
    std::string redacted;
    std::size_t from = 0;
    // Matches are replaced left to right without overlap; text between them is copied as is, and
    // the tail after the last match is appended.
    for (std::size_t at = text.find(udid); at != std::string::npos; at = text.find(udid, from)) {
        redacted.append(text, from, at - from);
        redacted += redactedWord();
        from = at + udid.size();
    }
    redacted.append(text, from, std::string::npos);
    return redacted;
}

std::optional<InstalledApp> findInstalledApp(const std::string& output, const std::string& bundleId)
{
    // An empty bundle id never matches.
    if (bundleId.empty())
        return std::nullopt;
    const std::vector<std::string> lines = linesOf(output);
    // Lines are searched from the last, so the newest listing wins; within a line, the first
    // object with this CFBundleIdentifier is used.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        for (const std::string& object : jsonObjectsIn(*line)) {
            if (jsonStringField(object, "CFBundleIdentifier") != bundleId)
                continue;
            InstalledApp app;
            app.bundleId = bundleId;
            // The name falls back from CFBundleDisplayName to CFBundleName to the bundle id; a
            // missing version becomes "Неизвестно".
            std::optional<std::string> name = jsonStringField(object, "CFBundleDisplayName");
            if (!name)
                name = jsonStringField(object, "CFBundleName");
            app.name = name.value_or(bundleId);
            app.version = jsonStringField(object, "CFBundleShortVersionString").value_or("Неизвестно");
            return app;
        }
    }
    return std::nullopt;
}

DeviceOutcome confirmInstallation(const std::string& output, const std::string& bundleId)
{
    // Confirmed only when a bundle id is given and found in the listing output.
    if (!bundleId.empty() && findInstalledApp(output, bundleId))
        return DeviceOutcome::Confirmed;
    return DeviceOutcome::NotConfirmed;
}

} // namespace kestrun
