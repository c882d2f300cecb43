/*
 * Finds the one Apple device on the cable, reads its details and checks them, all on the calling
 * thread, and packs the result into a DeviceDiscoveryOutcome. DeviceDiscovery::run() takes fixed
 * steps. It lists devices with go-ios, learns the connection types from usbmuxd (or from
 * idevice_id when usbmuxd gives none), and drops network-only and hidden devices. It then picks
 * one device, probes older ones that might be an Apple TV, and finally reads the chosen device
 * with go-ios. Each step leaves its result in members the later steps read, and the diagnostic
 * line is started by the first step and added to by the ones after it.
 */
#include "app/device_discovery_job.h"

#include "app/device_card.h"
#include "device/device_selection.h"
#include "device/goios_command.h"
#include "device/libimobile_command.h"
#include "device/usbmux.h"
#include "device/usbmux_query.h"
#include "platform/device_command_runner.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace kestrun::ui {
namespace {

// Time-outs and output caps for the go-ios list run and for each idevice_id run.
constexpr int kListTimeoutMs = 30000;
constexpr std::int64_t kGoIosOutputCap = 16 * 1024 * 1024;
constexpr int kIdeviceIdTimeoutMs = 15000;
constexpr std::int64_t kIdeviceIdOutputCap = 1024 * 1024;
// Time budgets for the first usbmuxd query and for the single retry that follows it when the first
// gets no answer.
constexpr int kFirstUsbmuxBudgetMs = 3000;
constexpr int kSecondUsbmuxBudgetMs = 5000;
// Four devices of unknown kind are the most worth a 5 s probe each.
constexpr std::size_t kMostProbedDevices = 4;

// The card message for an Apple TV whose go-ios read failed or was cut off.
const std::string kAppleTvUnreadable = "Apple TV на кабеле, но go-ios не смог прочитать её данные. Отключите и "
                                       "подключите кабель USB-C и нажмите «Обновить».";
// usbmuxd has the iPhone, so Apple's service did answer: the phone itself
// did not (locked, or waiting for «Доверять»).
const std::string kIphoneUnreadable = std::string(kIphoneUnreadableHeadline)
    + ". Служба Apple видит телефон на кабеле, но go-ios не смог прочитать его данные. Если на экране вопрос "
      "«Доверять этому компьютеру?», нажмите «Доверять» и введите код-пароль. Не помогло: отключите и подключите "
      "кабель.";

// The headline that a go-ios advice text starts with; readChosenDevice compares the advice against
// it.
constexpr std::string_view kAppleServiceHeadline = "Не отвечает служба Apple";

// The general message used when no advice matches go-ios's output.
const std::string kDeviceUnanswered = "Не удалось опросить iPhone. Отключите и подключите кабель, разблокируйте "
                                      "iPhone и нажмите «Обновить». Не помогло: перезапустите Apple Devices или "
                                      "iTunes.";

bool succeeded(const CommandResult& run)
{
    // A run counts as successful only if it started, reported no error and exited with code 0.
    return run.started && run.error.empty() && run.exitCode == 0;
}

std::string listDiagnostic(const CommandResult& run, std::size_t count)
{
    // The first failed condition decides the line, so a run that timed out is reported as a
    // time-out even if it also has an error text; the device count appears only after a clean run.
    if (!run.started)
        return "Проверка: go-ios не запустился";
    if (run.timedOut)
        return "Проверка: go-ios не ответил за отведённое время";
    if (!run.error.empty())
        return "Проверка: go-ios остановлен до ответа";
    if (run.exitCode != 0)
        return "Проверка: go-ios ответил ошибкой (код " + std::to_string(run.exitCode) + ")";
    return "Проверка: go-ios видит " + std::to_string(count);
}

bool hasUsbType(const std::optional<ConnectionTypeMap>& types, const std::string& normalized)
{
    // False when no connection map exists or the UDID is not in it; the key must already be
    // normalized, because the map is searched as it is.
    if (!types)
        return false;
    const auto found = types->find(normalized);
    return found != types->end() && isUsbConnectionType(found->second);
}

std::string connectionSummary(const std::vector<std::string>& ids, const ConnectionTypeMap& types)
{
    std::size_t cable = 0;
    std::size_t wifi = 0;
    std::size_t unknown = 0;
    // Any type that is not USB is counted as Wi-Fi, and an ID missing from the map is counted as
    // unknown. For example, three IDs with one USB entry, one network entry and one missing give
    // cable 1, Wi-Fi 1, unknown 1.
    for (const std::string& id : ids) {
        const auto found = types.find(normalizedUdid(id));
        if (found == types.end())
            ++unknown;
        else if (isUsbConnectionType(found->second))
            ++cable;
        else
            ++wifi;
    }
    std::string text = "кабель " + std::to_string(cable) + ", Wi-Fi " + std::to_string(wifi);
    if (unknown > 0)
        text += ", неизвестно " + std::to_string(unknown);
    return text;
}

std::string hexadecimal(std::uint32_t value)
{
    // Eight hex digits for a 32-bit value plus the terminating NUL.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(value));
    return digits;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string replacedIgnoringCase(std::string text, const std::string& needle, const std::string& replacement)
{
    // An empty needle would match at every position and never move forward, so the text comes back
    // unchanged.
    if (needle.empty())
        return text;
    // Only ASCII letters are lowered, one byte to one byte, so every position found in lowerText
    // is also valid in text and the original casing outside the matches is kept. For example,
    // "Device AbC1 lost" with needle "abc1" becomes "Device [UDID] lost".
    std::string lowerText;
    for (char c : text)
        lowerText += asciiLower(c);
    std::string lowerNeedle;
    for (char c : needle)
        lowerNeedle += asciiLower(c);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = lowerText.find(lowerNeedle); at != std::string::npos;
         at = lowerText.find(lowerNeedle, from)) {
        out.append(text, from, at - from);
        out += replacement;
        // The search resumes after the match, so a replacement that contains the needle is never
        // searched again.
        from = at + needle.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::vector<std::string> normalizedAll(const std::vector<std::string>& ids)
{
    // Keeps order and duplicates; each ID is replaced by its normalized form.
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const std::string& id : ids)
        out.push_back(normalizedUdid(id));
    return out;
}

class DeviceDiscovery {
public:
    explicit DeviceDiscovery(const DeviceDiscoverySnapshot& snapshot)
        : m_snapshot(snapshot)
    {
        m_outcome.generation = snapshot.generation;
    }

    // Called once: the outcome is moved out at the end. usbmuxd and idevice_id are asked only when
    // go-ios listed at least one device.
    DeviceDiscoveryOutcome run()
    {
        readDeviceList();
        if (m_listAnswered) {
            askUsbmuxd();
            if (!m_types && !m_snapshot.ideviceIdPath.empty())
                askIdeviceId();
        }
        filter();
        select();
        if (needsProbing())
            probeUnknownKinds();
        collectUsbSet();
        decide();
        return std::move(m_outcome);
    }

private:
    void readDeviceList()
    {
        // Retried once after the snapshot's delay. The second run's result is the one kept.
        m_list = runDeviceCommand(m_snapshot.goIosPath, deviceListArguments(), kListTimeoutMs, kGoIosOutputCap);
        if (!succeeded(m_list)) {
            // go-ios fails now and then while usbmuxd settles after a plug-in.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_snapshot.listRetryDelayMs));
            m_list = runDeviceCommand(m_snapshot.goIosPath, deviceListArguments(), kListTimeoutMs, kGoIosOutputCap);
        }
        m_ids = uniqueUdids(parseDeviceList(m_list.output));
        // An empty list counts as no answer even when go-ios exited cleanly, so the connection
        // queries and the usbSet are skipped.
        m_listAnswered = succeeded(m_list) && !m_ids.empty();
        // The diagnostic is assigned here rather than appended, so this step must run first.
        m_outcome.diagnostic = listDiagnostic(m_list, m_ids.size());
    }

    void askUsbmuxd()
    {
        std::optional<UsbmuxDeviceMap> answer = queryUsbmuxDevices(kFirstUsbmuxBudgetMs);
        if (!answer)
            answer = queryUsbmuxDevices(kSecondUsbmuxBudgetMs);
        if (!answer) {
            m_outcome.diagnostic += " · служба Apple не ответила";
            return;
        }
        // Every usbmuxd device gets a kind from its product ID. Apple TVs are also gathered in
        // m_appleTvs for the selection predicate.
        m_types = connectionTypesOf(*answer);
        std::uint32_t lastAppleTvProductId = 0;
        for (const auto& [udid, device] : *answer) {
            const AppleDeviceKind kind = appleDeviceKindForProductId(device.productId);
            m_kinds[udid] = kind;
            if (kind == AppleDeviceKind::AppleTv) {
                m_appleTvs.insert(udid);
                lastAppleTvProductId = device.productId;
            }
        }
        m_outcome.diagnostic += " · служба Apple: " + connectionSummary(m_ids, *m_types);
        if (!m_appleTvs.empty()) {
            // When there are several Apple TVs, only the product ID of the last one iterated is
            // shown, next to their count.
            const std::string product = "PID 0x" + hexadecimal(lastAppleTvProductId);
            m_outcome.diagnostic += m_appleTvs.size() == 1
                ? " · Apple TV: " + product
                : " · Apple TV: " + std::to_string(m_appleTvs.size()) + ", " + product;
        }
    }

    // idevice_id tells the cable from Wi-Fi, though not an Apple TV from a phone.
    void askIdeviceId()
    {
        // Each usbmux strategy is tried in turn, and both the cable (-l) and network (-n) listings
        // must succeed under the same environment. The first strategy that yields a map ends the
        // loop.
        for (const UsbmuxStrategy& environment : usbmuxStrategies()) {
            const CommandResult cable = runDeviceCommand(
                m_snapshot.ideviceIdPath, { "-l" }, kIdeviceIdTimeoutMs, kIdeviceIdOutputCap, environment);
            if (!succeeded(cable))
                continue;
            const CommandResult network = runDeviceCommand(
                m_snapshot.ideviceIdPath, { "-n" }, kIdeviceIdTimeoutMs, kIdeviceIdOutputCap, environment);
            if (!succeeded(network))
                continue;
            m_types = connectionTypesFromIdeviceId(m_ids, cable.output, network.output);
            if (m_types)
                break;
        }
        m_outcome.diagnostic += m_types ? " · idevice_id: " + connectionSummary(m_ids, *m_types)
                                        : std::string(" · idevice_id не ответил");
    }

    void filter()
    {
        // Without a go-ios answer every ID is kept and no device counts as network-only.
        CabledDevices cabled { m_ids, 0 };
        if (m_listAnswered)
            cabled = keepCabledDevices(m_ids, m_types);
        m_droppedCount = cabled.networkCount;
        // A hidden device that shows up on the cable is wanted again.
        for (const std::string& id : cabled.udids) {
            const std::string normalized = normalizedUdid(id);
            // A device counts as on the cable only if the connection map says USB. Any kept device
            // without that proof clears m_allOnCable, and with it the chance of probing.
            const bool onCable = hasUsbType(m_types, normalized);
            if (!onCable && m_snapshot.hiddenDevices.count(normalized) != 0) {
                ++m_hiddenCount;
                continue;
            }
            if (!onCable)
                m_allOnCable = false;
            m_kept.push_back(id);
        }
        m_outcome.listedIds = normalizedAll(m_ids);
        m_outcome.keptIds = normalizedAll(m_kept);
    }

    void select()
    {
        m_selection = selectSingleDevice(
            m_kept, [this](const std::string& id) { return m_appleTvs.count(normalizedUdid(id)) != 0; });
    }

    bool needsProbing() const
    {
        // Probing runs only when the selection found several devices, none of them taken from the
        // set-aside ones, all confirmed on the cable, and no more than four.
        return m_selection.status == 2 && !m_selection.fromSetAside && m_allOnCable
            && m_kept.size() <= kMostProbedDevices;
    }

    // Older devices (40-digit identifiers) whose kind usbmuxd did not tell may
    // be an Apple TV; ask each while at most one other device is known.
    void probeUnknownKinds()
    {
        std::vector<std::string> candidates;
        int knownOthers = 0;
        for (const std::string& id : m_kept) {
            const std::string normalized = normalizedUdid(id);
            if (m_appleTvs.count(normalized) != 0)
                continue;
            const auto kind = m_kinds.find(normalized);
            // A candidate must have no kind, or the Other kind, and a legacy UDID. Every other
            // device that is not an Apple TV counts as a known other.
            const bool unknownKind = kind == m_kinds.end() || kind->second == AppleDeviceKind::Other;
            if (unknownKind && isLegacyUdid(id))
                candidates.push_back(id);
            else
                ++knownOthers;
        }
        // With two or more known others, the selection would still have several devices whatever
        // the probes found.
        if (candidates.empty() || knownOthers > 1)
            return;

        bool found = false;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const std::string& candidate = candidates[i];
            const CommandResult probe = runDeviceCommand(
                m_snapshot.goIosPath, deviceInfoArguments(candidate), m_snapshot.probeInfoTimeoutMs, kGoIosOutputCap);
            // A time-out stops all probing, so a device that hangs costs only one probe time-out.
            if (probe.timedOut)
                break;
            if (succeeded(probe)) {
                const DeviceInfo info = parseDeviceInfo(probe.output);
                // An info answer that names a different UDID is not taken as the candidate's kind.
                if (info.isAppleTV() && (info.udid.empty() || normalizedUdid(info.udid) == normalizedUdid(candidate))) {
                    m_appleTvs.insert(normalizedUdid(candidate));
                    found = true;
                    continue;
                }
            }
            // A candidate that is not an Apple TV becomes the one known other. A second such
            // device, or the last candidate, ends the loop. For example, with candidates A, B and
            // C and no known others, A fails and sets the count to 1, then B fails and the loop
            // stops before C.
            if (i + 1 == candidates.size() || knownOthers == 1)
                break;
            knownOthers = 1;
        }
        if (found) {
            m_outcome.diagnostic += " · Apple TV по DeviceClass";
            // The selection is made again, now with the probed Apple TVs set aside.
            select();
        }
    }

    // Known only from an answer about connections. An empty go-ios list says
    // nothing about the cable: go-ios may not see a device usbmuxd already
    // has, and an empty set here would make the presence poll take that
    // device for a new one after every refresh.
    void collectUsbSet()
    {
        // Without a list answer or a connection map, usbSet stays empty (nullopt) rather than
        // becoming an empty set.
        if (!m_listAnswered || !m_types)
            return;
        std::set<std::string> usb;
        for (const auto& [udid, type] : *m_types)
            if (isUsbConnectionType(type))
                usb.insert(udid);
        m_outcome.usbSet = std::move(usb);
    }

    void decide()
    {
        // The list run's failures are checked before any selection result, because a selection
        // built on a failed list says nothing.
        if (!m_list.started) {
            fail(m_list.error.empty() ? "Не удалось запустить go-ios для поиска iPhone." : m_list.error, true);
        } else if (!m_list.error.empty()) {
            fail(m_list.error, true);
        } else if (m_list.exitCode != 0) {
            const std::string hint = deviceConnectionHint(m_list.output);
            fail(hint.empty() ? adviceOrGeneral(m_list.output, std::string()) : hint, true);
        } else if (m_selection.status == 0) {
            // The reasons the list was empty decide the message: network-only devices first, then
            // no hidden devices at all, otherwise hidden devices.
            if (m_droppedCount > 0)
                fail("iPhone виден только по Wi-Fi. Подключите его кабелем", false);
            else if (m_hiddenCount == 0)
                fail("iPhone или iPad не подключён.", true);
            else
                fail("Устройства скрыты. Подключите iPhone кабелем или верните их. «Отключить принудительно» снимает "
                     "зависшие утилиты и скрывает устройства, которые видны без кабеля. iPhone на кабеле появится "
                     "сам, остальные вернёт кнопка «Вернуть устройство».",
                    false);
        } else if (m_selection.status == 2) {
            // The several-devices message asks for no retry. It marks an Apple TV target when the
            // selection came from the set-aside devices.
            fail(severalDevicesText(m_kept.size()).toStdString(), false, m_selection.fromSetAside);
        } else {
            readChosenDevice();
        }
    }

    void fail(std::string message, bool retry, bool appleTvTarget = false)
    {
        m_outcome.message = std::move(message);
        // retryWanted and appleTvTarget are passed back to the window together with the message.
        m_outcome.retryWanted = retry;
        m_outcome.appleTvTarget = appleTvTarget;
    }

    void readChosenDevice()
    {
        const std::string& chosen = m_selection.udid;
        const bool appleTv = m_selection.fromSetAside;
        // An iPhone chosen while Apple TVs were set aside is flagged so the card can mention them.
        m_outcome.appleTvNearby = !appleTv && m_selection.setAsideCount > 0;
        const CommandResult run = runDeviceCommand(
            m_snapshot.goIosPath, deviceInfoArguments(chosen), m_snapshot.deviceInfoTimeoutMs, kGoIosOutputCap);
        if (!run.started) {
            fail(!run.error.empty() ? run.error
                    : appleTv ? "Не удалось запустить go-ios для чтения данных Apple TV."
                              : "Не удалось запустить go-ios для чтения данных iPhone.",
                true, appleTv);
        } else if (!run.error.empty()) {
            if (!appleTv) {
                fail(run.error, true);
                return;
            }
            m_outcome.diagnostic
                += run.timedOut ? " · ios info: не ответил за отведённое время" : " · ios info: остановлен до ответа";
            fail(kAppleTvUnreadable, true, true);
        } else if (run.exitCode != 0) {
            if (!appleTv) {
                // A trust failure records the device as it was listed, and trustId stays empty
                // otherwise.
                if (isTrustFailure(run.output))
                    m_outcome.trustId = chosen;
                std::string message = redactDeviceIdentifier(adviceOrGeneral(run.output, chosen), chosen);
                // When the advice blames Apple's service but usbmuxd reports the device on USB,
                // the service did answer, so the phone-specific message replaces it. This does not
                // happen when a trust failure was already recorded.
                if (m_outcome.trustId.empty() && message.starts_with(kAppleServiceHeadline)
                    && hasUsbType(m_types, normalizedUdid(chosen))) {
                    message = kIphoneUnreadable;
                    addTechnicalTail(run.output, chosen);
                }
                fail(message, true);
                return;
            }
            if (mentionsPairing(run.output)) {
                m_outcome.trustId = chosen;
                fail("Apple TV ещё не сопряжена с этим компьютером", true, true);
            } else {
                fail(kAppleTvUnreadable, true, true);
            }
            // The Apple TV messages leave the go-ios words out, so they go to the diagnostic line
            // instead.
            addTechnicalTail(run.output, chosen);
        } else {
            confirm(parseDeviceInfo(run.output), chosen, appleTv);
        }
    }

    // go-ios's English never becomes the card's message: words no advice
    // fits get the general sentence, and the words themselves go to the
    // diagnostic line.
    std::string adviceOrGeneral(const std::string& output, const std::string& chosen)
    {
        if (std::optional<std::string> advice = deviceFailureAdvice(output))
            return *advice;
        // The raw output is masked and added to the diagnostic only when no advice matched. When
        // chosen is empty, as it is from decide(), the first masking leaves the text unchanged.
        addTechnicalTail(output, chosen);
        return kDeviceUnanswered;
    }

    // The identifier is masked before the text is cut, so that no piece of
    // it survives at the cut.
    void addTechnicalTail(const std::string& output, const std::string& chosen)
    {
        // Both the listed form and the normalized form of the identifier are masked, since go-ios
        // may print either one.
        std::string masked = replacedIgnoringCase(output, chosen, "[UDID]");
        masked = replacedIgnoringCase(masked, normalizedUdid(chosen), "[UDID]");
        const std::string tail = technicalErrorText(masked, 160);
        if (!tail.empty())
            m_outcome.diagnostic += " · ответ go-ios: " + tail;
    }

    void confirm(DeviceInfo info, const std::string& chosen, bool appleTv)
    {
        // An info answer without a UDID is accepted. A UDID that differs from the chosen one
        // blocks installing and asks for no retry.
        if (!info.udid.empty() && normalizedUdid(info.udid) != normalizedUdid(chosen)) {
            fail(appleTv || info.isAppleTV()
                    ? "Подключённое устройство не подтвердилось как выбранная Apple TV. Установка на него "
                      "заблокирована."
                    : "Подключённое устройство не подтвердилось как выбранный iPhone или iPad. Установка на него "
                      "заблокирована.",
                false);
            return;
        }
        if (!info.isIPhone() && !info.isIPad() && !info.isAppleTV()) {
            fail(unsupportedDeviceMessage(info), false);
            return;
        }
        // The chosen UDID is stored in the form go-ios listed it, matching the window's
        // selected-device identifier.
        info.udid = chosen;
        m_outcome.device = std::move(info);
    }

    // A reference: the snapshot must outlive the object, which runDeviceDiscovery ensures by
    // building and running it in a single expression.
    const DeviceDiscoverySnapshot& m_snapshot;
    DeviceDiscoveryOutcome m_outcome;

    CommandResult m_list;
    std::vector<std::string> m_ids; // as go-ios printed them
    bool m_listAnswered = false;
    // Stays empty when neither usbmuxd nor idevice_id answered. hasUsbType then reports no device
    // as on the cable.
    std::optional<ConnectionTypeMap> m_types;
    // Filled from usbmuxd, keyed by its UDIDs, and read by the probing step.
    std::map<std::string, AppleDeviceKind> m_kinds;
    std::set<std::string> m_appleTvs;
    std::vector<std::string> m_kept;
    std::size_t m_droppedCount = 0;
    std::size_t m_hiddenCount = 0;
    bool m_allOnCable = true;
    DeviceSelection m_selection;
};

} // namespace

DeviceDiscoveryOutcome runDeviceDiscovery(const DeviceDiscoverySnapshot& snapshot)
{
    // A fresh DeviceDiscovery per call, since run() moves its outcome out.
    return DeviceDiscovery(snapshot).run();
}

} // namespace kestrun::ui
