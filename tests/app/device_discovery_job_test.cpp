// The discovery job run directly, without a window, against the fake
// usbmuxd, the fake go-ios and the fake idevice_id; and once against the real
// go-ios and idevice_id where the set-up fetched them.

#include "app/device_card.h"
#include "app/device_discovery_job.h"
#include "device/device_selection.h"
#include "device/goios_command.h"
#include "device/usbmux.h"
#include "platform/tool_locator.h"
#include "tests/app/fake_go_ios.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_usbmuxd.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <memory>

namespace kestrun::ui {
namespace {

using test::FakeUsbmuxd;
using test::FakeUsbmuxDevice;

// Identifiers in the hyphenated form; the cases compare outcome ids through N(), so raw and
// normalized spellings both appear in the table.
const std::string kIphone = "00008101-000A1B2C3D4E5F60";
const std::string kIphone2 = "00008030-001A2B3C4D5E6F70";
const std::string kAppleTv = "00008110-000C1D2E3F405162";
// Older devices: 40 hexadecimal digits.
const std::string kLegacyTv = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
// Second 40-digit identifier; with kLegacyTv it drives the cases where no usbmuxd is started and
// idevice_id supplies the cable list.
const std::string kLegacyPhone = "0123456789abcdef0123456789abcdef01234567";

// Shorthand used throughout the expectations, because usbSet, keptIds and listedIds hold
// normalized ids while trustId and device.udid keep the raw spelling.
std::string N(const std::string& udid)
{
    return normalizedUdid(udid);
}

// Thin wrappers over the shared fake go-ios helpers. They produce scenario sections of the form
// "[tool args]" followed by out, err, exit or hang lines, which the fake tools replay.
std::string listOutput(const std::vector<std::string>& udids)
{
    return test::goIosListSection(udids);
}

std::string infoJson(const std::string& udid, const std::string& deviceClass, const std::string& productType)
{
    return test::goIosInfoJson(udid, deviceClass, productType);
}

std::string infoSection(const std::string& udid, const std::string& body)
{
    return test::goIosInfoSection(udid, body);
}
std::string iphoneInfo(const std::string& udid)
{
    return test::goIosIphoneInfo(udid);
}
std::string appleTvInfo(const std::string& udid)
{
    return test::goIosAppleTvInfo(udid);
}

// Card text expected when go-ios fails in words that match no specific advice. In those cases
// go-ios's own wording reaches only the diagnostic.
const std::string kDeviceUnanswered
    = "Не удалось опросить iPhone. Отключите и подключите кабель, разблокируйте iPhone и нажмите «Обновить». Не "
      "помогло: перезапустите Apple Devices или iTunes.";
// A fatal JSON log line as go-ios writes it on a failed list. The expected diagnostic renders it
// as "msg: err", here "failed getting device list: EOF".
const std::string kListFailure = R"({"level":"fatal","msg":"failed getting device list","err":"EOF"})";
// Same failure with a refused connection. Its card text comes from deviceConnectionHint, and the
// expected diagnostic carries no go-ios answer segment for it.
const std::string kListRefused
    = R"({"level":"fatal","msg":"failed getting device list","err":"dial tcp 127.0.0.1:27015: connect: connection refused"})";

// One row of the table: inputs first (scenario, usbmuxd, ideviceId, hidden, the two timeouts),
// then the expected outcome, compared field by field in GivesTheOutcome. Rows use designated
// initializers, so each row must name fields in declaration order.
struct DiscoveryCase {
    // Becomes the gtest parameter name through the lambda in INSTANTIATE_TEST_SUITE_P, so it must
    // be unique and usable as a test name.
    const char* name {};
    // Scenario text for the fake tools. A section marked "calls=1" answers only the first matching
    // call; later calls fall through to the next matching section, as SecondListAnswers relies on.
    std::string scenario {};
    // What usbmuxd reports; no value: nothing listens.
    std::optional<std::vector<FakeUsbmuxDevice>> usbmuxd {};
    // When false, no idevice_id path is passed to the job, and no expected call list in the table
    // contains idevice_id.
    bool ideviceId = false;
    // Normalized ids passed as the snapshot's hiddenDevices. HiddenDeviceBackOnTheCable expects a
    // hidden id that usbmuxd reports on USB to be kept again, while the hidden Wi-Fi one stays
    // out.
    std::set<std::string> hidden {};
    // Far beyond a start on a busy machine, unless a case times a tool out.
    int probeTimeoutMs = 60000;
    // Copied into deviceInfoTimeoutMs. AppleTvInfoTimesOut shortens it and expects the "did not
    // answer in time" segment for ios info.
    int infoTimeoutMs = 60000;

    std::string device {}; // the confirmed device's udid
    // Empty exactly in the rows that confirm a device; every failing row expects some card text.
    std::string message {};
    std::string diagnostic {};
    // Raw identifier, set only in the rows where go-ios reports a pairing or pair-record failure.
    std::string trustId {};
    // Unset when no cable list was obtained, as in UsbmuxdRefused and IdeviceIdSilentToo. An empty
    // set means an answer with nothing on the cable, as in WifiOnly, where the phone is seen only
    // over the network.
    std::optional<std::set<std::string>> usbSet {};
    bool retry = false;
    // True only in rows that fail while addressing an Apple TV. AppleTvAlone confirms one and
    // still expects false here.
    bool appleTvTarget = false;
    // True in rows that confirm an iPhone while an Apple TV is also listed, whether known by
    // usbmuxd's PID or by DeviceClass from idevice_id probing.
    bool appleTvNearby = false;
    // Follows go-ios's list order, e.g. kAppleTv before kIphone in IphoneWithAppleTvNearby. Hidden
    // ids and network-only ids are left out.
    std::vector<std::string> kept {}; // normalized
    // Each entry is in joined()'s form, so the order, the count of retries and any socket address
    // the job set per call are all checked.
    std::vector<std::string> calls {}; // every tool call, in order
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const DiscoveryCase& c, std::ostream* out)
{
    *out << c.name;
}

// Renders a recorded call as "tool arg arg [address]". The bracketed part appears only when the
// tool saw USBMUXD_SOCKET_ADDRESS, which the "logenv" scenario line makes the fake record.
std::string joined(const test::FakeCall& call)
{
    std::string text = call.tool;
    for (const std::string& argument : call.arguments)
        text += " " + argument;
    // The test clears this variable before the run, so a value found here is one the job set for
    // that call.
    const auto socket = call.environment.find("USBMUXD_SOCKET_ADDRESS");
    if (socket != call.environment.end())
        text += " [" + socket->second + "]";
    return text;
}

std::string info(const std::string& udid)
{
    return "ios info --udid=" + udid;
}

const std::string kCableEnv = " [127.0.0.1:27015]";

// Builds the parameter table. Rows that start a fake usbmuxd but expect no " · служба Apple: "
// segment, such as NoDevice and GoIosFailingWithUsbmuxdAnswering, also assert that the service was
// never queried.
std::vector<DiscoveryCase> discoveryCases()
{
    // USB entries; the Apple TV carries 0x12A7, which the expected diagnostics report as "Apple
    // TV: PID 0x12A7", while the phones' value adds no Apple TV segment.
    const FakeUsbmuxDevice usbIphone { kIphone, "USB", 0x12A8 };
    const FakeUsbmuxDevice usbIphone2 { kIphone2, "USB", 0x12A8 };
    const FakeUsbmuxDevice usbAppleTv { kAppleTv, "USB", 0x12A7 };
    // Expected card text when two candidates remain and none is probed; severalDevicesText returns
    // a QString, hence the conversion.
    const std::string several2 = severalDevicesText(2).toStdString();
    return {
        { .name = "NoDevice",
            .scenario = listOutput({}),
            .usbmuxd = std::vector { usbIphone },
            .message = "iPhone или iPad не подключён.",
            .diagnostic = "Проверка: go-ios видит 0",
            .retry = true,
            .calls = { "ios list" } },
        { .name = "OneIphone",
            .scenario = listOutput({ kIphone }) + iphoneInfo(kIphone),
            .usbmuxd = std::vector { usbIphone },
            .device = kIphone,
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0",
            .usbSet = std::set { N(kIphone) },
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        { .name = "TwoIphones",
            .scenario = listOutput({ kIphone, kIphone2 }),
            .usbmuxd = std::vector { usbIphone, usbIphone2 },
            .message = several2,
            .diagnostic = "Проверка: go-ios видит 2 · служба Apple: кабель 2, Wi-Fi 0",
            .usbSet = std::set { N(kIphone), N(kIphone2) },
            .kept = { N(kIphone), N(kIphone2) },
            .calls = { "ios list" } },
        { .name = "IphoneWithAppleTvNearby",
            .scenario = listOutput({ kAppleTv, kIphone }) + iphoneInfo(kIphone),
            .usbmuxd = std::vector { usbIphone, usbAppleTv },
            .device = kIphone,
            .diagnostic = "Проверка: go-ios видит 2 · служба Apple: кабель 2, Wi-Fi 0 · Apple TV: PID 0x12A7",
            .usbSet = std::set { N(kIphone), N(kAppleTv) },
            .appleTvNearby = true,
            .kept = { N(kAppleTv), N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        { .name = "AppleTvAlone",
            .scenario = listOutput({ kAppleTv }) + appleTvInfo(kAppleTv),
            .usbmuxd = std::vector { usbAppleTv },
            .device = kAppleTv,
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0 · Apple TV: PID 0x12A7",
            .usbSet = std::set { N(kAppleTv) },
            .kept = { N(kAppleTv) },
            .calls = { "ios list", info(kAppleTv) } },
        { .name = "AppleTvNotPaired",
            .scenario = listOutput({ kAppleTv })
                + infoSection(kAppleTv,
                    R"(err {"level":"fatal","msg":"PairingDialogResponsePending for )" + kAppleTv + "\"}\\n\nexit 1"),
            .usbmuxd = std::vector { usbAppleTv },
            .message = "Apple TV ещё не сопряжена с этим компьютером",
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0 · Apple TV: PID 0x12A7"
                          " · ответ go-ios: PairingDialogResponsePending for [UDID]",
            .trustId = kAppleTv,
            .usbSet = std::set { N(kAppleTv) },
            .retry = true,
            .appleTvTarget = true,
            .kept = { N(kAppleTv) },
            .calls = { "ios list", info(kAppleTv) } },
        { .name = "TwoAppleTvs",
            .scenario = listOutput({ kAppleTv, kLegacyTv }),
            .usbmuxd = std::vector { usbAppleTv, FakeUsbmuxDevice { kLegacyTv, "USB", 0x12A7 } },
            .message = several2,
            .diagnostic = "Проверка: go-ios видит 2 · служба Apple: кабель 2, Wi-Fi 0 · Apple TV: 2, PID 0x12A7",
            .usbSet = std::set { N(kAppleTv), N(kLegacyTv) },
            .appleTvTarget = true,
            .kept = { N(kAppleTv), N(kLegacyTv) },
            .calls = { "ios list" } },
        { .name = "WifiOnly",
            .scenario = listOutput({ kIphone }),
            .usbmuxd = std::vector { FakeUsbmuxDevice { kIphone, "Network", 0 } },
            .message = "iPhone виден только по Wi-Fi. Подключите его кабелем",
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 0, Wi-Fi 1",
            .usbSet = std::set<std::string> {},
            .calls = { "ios list" } },
        { .name = "LegacyIdentifiersProbedThroughIdeviceId",
            .scenario = listOutput({ kLegacyTv, kLegacyPhone }) + appleTvInfo(kLegacyTv) + iphoneInfo(kLegacyPhone)
                + "[idevice_id -l]\nout " + kLegacyTv + "\\n" + kLegacyPhone + "\\n\n[idevice_id -n]\n",
            .ideviceId = true,
            .device = kLegacyPhone,
            .diagnostic = "Проверка: go-ios видит 2 · служба Apple не ответила · idevice_id: кабель 2, Wi-Fi 0"
                          " · Apple TV по DeviceClass",
            .usbSet = std::set { N(kLegacyTv), N(kLegacyPhone) },
            .appleTvNearby = true,
            .kept = { N(kLegacyTv), N(kLegacyPhone) },
            .calls = { "ios list", "idevice_id -l", "idevice_id -n", info(kLegacyTv), info(kLegacyPhone),
                info(kLegacyPhone) } },
        { .name = "ProbeTimesOut",
            .scenario = listOutput({ kLegacyTv, kLegacyPhone }) + infoSection(kLegacyTv, "hang")
                + "[idevice_id -l]\nout " + kLegacyTv + "\\n" + kLegacyPhone + "\\n\n[idevice_id -n]\n",
            .ideviceId = true,
            .probeTimeoutMs = test::kLimitBeyondAnyStartMs,
            .message = several2,
            .diagnostic = "Проверка: go-ios видит 2 · служба Apple не ответила · idevice_id: кабель 2, Wi-Fi 0",
            .usbSet = std::set { N(kLegacyTv), N(kLegacyPhone) },
            .kept = { N(kLegacyTv), N(kLegacyPhone) },
            .calls = { "ios list", "idevice_id -l", "idevice_id -n", info(kLegacyTv) } },
        { .name = "IdeviceIdAnswersOnTheStandardPort",
            .scenario = listOutput({ kIphone }) + iphoneInfo(kIphone) + "[idevice_id -l] calls=1\nexit 255\n"
                + "[idevice_id -l]\nout " + kIphone + "\\n\n[idevice_id -n]\n",
            .ideviceId = true,
            .device = kIphone,
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple не ответила · idevice_id: кабель 1, Wi-Fi 0",
            .usbSet = std::set { N(kIphone) },
            .kept = { N(kIphone) },
            .calls = { "ios list", "idevice_id -l", "idevice_id -l" + kCableEnv, "idevice_id -n" + kCableEnv,
                info(kIphone) } },
        { .name = "IdeviceIdSilentToo",
            .scenario = listOutput({ kIphone }) + iphoneInfo(kIphone) + "[idevice_id]\nexit 255\n",
            .ideviceId = true,
            .device = kIphone,
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple не ответила · idevice_id не ответил",
            .kept = { N(kIphone) },
            .calls = { "ios list", "idevice_id -l", "idevice_id -l" + kCableEnv, info(kIphone) } },
        { .name = "GoIosFailingWithUsbmuxdAnswering",
            .scenario = "[ios list]\nerr " + kListFailure + "\\n\nexit 1\n",
            .usbmuxd = std::vector { usbIphone },
            // go-ios's words go to the diagnostic, never to the card.
            .message = kDeviceUnanswered,
            .diagnostic = "Проверка: go-ios ответил ошибкой (код 1) · ответ go-ios: failed getting device list: EOF",
            .retry = true,
            .calls = { "ios list", "ios list" } },
        { .name = "GoIosCannotReachUsbmuxd",
            .scenario = "[ios list]\nerr " + kListRefused + "\\n\nexit 1\n",
            .message = deviceConnectionHint(kListRefused),
            .diagnostic = "Проверка: go-ios ответил ошибкой (код 1)",
            .retry = true,
            .calls = { "ios list", "ios list" } },
        { .name = "SecondListAnswers",
            .scenario = "[ios list] calls=1\nexit 1\n" + listOutput({ kIphone }) + iphoneInfo(kIphone),
            .usbmuxd = std::vector { usbIphone },
            .device = kIphone,
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0",
            .usbSet = std::set { N(kIphone) },
            .kept = { N(kIphone) },
            .calls = { "ios list", "ios list", info(kIphone) } },
        { .name = "UsbmuxdRefused",
            .scenario = listOutput({ kIphone }) + iphoneInfo(kIphone),
            .device = kIphone,
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple не ответила",
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        { .name = "HiddenDeviceSkipped",
            .scenario = listOutput({ kIphone, kIphone2 }) + iphoneInfo(kIphone2),
            .hidden = { N(kIphone) },
            .device = kIphone2,
            .diagnostic = "Проверка: go-ios видит 2 · служба Apple не ответила",
            .kept = { N(kIphone2) },
            .calls = { "ios list", info(kIphone2) } },
        { .name = "EveryDeviceHidden",
            .scenario = listOutput({ kIphone, kIphone2 }),
            .hidden = { N(kIphone), N(kIphone2) },
            .message = "Устройства скрыты. Подключите iPhone кабелем или верните их. «Отключить принудительно» снимает "
                       "зависшие утилиты и скрывает устройства, которые видны без кабеля. iPhone на кабеле появится "
                       "сам, остальные вернёт кнопка «Вернуть устройство».",
            .diagnostic = "Проверка: go-ios видит 2 · служба Apple не ответила",
            .calls = { "ios list" } },
        { .name = "HiddenDeviceBackOnTheCable",
            .scenario = listOutput({ kIphone, kIphone2 }) + iphoneInfo(kIphone),
            .usbmuxd = std::vector { usbIphone, FakeUsbmuxDevice { kIphone2, "Network", 0 } },
            .hidden = { N(kIphone), N(kIphone2) },
            .device = kIphone,
            .diagnostic = "Проверка: go-ios видит 2 · служба Apple: кабель 1, Wi-Fi 1",
            .usbSet = std::set { N(kIphone) },
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        { .name = "IphoneNotTrusted",
            .scenario = listOutput({ kIphone })
                + infoSection(kIphone,
                    R"(err {"level":"fatal","msg":"could not find pair record for )" + kIphone + "\"}\\n\nexit 1"),
            .usbmuxd = std::vector { usbIphone },
            .message = redactDeviceIdentifier(
                errorMessage("{\"msg\":\"could not find pair record for " + kIphone + "\"}"), kIphone),
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0",
            .trustId = kIphone,
            .usbSet = std::set { N(kIphone) },
            .retry = true,
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        // usbmuxd answered and lists the phone: the service is not what fails.
        { .name = "IphoneUnreadableWhileUsbmuxdHasIt",
            .scenario = listOutput({ kIphone })
                + infoSection(kIphone,
                    R"(err {"level":"error","msg":"failed getting device info","err":"read tcp 127.0.0.1:50000->127.0.0.1:27015: i/o timeout"})"
                    "\\n\nexit 1"),
            .usbmuxd = std::vector { usbIphone },
            .message = "iPhone на кабеле, но не отвечает. Разблокируйте его и нажмите «Обновить». Служба Apple видит "
                       "телефон на кабеле, но go-ios не смог прочитать его данные. Если на экране вопрос «Доверять "
                       "этому компьютеру?», нажмите «Доверять» и введите код-пароль. Не помогло: отключите и "
                       "подключите кабель.",
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0 · ответ go-ios: failed getting "
                          "device info: read tcp 127.0.0.1:50000->127.0.0.1:27015: i/o timeout",
            .usbSet = std::set { N(kIphone) },
            .retry = true,
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        // Without usbmuxd's word, the same answer still points at the service.
        { .name = "IphoneUnreadableWithoutUsbmuxd",
            .scenario = listOutput({ kIphone })
                + infoSection(kIphone,
                    R"(err {"level":"error","msg":"failed getting device info","err":"read tcp 127.0.0.1:50000->127.0.0.1:27015: i/o timeout"})"
                    "\\n\nexit 1"),
            .message = errorMessage(
                R"({"level":"error","msg":"failed getting device info","err":"read tcp 127.0.0.1:50000->127.0.0.1:27015: i/o timeout"})"
                "\n"),
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple не ответила",
            .retry = true,
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        // Words no advice knows stay off the card.
        { .name = "IphoneUnreadableInOtherWords",
            .scenario = listOutput({ kIphone })
                + infoSection(kIphone,
                    R"(err {"level":"error","msg":"failed getting device info for )" + kIphone
                        + R"(","err":"EOF"})"
                          "\\n\nexit 1"),
            .message = kDeviceUnanswered,
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple не ответила · ответ go-ios: failed getting device "
                          "info for [UDID]: EOF",
            .retry = true,
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        { .name = "AnotherDeviceAnswers",
            .scenario
            = listOutput({ kIphone }) + infoSection(kIphone, "out " + infoJson(kIphone2, "iPhone", "iPhone15,2")),
            .usbmuxd = std::vector { usbIphone },
            .message = "Подключённое устройство не подтвердилось как выбранный iPhone или iPad. Установка на него "
                       "заблокирована.",
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0",
            .usbSet = std::set { N(kIphone) },
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        { .name = "AnAppleTvAnswersForTheIphone",
            .scenario
            = listOutput({ kIphone }) + infoSection(kIphone, "out " + infoJson(kIphone2, "AppleTV", "AppleTV11,1")),
            .usbmuxd = std::vector { usbIphone },
            .message
            = "Подключённое устройство не подтвердилось как выбранная Apple TV. Установка на него заблокирована.",
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0",
            .usbSet = std::set { N(kIphone) },
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        { .name = "IpodRefused",
            .scenario = listOutput({ kIphone }) + infoSection(kIphone, "out " + infoJson(kIphone, "iPod", "iPod9,1")),
            .usbmuxd = std::vector { usbIphone },
            .message = unsupportedDeviceMessage(parseDeviceInfo(infoJson(kIphone, "iPod", "iPod9,1"))),
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0",
            .usbSet = std::set { N(kIphone) },
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        { .name = "DeviceWithoutUdidTakesTheListedOne",
            .scenario = listOutput({ kIphone }) + infoSection(kIphone, "out " + infoJson("", "iPhone", "iPhone15,2")),
            .usbmuxd = std::vector { usbIphone },
            .device = kIphone,
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0",
            .usbSet = std::set { N(kIphone) },
            .kept = { N(kIphone) },
            .calls = { "ios list", info(kIphone) } },
        { .name = "AppleTvInfoTimesOut",
            .scenario = listOutput({ kAppleTv }) + infoSection(kAppleTv, "hang"),
            .usbmuxd = std::vector { usbAppleTv },
            .infoTimeoutMs = test::kLimitBeyondAnyStartMs,
            .message
            = "Apple TV на кабеле, но go-ios не смог прочитать её данные. Отключите и подключите кабель USB-C и "
              "нажмите «Обновить».",
            .diagnostic = "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0 · Apple TV: PID 0x12A7"
                          " · ios info: не ответил за отведённое время",
            .usbSet = std::set { N(kAppleTv) },
            .retry = true,
            .appleTvTarget = true,
            .kept = { N(kAppleTv) },
            .calls = { "ios list", info(kAppleTv) } },
    };
}

// Parameterized fixture; each row gets its own isolated folders and fake tools. m_folders is
// declared first, so it is constructed before and destroyed after m_tools.
class DeviceDiscoveryJob : public ::testing::TestWithParam<DiscoveryCase> {
protected:
    // Builds the job's only input from a row. The job gets tool paths, hidden ids and limits here
    // rather than from global state.
    DeviceDiscoverySnapshot snapshot(const DiscoveryCase& c)
    {
        DeviceDiscoverySnapshot s;
        // install returns the path of the fake tool, which then follows the scenario set on
        // m_tools.
        s.goIosPath = m_tools.install("ios");
        // An empty path stands for "no idevice_id", and the job then never calls it.
        s.ideviceIdPath = c.ideviceId ? m_tools.install("idevice_id") : std::string();
        s.hiddenDevices = c.hidden;
        // Arbitrary marker the outcome must echo back unchanged, checked after the run.
        s.generation = 42;
        s.deviceInfoTimeoutMs = c.infoTimeoutMs;
        s.probeInfoTimeoutMs = c.probeTimeoutMs;
        // Keeps the pause before a repeated ios list short in the rows where the first list fails;
        // WaitsBeforeTheSecondList checks that the pause is honoured.
        s.listRetryDelayMs = 10;
        return s;
    }

    test::IsolatedFolders m_folders;
    test::FakeTools m_tools;
};

TEST_P(DeviceDiscoveryJob, GivesTheOutcome)
{
    const DiscoveryCase& c = GetParam();
    // The logenv line makes every recorded call carry the USBMUXD_SOCKET_ADDRESS value the tool
    // saw, which joined() appends in brackets.
    m_tools.setScenario("logenv USBMUXD_SOCKET_ADDRESS\n" + c.scenario);
    std::unique_ptr<FakeUsbmuxd> usbmuxd;
    // A fake usbmuxd runs only for rows that give one; otherwise the endpoint below names an
    // unused loopback port, and the job's own query finds nobody listening, giving the "служба
    // Apple не ответила" diagnostic.
    if (c.usbmuxd)
        usbmuxd = std::make_unique<FakeUsbmuxd>(*c.usbmuxd);
    const test::ScopedEnv endpoint("KESTRUN_USBMUX_ENDPOINT",
        "127.0.0.1:" + std::to_string(usbmuxd ? usbmuxd->port() : test::unusedLoopbackPort()));
    // Cleared so the run starts without a socket address; any address in the recorded calls was
    // therefore set by the job.
    const test::ScopedEnv socket("USBMUXD_SOCKET_ADDRESS", std::nullopt);

    // Runs synchronously with no window; the outcome is the whole result compared below.
    const DeviceDiscoveryOutcome outcome = runDeviceDiscovery(snapshot(c));

    EXPECT_EQ(outcome.device.udid, c.device);
    // In DeviceWithoutUdidTakesTheListedOne the info JSON has an empty udid, yet the expected udid
    // is the listed one. A filled deviceClass shows the record still came from go-ios's answer.
    if (!c.device.empty()) {
        EXPECT_FALSE(outcome.device.deviceClass.empty()) << "the record is the one go-ios reported";
    }
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.diagnostic, c.diagnostic);
    EXPECT_EQ(outcome.trustId, c.trustId);
    EXPECT_EQ(outcome.usbSet, c.usbSet);
    EXPECT_EQ(outcome.retryWanted, c.retry);
    EXPECT_EQ(outcome.appleTvTarget, c.appleTvTarget);
    EXPECT_EQ(outcome.appleTvNearby, c.appleTvNearby);
    EXPECT_EQ(outcome.keptIds, c.kept);
    EXPECT_EQ(outcome.generation, 42u);

    // Compared as one ordered list, so an extra retry, a missing probe or a reordered call each
    // fail the row.
    std::vector<std::string> calls;
    for (const test::FakeCall& call : m_tools.calls())
        calls.push_back(joined(call));
    EXPECT_EQ(calls, c.calls);
    // The service must be queried once when its segment appears in the diagnostic and not at all
    // otherwise. In GoIosFailingWithUsbmuxdAnswering the list fails twice, the diagnostic has no
    // service segment, and zero requests are expected.
    if (usbmuxd) {
        const bool asked = c.diagnostic.find(" · служба Apple: ") != std::string::npos;
        EXPECT_EQ(usbmuxd->listRequests(), asked ? 1 : 0);
    }
}

// Row names become the generated test names, e.g.
// Outcomes/DeviceDiscoveryJob.GivesTheOutcome/OneIphone.
INSTANTIATE_TEST_SUITE_P(Outcomes, DeviceDiscoveryJob, ::testing::ValuesIn(discoveryCases()),
    [](const ::testing::TestParamInfo<DiscoveryCase>& param) { return param.param.name; });

// Three listed entries must yield two ids. Duplicates are dropped after normalization, and first
// appearance keeps its place.
TEST(DeviceDiscoveryJobFacts, ListsEveryIdentifierOnceInItsNormalForm)
{
    test::IsolatedFolders folders;
    test::FakeTools tools;
    // The middle entry spells kIphone in lowercase without the hyphen, so it must collapse into
    // N(kIphone).
    tools.setScenario(listOutput({ kIphone, "00008101000a1b2c3d4e5f60", kIphone2 }));
    // "off" stops the job's own usbmuxd query, as the real-tool test below also relies on.
    const test::ScopedEnv endpoint("KESTRUN_USBMUX_ENDPOINT", "off");
    DeviceDiscoverySnapshot snapshot;
    snapshot.goIosPath = tools.install("ios");
    const DeviceDiscoveryOutcome outcome = runDeviceDiscovery(snapshot);
    EXPECT_EQ(outcome.listedIds, (std::vector { N(kIphone), N(kIphone2) }));
    EXPECT_EQ(outcome.message, severalDevicesText(2).toStdString());
}

// Five identifiers are listed and all five are on the cable, yet the job must not run ios info on
// any of them. The message counts five.
TEST(DeviceDiscoveryJobFacts, FiveDevicesOnTheCableAreNotProbed)
{
    test::IsolatedFolders folders;
    test::FakeTools tools;
    std::vector<std::string> udids;
    std::vector<FakeUsbmuxDevice> devices;
    // Each identifier is 39 'a' characters plus one digit, 40 in all, and the last digit keeps
    // them distinct.
    for (char digit : std::string("12345")) {
        udids.push_back(std::string(39, 'a') + digit);
        devices.push_back({ udids.back(), "USB", 0 });
    }
    tools.setScenario(listOutput(udids));
    FakeUsbmuxd usbmuxd(devices);
    // The job's own query goes to the fake, so all five count as on the cable.
    const test::ScopedEnv endpoint("KESTRUN_USBMUX_ENDPOINT", usbmuxd.address());
    DeviceDiscoverySnapshot snapshot;
    snapshot.goIosPath = tools.install("ios");
    const DeviceDiscoveryOutcome outcome = runDeviceDiscovery(snapshot);
    EXPECT_EQ(outcome.message, severalDevicesText(5).toStdString());
    EXPECT_EQ(tools.calls().size(), 1u) << "only the list";
}

// The first ios list exits 1 through its calls=1 section and the second lists nothing. Elapsed
// time of at least 400 ms shows the configured pause came between them.
TEST(DeviceDiscoveryJobFacts, WaitsBeforeTheSecondList)
{
    test::IsolatedFolders folders;
    test::FakeTools tools;
    tools.setScenario("[ios list] calls=1\nexit 1\n" + listOutput({}));
    DeviceDiscoverySnapshot snapshot;
    snapshot.goIosPath = tools.install("ios");
    snapshot.listRetryDelayMs = 400;
    QElapsedTimer clock;
    clock.start();
    const DeviceDiscoveryOutcome outcome = runDeviceDiscovery(snapshot);
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_EQ(outcome.message, "iPhone или iPad не подключён.");
    // The diagnostic reflects only the second list, with no trace of the failed first one.
    EXPECT_EQ(outcome.diagnostic, "Проверка: go-ios видит 0") << "only the second run counts";
}

// No tool is installed at this path by the test, so go-ios cannot be started. A zero delay keeps
// any repeated attempt from waiting.
TEST(DeviceDiscoveryJobFacts, AGoIosThatCannotStart)
{
    test::IsolatedFolders folders;
    test::TempDir dir;
    DeviceDiscoverySnapshot snapshot;
    snapshot.goIosPath = dir.file("ios");
    snapshot.listRetryDelayMs = 0;
    const DeviceDiscoveryOutcome outcome = runDeviceDiscovery(snapshot);
    EXPECT_EQ(outcome.diagnostic, "Проверка: go-ios не запустился");
    EXPECT_FALSE(outcome.message.empty());
    EXPECT_TRUE(outcome.retryWanted);
    // No cable list is expected when go-ios never ran.
    EXPECT_FALSE(outcome.usbSet);
}

// The err text is 150 'x' characters, a space, the 25-character identifier and " refused". Counted
// from its start, a 160-byte cut would fall 9 characters into the identifier.
TEST(DeviceDiscoveryJobFacts, NoPieceOfTheIdentifierSurvivesTheCut)
{
    test::IsolatedFolders folders;
    test::FakeTools tools;
    // The identifier straddles the 160-byte cut of the technical tail.
    const std::string failure = std::string(150, 'x') + " " + kAppleTv + " refused";
    tools.setScenario(listOutput({ kAppleTv }) + infoSection(kAppleTv, "err " + failure + "\\n\nexit 1"));
    FakeUsbmuxd usbmuxd({ { kAppleTv, "USB", 0x12A7 } });
    const test::ScopedEnv endpoint("KESTRUN_USBMUX_ENDPOINT", usbmuxd.address());
    DeviceDiscoverySnapshot snapshot;
    snapshot.goIosPath = tools.install("ios");
    const DeviceDiscoveryOutcome outcome = runDeviceDiscovery(snapshot);
    // The x's must still reach the diagnostic as go-ios's answer, so the tail is present and not
    // dropped whole.
    EXPECT_NE(outcome.diagnostic.find(" · ответ go-ios: xxx"), std::string::npos) << outcome.diagnostic;
    // Not even the identifier's first six characters may remain, so a partly cut identifier must
    // not leak either.
    EXPECT_EQ(outcome.diagnostic.find(kAppleTv.substr(0, 6)), std::string::npos) << outcome.diagnostic;
}

#ifndef _WIN32
// The real go-ios lists what the fake usbmuxd serves; its `ios info` then
// needs a pair record, which the fake refuses as for an untrusted computer.
TEST(DeviceDiscoveryJobRealTools, ReadTheFakeUsbmuxd)
{
    // go-ios path fixed at build time; idevice_id is looked up, and an empty result means it was
    // not found.
    const std::string goIos = KESTRUN_GO_IOS;
    const std::string ideviceId = locateTool("idevice_id");
    if (!isToolFile(goIos) || ideviceId.empty())
        GTEST_SKIP() << "go-ios or idevice_id is missing; scripts/setup installs them";
    test::IsolatedFolders folders;
    FakeUsbmuxd usbmuxd({ { kIphone, "USB", 0x12A8 } });
    // Set for the whole test, so the real tools talk to the fake, which serves one USB phone.
    const test::ScopedEnv socket("USBMUXD_SOCKET_ADDRESS", usbmuxd.address());

    DeviceDiscoverySnapshot snapshot;
    snapshot.goIosPath = goIos;
    snapshot.ideviceIdPath = ideviceId;
    {
        // The job's own query also reaches the fake here, so the diagnostic carries the service
        // segment with one cable device.
        const test::ScopedEnv endpoint("KESTRUN_USBMUX_ENDPOINT", usbmuxd.address());
        const DeviceDiscoveryOutcome outcome = runDeviceDiscovery(snapshot);
        EXPECT_EQ(outcome.listedIds, std::vector { N(kIphone) });
        EXPECT_EQ(outcome.diagnostic, "Проверка: go-ios видит 1 · служба Apple: кабель 1, Wi-Fi 0");
        EXPECT_EQ(outcome.usbSet, std::set { N(kIphone) });
        // No device is confirmed because ios info fails on the missing pair record.
        EXPECT_TRUE(outcome.device.udid.empty());
        EXPECT_FALSE(outcome.message.empty());
        // The card must not contain the raw identifier.
        EXPECT_EQ(outcome.message.find(kIphone), std::string::npos) << outcome.message;
        EXPECT_TRUE(outcome.retryWanted);
        EXPECT_EQ(outcome.trustId, kIphone) << "a refused pair record is a trust failure";
    }
    {
        // With our own query switched off, idevice_id tells the cable.
        const test::ScopedEnv endpoint("KESTRUN_USBMUX_ENDPOINT", "off");
        // With the job's query off, the service segment reads as unanswered. The real idevice_id,
        // still pointed at the fake by the socket variable, supplies the cable count and usbSet.
        const DeviceDiscoveryOutcome outcome = runDeviceDiscovery(snapshot);
        EXPECT_EQ(
            outcome.diagnostic, "Проверка: go-ios видит 1 · служба Apple не ответила · idevice_id: кабель 1, Wi-Fi 0");
        EXPECT_EQ(outcome.usbSet, std::set { N(kIphone) });
    }
}
#endif

} // namespace
} // namespace kestrun::ui
