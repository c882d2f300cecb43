#include "device/device_selection.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrun::ui {
namespace {

// Every accepted refusal must give this text byte for byte, so a wording change here and in the
// hint code must be made together.
const std::string kAdvice = "Не отвечает служба Apple. Запустите Apple Devices. Откройте «Настройка» и запустите "
                            "Apple Devices. Если её нет, поставьте из Microsoft Store (подойдёт и iTunes). Потом "
                            "подключите iPhone, разблокируйте и нажмите «Обновить». Не помогло: перезагрузите Windows.";

// Status reads 0 for no device, 1 for exactly one and 2 for several, as the cases below show. The
// udid is filled only for status 1.
struct Expected {
    int status;
    std::string udid;
    bool fromSetAside;
    std::size_t setAsideCount;
};

// The case name goes into every failure message, so a failing row inside a loop can still be told
// apart.
void expectSelection(const DeviceSelection& actual, const Expected& expected, const std::string& name)
{
    EXPECT_EQ(actual.status, expected.status) << name;
    EXPECT_EQ(actual.udid, expected.udid) << name;
    EXPECT_EQ(actual.fromSetAside, expected.fromSetAside) << name;
    EXPECT_EQ(actual.setAsideCount, expected.setAsideCount) << name;
}

TEST(SelectSingleDevice, TellsNoneOneAndSeveral)
{
    expectSelection(DeviceSelection(), {0, "", false, 0}, "a fresh selection");
    expectSelection(selectSingleDevice({}), {0, "", false, 0}, "no identifiers");
    // An empty identifier cannot be chosen, yet it still counts as a connected entry, so one empty
    // identifier gives status 2 rather than 0 or 1.
    expectSelection(selectSingleDevice({""}), {2, "", false, 0}, "one empty identifier");
    // The identifier comes back exactly as given, with its lower-case letters kept.
    expectSelection(selectSingleDevice({"00008101-000a1b2c3d4e5f60"}), {1, "00008101-000a1b2c3d4e5f60", false, 0},
                    "one identifier, not normalized");
    expectSelection(selectSingleDevice({"A", "B"}), {2, "", false, 0}, "two identifiers");
}

TEST(SelectSingleDevice, ChoosesAnAppleTvOnlyWhenNothingElseIsConnected)
{
    const std::set<std::string> appleTvs = {"TV1", "TV2"};
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        Expected expected;
    };
    // Apple TVs are set aside while any other non-empty identifier remains, and setAsideCount
    // counts them. Only when nothing else is left does selection fall back to the set-aside ones
    // and raise fromSetAside, with the count then 0. With {"TV1", ""}, the TV is set aside (count
    // 1), and the lone empty identifier then gives status 2.
    const std::vector<Case> cases = {
        {"Apple TV and iPhone", {"TV1", "PHONE"}, {1, "PHONE", false, 1}},
        {"Apple TV alone", {"TV1"}, {1, "TV1", true, 0}},
        {"two Apple TVs", {"TV1", "TV2"}, {2, "", true, 0}},
        {"Apple TV and two iPhones", {"PHONE1", "TV1", "PHONE2"}, {2, "", false, 1}},
        {"Apple TV and an empty identifier", {"TV1", ""}, {2, "", false, 1}},
        {"nothing", {}, {0, "", false, 0}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        // Records every identifier the selector passes to the filter, so the check after the
        // selection can see the calls and their order.
        const auto isAppleTv = [&](const std::string& id) {
            asked.push_back(id);
            return appleTvs.contains(id);
        };
        expectSelection(selectSingleDevice(c.ids, isAppleTv), c.expected, c.name);
        std::vector<std::string> nonEmpty;
        // The expected calls are the input with empty identifiers removed. Empty ones never reach
        // the filter.
        std::copy_if(c.ids.begin(), c.ids.end(), std::back_inserter(nonEmpty), [](const auto& id) { return !id.empty(); });
        EXPECT_EQ(asked, nonEmpty) << c.name << ": the filter is asked once per non-empty identifier, in order";
    }
}

TEST(SelectSingleDevice, AnEmptyFilterSelectsAmongAll)
{
    // A default-constructed std::function with no target must act like no filter at all.
    const std::function<bool(const std::string&)> none;
    for (const std::vector<std::string>& ids :
         {std::vector<std::string>{}, {"A"}, {""}, {"A", "B"}}) {
        const DeviceSelection plain = selectSingleDevice(ids);
        // The result must match the unfiltered call on status and udid, with both set-aside fields
        // cleared.
        expectSelection(selectSingleDevice(ids, none), {plain.status, plain.udid, false, 0}, "empty filter");
    }
}

TEST(DeviceConnectionHint, AdvisesWhenUsbmuxdRefusesConnections)
{
    // The address may sit inside quotes, brackets or angle brackets, or be followed by a single
    // colon. The refusal wording may come before or after the address, in any letter case, or in
    // Windows' own English or Russian form. In the `x127…270150` row the first occurrence fails
    // the boundary check, so the scan must go on to the later occurrence.
    for (const char* output : {
             "dial tcp 127.0.0.1:27015 Connection REFUSED",
             "connect WSAECONNREFUSED (127.0.0.1:27015)",
             "address '127.0.0.1:27015' connection refused",
             "[127.0.0.1:27015] connection refused",
             "<127.0.0.1:27015> connection refused",
             "Подключение не установлено, т.к. конечный компьютер отверг запрос на подключение. 127.0.0.1:27015",
             "x127.0.0.1:270150 and then 127.0.0.1:27015\tconnection refused",
             // go-ios as it fails on Windows and on Linux: Go writes "address: reason".
             "{\"level\":\"ERROR\",\"msg\":\"failed getting device list\",\"err\":\"dial tcp 127.0.0.1:27015: "
             "connectex: No connection could be made because the target machine actively refused it.\"}",
             "time=2026-01-01T10:00:00.000Z level=ERROR msg=\"failed getting device list\" err=\"dial tcp "
             "127.0.0.1:27015: connectex: Подключение не установлено, т.к. конечный компьютер отверг запрос на "
             "подключение.\"",
             "dial tcp 127.0.0.1:27015: connect: connection refused",
             "connection refused 127.0.0.1:27015:"}) {
        EXPECT_EQ(deviceConnectionHint(output), kAdvice) << output;
    }
    // This pins the UTF-8 byte length, not the letter count, so any edit to the advice must update
    // this number too.
    EXPECT_EQ(kAdvice.size(), 408u);
}

TEST(DeviceConnectionHint, StaysSilentForOtherEndpointsAndFailures)
{
    // No hint is given for a longer port, a second colon or other text after the port, a comma or
    // dot after it, a letter, digit or dot before the address, another failure such as a timeout,
    // or port 27016. The last row shows that this shorter Russian sentence, without the wording
    // carried by the accepted Windows message, is not enough.
    for (const char* output : {
             "",
             "dial tcp 127.0.0.1:270150: connection refused",
             "dial tcp 127.0.0.1:27015:1 connection refused",
             "dial tcp 127.0.0.1:27015:: connection refused",
             "dial tcp 127.0.0.1:27015, connection refused",
             "dial tcp 127.0.0.1:27015. connection refused",
             "dial tcp a127.0.0.1:27015 connection refused",
             "dial tcp 5127.0.0.1:27015 connection refused",
             "dial tcp .127.0.0.1:27015 connection refused",
             "dial tcp 127.0.0.1:27015 i/o timeout",
             "dial tcp 127.0.0.1:27016 connection refused",
             "Конечный компьютер отверг запрос на подключение 127.0.0.1:27015"}) {
        EXPECT_EQ(deviceConnectionHint(output), "") << output;
    }
}

} // namespace
} // namespace kestrun::ui
