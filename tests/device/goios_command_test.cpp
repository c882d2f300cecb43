/*
 * Checks how go-ios command lines are built and how its mixed output is read: argument lists for
 * each command, splitting output into lines, turning the error into Russian advice or a raw text
 * cut to size, masking the device identifier, and finding an app in an apps listing. Most tests
 * give errorMessage or a related function a string that starts with kAgentJson or kAgentSlog and
 * ends with an error line, because go-ios opens each run with that notice. Expected advice is
 * built through humanize and appleServiceAdvice from the advice header, so the tests stay in step
 * when the advice wording changes.
 */
#include "device/goios_command.h"

#include "account/ipatool_advice.h"

#include <gtest/gtest.h>

namespace kestrun {
namespace {

using Arguments = std::vector<std::string>;

// Used both as the udid in argument lists and as the text to mask. The masking tests rely on it
// appearing verbatim in the outputs.
const std::string kUdid = "00008101-000A1B2C3D4E5F60";

// The exact text errorMessage returns when go-ios left nothing to show: empty or blank output, or
// only the agent notice. It tells the user that go-ios failed without a word and may have been
// closed by an antivirus or a forced disconnect.
const std::string kSilent = "go-ios завершился с ошибкой и ничего не написал. Возможно, его закрыл антивирус или "
                            "кнопка «Отключить принудительно».";

// go-ios opens every run with this notice, in JSON or in slog form.
const std::string kAgentJson
    = "{\"time\":\"2026-01-01T10:00:00.000Z\",\"level\":\"WARN\",\"msg\":\"go-ios agent is not running. You might need "
      "to start it with 'ios tunnel start' for ios17+. Use ENABLE_GO_IOS_AGENT=user for userspace tunnel or "
      "ENABLE_GO_IOS_AGENT=kernel for kernel tunnel for the experimental daemon mode.\"}\n";
// The same notice in key=value form. It is at WARN level, so the readers skip it just as they skip
// the JSON one.
const std::string kAgentSlog
    = "time=2026-01-01T10:00:00.000Z level=WARN msg=\"go-ios agent is not running. You might need to start it with "
      "'ios tunnel start' for ios17+. Use ENABLE_GO_IOS_AGENT=user for userspace tunnel or "
      "ENABLE_GO_IOS_AGENT=kernel for kernel tunnel for the experimental daemon mode.\"\n";

// Builds one ERROR-level go-ios JSON line with msg and err fields and a trailing newline. The
// values are pasted in without escaping, so callers pass text that has no quotes or backslashes.
std::string jsonError(const std::string& msg, const std::string& err)
{
    return "{\"time\":\"2026-01-01T10:00:00.100Z\",\"level\":\"ERROR\",\"msg\":\"" + msg + "\",\"err\":\"" + err
        + "\"}\n";
}

// Each letter is two bytes in UTF-8, so cyrillic(n) is 2n bytes long. The cut tests use this to
// make a byte limit fall inside a letter.
std::string cyrillic(std::size_t letters)
{
    std::string text;
    for (std::size_t i = 0; i < letters; ++i)
        text += "ж";
    return text;
}

// Each option travels with its value in a single argument such as "--udid=" + id. A path with
// spaces and Cyrillic therefore stays whole, and an empty udid still yields "--udid=".
TEST(GoIosArguments, PutEachOptionAndValueIntoOneArgument)
{
    EXPECT_EQ(deviceListArguments(), Arguments{"list"});
    EXPECT_EQ(deviceInfoArguments(kUdid), (Arguments{"info", "--udid=" + kUdid}));
    EXPECT_EQ(installedAppsArguments(kUdid), (Arguments{"apps", "--udid=" + kUdid}));
    EXPECT_EQ(installArguments("C:\\Временные файлы\\app.ipa", kUdid),
              (Arguments{"install", "--path=C:\\Временные файлы\\app.ipa", "--udid=" + kUdid}));
    EXPECT_EQ(pairArguments(""), (Arguments{"pair", "--udid="}));
}

TEST(LinesOf, SplitsAtEveryBreakAndDropsEmptyPieces)
{
    // "\r\n", a lone "\n" and a lone "\r" each end a piece. The empty piece between "\n\n" is
    // dropped, while " c " keeps its blanks because pieces are not trimmed.
    EXPECT_EQ(linesOf("a\r\nb\n\n c \rd"), (Arguments{"a", "b", " c ", "d"}));
    EXPECT_EQ(linesOf("\r\n\n"), Arguments{});
    // A piece made only of blanks counts as non-empty and is kept.
    EXPECT_EQ(linesOf("  \n"), Arguments{"  "});
}

TEST(ErrorMessage, SaysSoWhenGoIosWroteNothing)
{
    // Empty output, output of line breaks only, and output of whitespace only all count as
    // silence.
    for (const std::string& output : {std::string(), std::string("\r\n\n\r"), std::string(" \t\n\t \r\n")})
        EXPECT_EQ(errorMessage(output), kSilent);
}

TEST(ErrorMessage, NeverBlamesTheAgentNotice)
{
    // The notice speaks of a tunnel, which the advice would read as a broken
    // connection to the iPhone.
    EXPECT_EQ(errorMessage(kAgentJson), kSilent);
    EXPECT_EQ(errorMessage(kAgentSlog), kSilent);
    // When a Go panic follows the notice, the last line (the signal line) is shown after the
    // general Russian prefix.
    const std::string panic = kAgentJson
        + "panic: runtime error: invalid memory address or nil pointer dereference\n"
          "[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x5c2f1a]\n";
    EXPECT_EQ(errorMessage(panic),
              "go-ios завершился с ошибкой: [signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x5c2f1a]");
    // technicalErrorText also skips the notice, but it returns an empty string rather than
    // kSilent.
    EXPECT_EQ(technicalErrorText(kAgentJson, 160), "");
}

TEST(ErrorMessage, HumanizesTheLastJsonMessage)
{
    const std::string notFound = kAgentJson
        + jsonError("Device not found: " + kUdid, "Device '" + kUdid + "' not found. Is it attached to the machine?");
    // msg and err are joined with ": " and passed through humanize. The not-found text becomes
    // advice that begins by saying the iPhone was not found.
    const std::string message = errorMessage(notFound);
    EXPECT_EQ(message, humanize("Device not found: " + kUdid + ": Device '" + kUdid
                                + "' not found. Is it attached to the machine?"));
    EXPECT_TRUE(message.starts_with("iPhone не найден")) << message;

    const std::string pairRecord = kAgentJson
        + jsonError("failed getting info", "could not retrieve PairRecord with error: Error reading PairRecord: EOF");
    // The pair record error maps to the trust advice and also counts as a trust failure.
    EXPECT_TRUE(errorMessage(pairRecord).starts_with("iPhone подключён кабелем, но ещё не доверяет")) << errorMessage(pairRecord);
    EXPECT_TRUE(isTrustFailure(pairRecord));
}

TEST(ErrorMessage, ShowsAnUnknownJsonMessageWhole)
{
    const std::string longError(1000, 'x');
    // A message humanize does not know is shown whole. The 1000-byte error from a JSON line is not
    // cut, unlike the 300-byte limit on structured log lines.
    EXPECT_EQ(errorMessage(kAgentJson + jsonError("strange thing", longError)), "strange thing: " + longError);
    // When msg or err is empty, only the other one is shown, without the ": " joiner.
    EXPECT_EQ(errorMessage("{\"msg\":\"only a message\"}"), "only a message");
    EXPECT_EQ(errorMessage("{\"msg\":\"\",\"err\":\"only an error\"}"), "only an error");
}

TEST(ErrorMessage, AJsonLineAnywhereBeatsALogLineAtTheEnd)
{
    // The JSON error comes first and a slog ERROR line and a plain line follow it. Both functions
    // still read the JSON line.
    const std::string output = jsonError("strange thing", "went wrong")
        + "time=2026-01-01T10:00:01.000Z level=ERROR msg=\"later\" err=\"log line\"\nplain tail\n";
    EXPECT_EQ(errorMessage(output), "strange thing: went wrong");
    EXPECT_EQ(technicalErrorText(output, 160), "strange thing: went wrong");
}

TEST(ErrorMessage, ReadsStructuredLogLines)
{
    struct Case {
        const char* name;
        std::string output;
        std::string expected;
    };
    // Quoted values end at an unescaped quote, with \" kept as a quote mark, and unquoted values
    // end at the first blank. A plain log line gives the words after ERROR up to its err=, with
    // the double blank trimmed. Only upper-case level=ERROR counts, so the lower-case line falls
    // through to the last-plain-line form. The 400-byte error is cut so that "odd: " plus 295
    // bytes makes 300 bytes, followed by an ellipsis.
    const std::vector<Case> cases = {
        {"quoted message and error",
         kAgentSlog + "time=2026-01-01T10:00:00.100Z level=ERROR msg=\"strange thing\" err=\"went wrong\"\n",
         "strange thing: went wrong"},
        {"escaped quotes", "level=ERROR msg=\"say \\\"hi\\\" now\" err=plain\n", "say \"hi\" now: plain"},
        {"unquoted values end at a blank", "level=ERROR msg=strange thing err=went wrong\n", "strange: went"},
        {"no error", "level=ERROR msg=\"strange thing\"\n", "strange thing"},
        {"plain log line", "2026/01/01 10:00:00 ERROR strange thing  err=went wrong\n", "strange thing: went"},
        {"other levels are not errors",
         "level=WARN msg=\"careful\" err=x\nlevel=error msg=\"small letters\"\n",
         "go-ios завершился с ошибкой: level=error msg=\"small letters\""},
        {"long error cut at 300 bytes", "level=ERROR msg=\"odd\" err=\"" + std::string(400, 'y') + "\"\n",
         "odd: " + std::string(295, 'y') + "…"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorMessage(c.output), c.expected) << c.name;
}

TEST(ErrorMessage, PointsToTheAppleServiceWhenItsPortRefuses)
{
    // A refused connection to port 27015 becomes appleServiceAdvice followed by "Ответ go-ios: "
    // and go-ios's own words. Those words keep the local address and port.
    const std::string error = "failed getting device list: dial tcp 127.0.0.1:27015: connectex: No connection could "
                              "be made because the target machine actively refused it.";
    const std::string refused = kAgentSlog
        + "time=2026-01-01T10:00:00.100Z level=ERROR msg=\"failed getting device list\" err=\"dial tcp "
          "127.0.0.1:27015: connectex: No connection could be made because the target machine actively refused "
          "it.\"\n";
    EXPECT_EQ(errorMessage(refused), appleServiceAdvice() + " Ответ go-ios: " + error);

    // A connection closed by the remote side on the same port does not get that form. It only goes
    // through humanize, which must still give some text.
    for (const char* drop : {"wsarecv: An existing connection was forcibly closed by the remote host.",
                             "forcibly closed"}) {
        const std::string dropped = "level=ERROR msg=\"failed getting device list\" err=\"read tcp "
                                    "127.0.0.1:50000->127.0.0.1:27015: "
            + std::string(drop) + "\"\n";
        const std::string text = "failed getting device list: read tcp 127.0.0.1:50000->127.0.0.1:27015: " + std::string(drop);
        EXPECT_EQ(errorMessage(dropped), humanize(text)) << drop;
        EXPECT_FALSE(humanize(text).empty()) << drop;
    }
}

TEST(ErrorMessage, CutsALastPlainLineAtACharacterBoundary)
{
    // 500 letters are 1000 bytes, and the shown part stops at 240 bytes (120 letters) before the
    // ellipsis. With "a" in front, 240 bytes would end inside the 120th letter, so the cut steps
    // back to 239 bytes: "a" plus 119 letters.
    const std::string letters = cyrillic(500);
    const std::string prefix = "go-ios завершился с ошибкой: ";
    EXPECT_EQ(errorMessage("first\n" + letters + "\n"), prefix + cyrillic(120) + "…");
    // One ASCII byte in front moves the cut into a letter, so it steps back.
    EXPECT_EQ(errorMessage("a" + letters), prefix + "a" + cyrillic(119) + "…");
}

// The device card gets the advice that fits, or nothing when none does: go-ios's
// English is never the advice.
TEST(DeviceFailureAdvice, IsRussianOrNothing)
{
    // This pair record error uses the "could not find pair record" wording, which humanize knows,
    // so advice comes back for it.
    const std::string pairRecord = jsonError("failed getting info", "could not find pair record for " + kUdid);
    // Each case expects kSilent for silence, and the humanized advice or appleServiceAdvice alone
    // when the failure is known. Anything else gives nullopt, including a lower-case fatal JSON
    // line, an EOF error or a panic.
    const struct {
        const char* name;
        std::string output;
        std::optional<std::string> expected;
    } cases[] = {
        {"nothing written", kAgentJson, kSilent},
        {"blank lines", " \t\n\t \r\n", kSilent},
        {"an unknown JSON message", kAgentJson + R"({"level":"fatal","msg":"failed getting device list"})" + "\n",
         std::nullopt},
        {"an unknown JSON message with its error", jsonError("failed getting device info", "EOF"), std::nullopt},
        {"a JSON message the advice knows", pairRecord,
         humanize("failed getting info: could not find pair record for " + kUdid)},
        {"an unknown log line", kAgentSlog + "level=ERROR msg=\"failed getting device list\" err=EOF\n",
         std::nullopt},
        {"a refused port in a log line",
         "level=ERROR msg=\"failed getting device list\" err=\"dial tcp 127.0.0.1:27015: connectex: No connection "
         "could be made because the target machine actively refused it.\"\n",
         appleServiceAdvice()},
        {"a plain last line", "panic: runtime error: index out of range [3] with length 3\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceFailureAdvice(c.output), c.expected) << c.name;
    // errorMessage still shows the unknown English words; only deviceFailureAdvice withholds them.
    EXPECT_EQ(errorMessage(jsonError("failed getting device info", "EOF")), "failed getting device info: EOF")
        << "elsewhere the words are still shown";
}

TEST(TechnicalErrorText, GivesTheRawLineCut)
{
    // technicalErrorText returns the raw message, trimmed, with no humanize and no prefix. A limit
    // of 0 leaves only the ellipsis. A limit of 5 bytes on 20 bytes of letters ends inside the
    // third letter, so 4 bytes (two letters) are kept.
    EXPECT_EQ(technicalErrorText("", 160), "");
    EXPECT_EQ(technicalErrorText(" \n\t\n", 160), "");
    EXPECT_EQ(technicalErrorText("anything", 0), "…");
    EXPECT_EQ(technicalErrorText(jsonError("Device not found", "gone"), 160), "Device not found: gone")
        << "no advice, no prefix";
    // The log line is chosen over the "  tail  " line that follows it.
    EXPECT_EQ(technicalErrorText("level=ERROR msg=\"odd\" err=\"x\"\n  tail  \n", 160), "odd: x");
    EXPECT_EQ(technicalErrorText("  tail  \n", 160), "tail");
    EXPECT_EQ(technicalErrorText(cyrillic(10), 5), cyrillic(2) + "…");
}

TEST(AppleTvInstallRefusal, ExplainsTheThreeRefusalsInOrder)
{
    // Matching ignores case. When several refusals appear, a fixed order decides wherever each
    // sits in the text: device family first, then OS version, then architecture.
    EXPECT_EQ(appleTvInstallRefusal("ApplicationVerificationFailed DEVICEFAMILYNOTSUPPORTED, DeviceOSVersionTooLow"),
              "Apple TV отказалась ставить пакет: он собран не для Apple TV (DeviceFamilyNotSupported). Нужна "
              "tvOS-версия приложения, а в файле версия для iPhone или iPad.");
    EXPECT_EQ(appleTvInstallRefusal("err: DeviceOSVersionTooLow IncorrectArchitecture"),
              "Эта версия приложения требует более новую tvOS, чем стоит на Apple TV (DeviceOSVersionTooLow). "
              "Обновите tvOS в настройках приставки или поставьте более старую версию приложения.");
    EXPECT_EQ(appleTvInstallRefusal("IncorrectArchitecture"),
              "Apple TV отказалась ставить пакет: он собран под другой процессор (IncorrectArchitecture). Для этой "
              "приставки нужна другая сборка приложения.");
    // Text with no known refusal gives an empty string.
    EXPECT_EQ(appleTvInstallRefusal("installation failed"), "");
}

TEST(InstallFailureMessage, SpeaksOfTheAppleTvWhereTheAdviceSpeaksOfAnIphone)
{
    const std::string refusal = jsonError("failed installing", "DeviceFamilyNotSupported");
    // On an Apple TV a known refusal wins over the general advice. An iPhone or iPad, and any
    // other platform value such as 7, gets errorMessage unchanged.
    EXPECT_EQ(installFailureMessage(refusal, DevicePlatform::AppleTv), appleTvInstallRefusal(refusal));
    EXPECT_EQ(installFailureMessage(refusal, DevicePlatform::IPhoneOrIPad), errorMessage(refusal));
    EXPECT_EQ(installFailureMessage(refusal, static_cast<DevicePlatform>(7)), errorMessage(refusal));

    // This Apple TV text replaces advice that speaks of an iPhone.
    const std::string tvText = "Установщик не смог поставить приложение на Apple TV. Проверьте кабель USB-C и "
                               "нажмите «Обновить»; если приставка просит сопряжения, нажмите «Сопрячь с компьютером».";
    const std::string notFound = kAgentJson + jsonError("Device not found", "is it attached?");
    // The next check only means something while the not-found advice names an iPhone.
    ASSERT_NE(errorMessage(notFound).find("iPhone"), std::string::npos);
    EXPECT_EQ(installFailureMessage(notFound, DevicePlatform::AppleTv),
              tvText + " Ответ go-ios: Device not found: is it attached?");

    const std::string longTail = jsonError("Device not found", std::string(300, 'z'));
    // The go-ios words after the Apple TV text are cut at 200 bytes: "Device not found: " is 18
    // bytes, plus 182 z, then the ellipsis.
    EXPECT_EQ(installFailureMessage(longTail, DevicePlatform::AppleTv),
              tvText + " Ответ go-ios: Device not found: " + std::string(182, 'z') + "…");

    const std::string unknown = jsonError("strange thing", "went wrong");
    // A failure the advice does not know gets the same text on an Apple TV as errorMessage gives.
    EXPECT_EQ(installFailureMessage(unknown, DevicePlatform::AppleTv), "strange thing: went wrong");
}

TEST(TrustMarkers, TellTrustFailuresFromMentionsOfPairing)
{
    // Each marker matches regardless of case and counts both as a trust failure and as a mention
    // of pairing. The two texts in the next loop mention pairing but are not failures.
    for (const char* output : {"InvalidHostID", "invalid host id", "PairingDialogResponsePending",
                               "UserDeniedPairing", "COULD NOT FIND PAIR RECORD", "no pair record", "PairRecord",
                               "readPair failed", "Is the device paired?", "device not paired"}) {
        EXPECT_TRUE(isTrustFailure(output)) << output;
        EXPECT_TRUE(mentionsPairing(output)) << output;
    }
    for (const char* output : {"waiting for the pairing dialog", "Tap Trust This Computer on the device"}) {
        EXPECT_FALSE(isTrustFailure(output)) << output;
        EXPECT_TRUE(mentionsPairing(output)) << output;
    }
    // Neither the agent notice nor a not-found error counts as a mention of pairing.
    EXPECT_FALSE(mentionsPairing(kAgentJson + jsonError("Device not found", "gone")));
}

TEST(RedactDeviceIdentifier, MasksEveryCopyOfTheExactIdentifier)
{
    // Every exact copy becomes the same Russian word. Matching is case-sensitive, and an empty
    // identifier changes nothing. Copies are taken left to right without overlap, so "AAAAA" with
    // "AA" gives two replacements and a trailing A.
    EXPECT_EQ(redactDeviceIdentifier("Device not found: " + kUdid + ": Device '" + kUdid + "' gone", kUdid),
              "Device not found: устройства: Device 'устройства' gone");
    EXPECT_EQ(redactDeviceIdentifier("id " + kUdid, ""), "id " + kUdid);
    EXPECT_EQ(redactDeviceIdentifier("id 00008101-000a1b2c3d4e5f60", kUdid), "id 00008101-000a1b2c3d4e5f60");
    EXPECT_EQ(redactDeviceIdentifier("AAAAA", "AA"), "устройстваустройстваA");
}

TEST(RedactDeviceIdentifier, LeavesNoIdentifierInAnyFailureText)
{
    // The identifier appears in JSON, slog, plain log and bare lines, and in the not-found form
    // that humanize rewrites.
    const std::vector<std::string> outputs = {
        kAgentJson + jsonError("odd " + kUdid, "for " + kUdid),
        "level=ERROR msg=\"odd " + kUdid + "\" err=\"" + kUdid + "\"\n",
        "2026/01/01 10:00:00 ERROR odd " + kUdid + " err=" + kUdid + "\n",
        "plain " + kUdid + "\n",
        kAgentJson + jsonError("Device not found: " + kUdid, "Device '" + kUdid + "' not found."),
    };
    // Each output goes through installFailureMessage for both platforms and through errorMessage.
    // After masking, none of the resulting texts may still hold the identifier.
    for (const std::string& output : outputs) {
        for (DevicePlatform platform : {DevicePlatform::IPhoneOrIPad, DevicePlatform::AppleTv}) {
            const std::string text = redactDeviceIdentifier(installFailureMessage(output, platform), kUdid);
            EXPECT_EQ(text.find(kUdid), std::string::npos) << text;
        }
        EXPECT_EQ(redactDeviceIdentifier(errorMessage(output), kUdid).find(kUdid), std::string::npos);
    }
}

TEST(FindInstalledApp, TakesTheAppFromTheLatestListing)
{
    // Two JSON arrays follow the notice. Only the later listing counts, so notes reads as version
    // 2.0.
    const std::string output = kAgentJson
        + "[{\"CFBundleIdentifier\":\"com.example.notes\",\"CFBundleDisplayName\":\"Заметки\","
          "\"CFBundleShortVersionString\":\"1.0\"}]\n"
          "[{\"CFBundleIdentifier\":\"com.example.other\",\"CFBundleName\":\"Other\"},"
          "{\"CFBundleIdentifier\":\"com.example.notes\",\"CFBundleName\":\"Notes\",\"CFBundleDisplayName\":\"Заметки 2\","
          "\"CFBundleShortVersionString\":\"2.0\"},{\"CFBundleIdentifier\":\"com.example.bare\"},"
          "{\"CFBundleIdentifier\":\"com.example.blank\",\"CFBundleDisplayName\":\"\",\"CFBundleName\":\"Blank\"}]\n";
    // The name is the display name if present, otherwise CFBundleName, otherwise the bundle id.
    // The version is "Неизвестно" when the short version is missing.
    EXPECT_EQ(findInstalledApp(output, "com.example.notes"), (InstalledApp{"com.example.notes", "Заметки 2", "2.0"}));
    EXPECT_EQ(findInstalledApp(output, "com.example.other"), (InstalledApp{"com.example.other", "Other", "Неизвестно"}));
    EXPECT_EQ(findInstalledApp(output, "com.example.bare"), (InstalledApp{"com.example.bare", "com.example.bare", "Неизвестно"}));
    EXPECT_EQ(findInstalledApp(output, "com.example.blank"), (InstalledApp{"com.example.blank", "", "Неизвестно"}))
        << "a present display name wins even when empty";
    // Identifiers match case-sensitively. An empty identifier, or output without any listing,
    // gives nullopt.
    EXPECT_EQ(findInstalledApp(output, "com.example.NOTES"), std::nullopt);
    EXPECT_EQ(findInstalledApp(output, ""), std::nullopt);
    EXPECT_EQ(findInstalledApp(kAgentJson, "com.example.notes"), std::nullopt);
}

TEST(ConfirmInstallation, ConfirmsOnlyAListedApp)
{
    const std::string output = "[{\"CFBundleIdentifier\":\"com.example.notes\"}]";
    // The result is Confirmed only when the listing holds the exact identifier; an empty
    // identifier never confirms.
    EXPECT_EQ(confirmInstallation(output, "com.example.notes"), DeviceOutcome::Confirmed);
    EXPECT_EQ(confirmInstallation(output, "com.example.other"), DeviceOutcome::NotConfirmed);
    EXPECT_EQ(confirmInstallation(output, ""), DeviceOutcome::NotConfirmed);
}

} // namespace
} // namespace kestrun
