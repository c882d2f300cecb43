// The read of the device's app lists against the fake inspector, go-ios and
// ideviceinstaller: which tool answers, which notes and errors come out, and
// when the read stops because it was voided.

#include "app/device_apps_job.h"
#include "device/libimobile_command.h"
#include "platform/files.h"
#include "tests/app/fake_device_apps.h"
#include "tests/support/fake_tools.h"

#include <QTest>
#include <future>
#include <gtest/gtest.h>

namespace kestrun::ui {
namespace {

using test::FakeApp;
using test::section;

// UDID of the fake device. The read passes it to each tool: the inspector gets it after "-udid",
// and go-ios gets it as "--udid=". AGoIosFailureIsTheReadsError checks that it never shows up in
// an error.
const std::string kUdid = "00008101-000A1B2C3D4E5F60";
// Catalogue text handed to the read, mapping bundle IDs to Store IDs. Suno gets 6480136315 from it
// when the device gives no number. The first test shows that Polycam's table entry loses to the
// device's own 111.
const std::string kTable = "{\n  \"ai.polycam.polycam\": 1532482376,\n  \"ai.suno.ios\": 6480136315\n}\n";

// Named as the file a user looks for on this system.
#ifdef _WIN32
const std::string kNoInspector = "нет проверки IPA (kestrun-ipa-inspect.exe), а без неё выгруженные не прочитать.";
#else
// Note left when the request has no inspector path. On Windows it names the file with ".exe",
// because that is the file a user looks for there.
const std::string kNoInspector = "нет проверки IPA (kestrun-ipa-inspect), а без неё выгруженные не прочитать.";
#endif
// Note for an inspector that ran but gave no usable list: a failing exit code after a list, a
// failure reply without words, output that is no envelope, or a kill after a good answer.
const std::string kSilentInspector = "проверка IPA не ответила списком приложений.";
// Note for a reply that has schema version 1 and success but no app list at all.
const std::string kOldInspector = "проверка IPA в папке программы устарела и списка приложений не знает.";

// Two apps on the device and one offloaded, as every tool lists them.
const std::vector<FakeApp> kDeviceApps = {
    { "ph.telegra.Telegraph", "Telegram", "11.2" },
    { "ru.yandex.mobile.music", "Яндекс Музыка", "6.1" },
    { "ai.suno.ios", "Suno", "1.2", true },
};

// Keeps the order the read produced, so the EXPECT_EQ checks below also check how the read sorted
// the apps.
std::vector<std::string> namesOf(const std::vector<DeviceAppRecord>& records)
{
    std::vector<std::string> names;
    for (const DeviceAppRecord& record : records)
        names.push_back(record.name);
    return names;
}

// The same for the InstalledApp records that make up the installed list.
std::vector<std::string> namesOf(const std::vector<kestrun::InstalledApp>& apps)
{
    std::vector<std::string> names;
    for (const kestrun::InstalledApp& app : apps)
        names.push_back(app.name);
    return names;
}

// Each test gets its own FakeTools with go-ios and the inspector installed. ideviceinstaller is
// installed only through withIdeviceInstaller, so its path stays empty otherwise.
class DeviceAppsJobTest : public ::testing::Test {
protected:
    DeviceAppsJobTest()
    {
        m_request.goIosPath = m_tools.install("ios");
        m_request.inspectorPath = m_tools.install("kestrun-ipa-inspect");
        m_request.udid = kUdid;
        m_request.catalogueText = kTable;
        // The request shares this counter with the test. The read stays current while the counter
        // equals request.generation (7 and 7 here). A test voids the read by moving the counter
        // away, as AVoidedReadStartsNoFurtherTool does with 8.
        m_request.generationCounter = m_counter;
        m_request.generation = 7;
        m_counter->store(7);
    }

    // Installed only where a test wants the fallback, or wants to show that the fallback is not
    // asked.
    void withIdeviceInstaller() { m_request.ideviceInstallerPath = m_tools.install("ideviceinstaller"); }

    // Filters the recorded calls down to one tool, in the order they ran.
    std::vector<test::FakeCall> callsOf(const std::string& tool) const
    {
        std::vector<test::FakeCall> calls;
        for (test::FakeCall& call : m_tools.calls())
            if (call.tool == tool)
                calls.push_back(std::move(call));
        return calls;
    }

    test::FakeTools m_tools;
    // A shared pointer, so the test thread and the read can reach the same atomic through the
    // request.
    std::shared_ptr<std::atomic<std::uint64_t>> m_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    DeviceAppsRequest m_request;
};

// A usable inspector list is the whole answer: go-ios and ideviceinstaller are never started.
TEST_F(DeviceAppsJobTest, AUsableInspectorListAnswersAlone)
{
    // ideviceinstaller is available here only to show that it is not called.
    withIdeviceInstaller();
    // Entries are bundle ID, name, version, then whether the app is offloaded and an optional
    // Store ID from the device. The two PushBundle entries are web clips, one installed and one
    // offloaded.
    m_tools.setScenario(section("kestrun-ipa-inspect device-apps",
        { "out "
            + test::inspectorAppsReply({
                { "ph.telegra.Telegraph", "Telegram", "11.2" },
                { "com.example.notes", "Заметки", "", true },
                { "ai.suno.ios", "Suno", "1.2", true },
                { "ai.polycam.polycam", "Polycam", "3.0", true, 111 },
                { "com.apple.WebKit.PushBundle.news", "Новости", "1", true },
                { "com.apple.WebKit.PushBundle.mail", "Почта", "1" },
            }) }));

    const DeviceAppLists lists = readDeviceAppLists(m_request);

    EXPECT_EQ(lists.error, "");
    EXPECT_EQ(lists.note, "");
    EXPECT_EQ(lists.udid, kUdid);
    EXPECT_EQ(lists.generation, 7u);
    // Web clips stay among the installed apps but are not counted.
    EXPECT_EQ(namesOf(lists.installed), (std::vector<std::string> { "Telegram", "Почта" }));
    // The six entries minus the two web clips: Telegram plus the three offloaded apps, which makes
    // 4.
    EXPECT_EQ(lists.appCount, 4);
    // The offloaded apps are sorted by name, so the Latin names come before "Заметки".
    ASSERT_EQ(namesOf(lists.offloaded), (std::vector<std::string> { "Polycam", "Suno", "Заметки" }));
    EXPECT_EQ(lists.offloaded[0].storeId, 111) << "the device's own number wins";
    EXPECT_EQ(lists.offloaded[1].storeId, 6480136315) << "the table knows Suno";
    // "Заметки" has no number from the device or the table, so its Store ID is 0. Its empty
    // version is shown as "—".
    EXPECT_EQ(lists.offloaded[2].storeId, 0);
    EXPECT_EQ(lists.offloaded[2].version, "—");

    const std::vector<test::FakeCall> calls = m_tools.calls();
    // The single recorded call is the inspector's device-apps request for this UDID.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string> { "device-apps", "-udid", kUdid }));
}

// Every inspector result that yields no usable list falls back to go-ios, and the case decides
// which note is left. "old_ios" and "unavailable" leave no note. A locked device's own words are
// kept, with the UDID replaced by a general word.
TEST_F(DeviceAppsJobTest, AnInspectorWithoutAListLeavesANoteAndGoIosReads)
{
    const std::string maskedMessage = "Разблокируйте устройства и повторите.";
    const struct {
        const char* name;
        std::vector<std::string> inspector; // empty: no inspector at all
        std::string note;
    } cases[] = {
        { "a list, but a failing exit code", { "out " + test::inspectorAppsReply(kDeviceApps), "exit 3" },
            kSilentInspector },
        { "a device too old", { "out " + test::inspectorFailureReply("old_ios", "iOS 14"), "exit 2" }, "" },
        { "a build without the listing",
            { "out " + test::inspectorFailureReply("unavailable", "Эта сборка не читает список."), "exit 1" }, "" },
        { "a tool older than the listing", { R"(out {"schema_version":1,"success":true})" }, kOldInspector },
        { "its own words, the device masked",
            { "out " + test::inspectorFailureReply("locked", "Разблокируйте " + kUdid + " и повторите."), "exit 1" },
            maskedMessage },
        { "a failure without words", { "out " + test::inspectorFailureReply("", ""), "exit 1" }, kSilentInspector },
        { "no envelope", { "out Segmentation fault" }, kSilentInspector },
        { "a crash after a good answer", { "out " + test::inspectorAppsReply(kDeviceApps), "kill" }, kSilentInspector },
        { "no inspector", {}, kNoInspector },
    };
    for (const auto& c : cases) {
        // An empty case clears the path, so the inspector is not run. The other cases reinstall
        // it, because the previous case may have cleared it.
        m_request.inspectorPath = c.inspector.empty() ? std::string() : m_tools.install("kestrun-ipa-inspect");
        // The same go-ios listing answers every case, so the lists below must not depend on what
        // the inspector said.
        m_tools.setScenario(section("kestrun-ipa-inspect device-apps", c.inspector)
            + section("ios apps", { "out " + test::goIosAppsListing(kDeviceApps) }));
        // Calls pile up across the cases, so only the calls made by this read are counted.
        const std::size_t before = m_tools.calls().size();

        const DeviceAppLists lists = readDeviceAppLists(m_request);

        EXPECT_EQ(lists.note, c.note) << c.name;
        EXPECT_EQ(lists.error, "") << c.name;
        EXPECT_EQ(namesOf(lists.installed), (std::vector<std::string> { "Telegram", "Яндекс Музыка" })) << c.name;
        EXPECT_EQ(namesOf(lists.offloaded), (std::vector<std::string> { "Suno" })) << c.name;
        EXPECT_EQ(lists.appCount, 3) << c.name;
        const std::vector<test::FakeCall> calls = m_tools.calls();
        // Two calls when the inspector is present (the inspector, then go-ios) and one when it is
        // absent. go-ios is always the last call.
        ASSERT_EQ(calls.size() - before, c.inspector.empty() ? 1u : 2u) << c.name;
        EXPECT_EQ(calls.back().tool, "ios") << c.name;
        EXPECT_EQ(calls.back().arguments, (std::vector<std::string> { "apps", "--udid=" + kUdid })) << c.name;
    }
}

TEST_F(DeviceAppsJobTest, AGoIosFailureIsTheReadsError)
{
    // A go-ios error log line that carries the UDID, used to check that the UDID is masked out of
    // the error.
    const std::string refusal = R"(out {"level":"error","msg":"device )" + kUdid + R"( not found"})";
    const struct {
        const char* name;
        std::vector<std::string> goIos;
        std::string error;
    } cases[] = {
        // go-ios's English is never the error: words no advice reads get a general sentence.
        { "words no advice reads", { refusal, "exit 1" },
            "Не удалось прочитать список приложений на iPhone. Отключите и подключите кабель, разблокируйте iPhone и "
            "нажмите «Обновить»." },
        { "a locked device", { R"(out {"level":"error","msg":"device )" + kUdid + R"( is locked, please unlock"})",
                                 "exit 1" },
            "iPhone заблокирован. Разблокируйте экран кодом-паролем, не отключая кабель, и не гасите его до конца "
            "работы." },
        { "a crash", { "kill" }, "go-ios неожиданно завершился. Повторите попытку." },
    };
    for (const auto& c : cases) {
        // The inspector fails with exit 1, so each case reaches go-ios.
        m_tools.setScenario(section("kestrun-ipa-inspect device-apps", { "exit 1" }) + section("ios apps", c.goIos));
        const DeviceAppLists lists = readDeviceAppLists(m_request);
        EXPECT_EQ(lists.error, c.error) << c.name;
        EXPECT_EQ(lists.error.find(kUdid), std::string::npos) << c.name;
        EXPECT_TRUE(lists.installed.empty()) << c.name;
        EXPECT_TRUE(lists.offloaded.empty()) << c.name;
        // A failed read reports -1 apps, not 0, so it cannot be taken for a device that listed no
        // apps.
        EXPECT_EQ(lists.appCount, -1) << c.name;
    }

    // The Apple TV case has no inspector, and its sentence names the Apple TV and its USB-C cable
    // instead of the iPhone.
    m_request.appleTv = true;
    m_request.inspectorPath.clear();
    m_tools.setScenario(section("ios apps", { refusal, "exit 1" }));
    EXPECT_EQ(readDeviceAppLists(m_request).error,
        "Не удалось прочитать список приложений на Apple TV. Отключите и подключите кабель USB-C и нажмите "
        "«Обновить».");

    m_request.appleTv = false;
    // A go-ios path that does not exist gives the launch failure sentence instead of a read error.
    m_request.goIosPath = m_tools.directory() + "/no-such-ios";
    m_tools.setScenario(section("kestrun-ipa-inspect device-apps", { "exit 1" }));
    EXPECT_EQ(
        readDeviceAppLists(m_request).error, "Не удалось запустить go-ios. Проверьте утилиту в разделе «Настройка».");
}

// go-ios refuses, so ideviceinstaller's listing fills both lists. The inspector's exit 1 with no
// envelope still leaves the silent-inspector note, and Suno still gets its number from the table.
TEST_F(DeviceAppsJobTest, IdeviceInstallerMakesGoodAFailedGoIos)
{
    withIdeviceInstaller();
    m_tools.setScenario(section("kestrun-ipa-inspect device-apps", { "exit 1" })
        + section("ios apps", { R"(out {"level":"error","msg":"lockdown refused"})", "exit 1" })
        + section("ideviceinstaller", { "out " + test::ideviceInstallerListing(kDeviceApps) }));

    const DeviceAppLists lists = readDeviceAppLists(m_request);

    EXPECT_EQ(lists.error, "");
    EXPECT_EQ(lists.note, kSilentInspector);
    EXPECT_EQ(namesOf(lists.installed), (std::vector<std::string> { "Telegram", "Яндекс Музыка" }));
    ASSERT_EQ(namesOf(lists.offloaded), (std::vector<std::string> { "Suno" }));
    EXPECT_EQ(lists.offloaded[0].storeId, 6480136315);
    EXPECT_EQ(lists.appCount, 3);
}

// go-ios lists only the two installed apps, so ideviceinstaller is asked. Only its offloaded apps
// are added to go-ios's lists.
TEST_F(DeviceAppsJobTest, IdeviceInstallerAddsTheOffloadedAppsGoIosDidNotGive)
{
    withIdeviceInstaller();
    std::vector<FakeApp> withPolycam = kDeviceApps;
    withPolycam.push_back({ "ai.polycam.polycam", "Polycam", "3.0", true });
    m_tools.setScenario(section("kestrun-ipa-inspect device-apps", { "exit 1" })
        + section("ios apps", { "out " + test::goIosAppsListing({ kDeviceApps[0], kDeviceApps[1] }) })
        + section("ideviceinstaller", { "out " + test::ideviceInstallerListing(withPolycam) }));

    const DeviceAppLists lists = readDeviceAppLists(m_request);

    EXPECT_EQ(namesOf(lists.installed), (std::vector<std::string> { "Telegram", "Яндекс Музыка" }));
    EXPECT_EQ(namesOf(lists.offloaded), (std::vector<std::string> { "Polycam", "Suno" }));
    // go-ios's 2 installed apps plus Polycam and Suno from ideviceinstaller give 4.
    // ideviceinstaller's own installed apps are not counted twice.
    EXPECT_EQ(lists.appCount, 4) << "go-ios' two apps and the two offloaded ones";

    // With go-ios' own offloaded apps ideviceinstaller is not asked.
    m_tools.setScenario(section("kestrun-ipa-inspect device-apps", { "exit 1" })
        + section("ios apps", { "out " + test::goIosAppsListing(kDeviceApps) })
        + section("ideviceinstaller", { "out " + test::ideviceInstallerListing(withPolycam) }));
    EXPECT_EQ(namesOf(readDeviceAppLists(m_request).offloaded), (std::vector<std::string> { "Suno" }));
    // The one call is from the first read. The second read got Suno from go-ios and so did not ask
    // ideviceinstaller.
    EXPECT_EQ(callsOf("ideviceinstaller").size(), 1u);
}

// ideviceinstaller is tried in this order: the newer syntax on the default socket, the old syntax,
// then both again with the loopback address. Only a refused option moves on to the other syntax.
// "No device found." jumps straight to the loopback address. Other failures end the step.
TEST_F(DeviceAppsJobTest, IdeviceInstallerTriesBothSyntaxesUnderBothEnvironments)
{
    withIdeviceInstaller();
    const std::string listing = "out " + test::ideviceInstallerListing(kDeviceApps);
    const std::vector<std::string> refusedSyntax = { "out ideviceinstaller: unrecognized option '--udid'", "exit 1" };
    // Each run as (old syntax, loopback usbmuxd).
    using Runs = std::vector<std::pair<bool, bool>>;
    const struct {
        const char* name;
        std::string scenario;
        Runs runs;
        std::size_t offloaded;
    } cases[] = {
        { "both syntaxes refused everywhere", section("ideviceinstaller", refusedSyntax),
            { { false, false }, { true, false }, { false, true }, { true, true } }, 0 },
        { "the old syntax answers",
            section("ideviceinstaller --udid", refusedSyntax) + section("ideviceinstaller", { listing }),
            { { false, false }, { true, false } }, 1 },
        { "no device on the default socket: the loopback port is next",
            section("ideviceinstaller calls=1", { "out No device found.", "exit 1" })
                + section("ideviceinstaller", { listing }),
            { { false, false }, { false, true } }, 1 },
        { "a listing without a property list ends the step",
            section("ideviceinstaller", { "out ERROR: Could not connect to lockdownd" }), { { false, false } }, 0 },
        { "a crash ends the step", section("ideviceinstaller", { "kill" }), { { false, false } }, 0 },
    };
    for (const auto& c : cases) {
        // A fresh FakeTools per case, so the calls and the scenario start empty. The request is
        // pointed at its tools.
        test::FakeTools tools;
        m_request.goIosPath = tools.install("ios");
        m_request.inspectorPath.clear();
        m_request.ideviceInstallerPath = tools.install("ideviceinstaller");
        // go-ios lists only Telegram, with nothing offloaded, so every case reaches
        // ideviceinstaller. Each call's environment is then checked for USBMUXD_SOCKET_ADDRESS.
        tools.setScenario("logenv USBMUXD_SOCKET_ADDRESS\n"
            + section("ios apps", { "out " + test::goIosAppsListing({ kDeviceApps[0] }) }) + c.scenario);

        const DeviceAppLists lists = readDeviceAppLists(m_request);

        EXPECT_EQ(lists.offloaded.size(), c.offloaded) << c.name;
        Runs runs;
        for (const test::FakeCall& call : tools.calls()) {
            if (call.tool != "ideviceinstaller")
                continue;
            // Each call must match one of the two argument lists that ideviceListArguments builds
            // for this UDID.
            const bool oldSyntax = call.arguments == ideviceListArguments(kUdid, true);
            EXPECT_TRUE(oldSyntax || call.arguments == ideviceListArguments(kUdid, false)) << c.name;
            const auto address = call.environment.find("USBMUXD_SOCKET_ADDRESS");
            // The variable is absent for runs on the default socket. When it is set, it must hold
            // the loopback address and port.
            const bool loopback = address != call.environment.end();
            if (loopback) {
                EXPECT_EQ(address->second, "127.0.0.1:27015") << c.name;
            }
            runs.emplace_back(oldSyntax, loopback);
        }
        EXPECT_EQ(runs, c.runs) << c.name;
    }
}

// go-ios's offloaded Suno is dropped for an Apple TV, but appCount still counts it (3). There is
// no note, even though an iPhone read without an inspector would get kNoInspector.
TEST_F(DeviceAppsJobTest, AnAppleTvHasNoOffloadedAppsAndNoNote)
{
    m_request.appleTv = true;
    m_request.inspectorPath.clear();
    m_tools.setScenario(section("ios apps", { "out " + test::goIosAppsListing(kDeviceApps) }));

    const DeviceAppLists lists = readDeviceAppLists(m_request);

    EXPECT_EQ(namesOf(lists.installed), (std::vector<std::string> { "Telegram", "Яндекс Музыка" }));
    EXPECT_TRUE(lists.offloaded.empty());
    EXPECT_EQ(lists.note, "");
    EXPECT_EQ(lists.appCount, 3);
}

TEST_F(DeviceAppsJobTest, AVoidedReadStartsNoFurtherTool)
{
    withIdeviceInstaller();
    // Voided before it began: only the inspector, which is not checked, runs.
    m_tools.setScenario(section("kestrun-ipa-inspect device-apps", { "exit 1" }));
    // The counter no longer matches generation 7 before the read starts. The inspector still runs,
    // but nothing after it does, and the result keeps the request's generation.
    m_counter->store(8);
    DeviceAppLists lists = readDeviceAppLists(m_request);
    EXPECT_EQ(m_tools.calls().size(), 1u);
    EXPECT_TRUE(lists.installed.empty());
    EXPECT_EQ(lists.generation, 7u);

    // Voided while go-ios runs: ideviceinstaller is not asked.
    // go-ios answers once the read has been voided.
    m_counter->store(7);
    // Fake go-ios holds its answer until this file exists, which lets the test void the read while
    // go-ios is running.
    const std::string voided = joinPath(m_tools.directory(), "voided");
    m_tools.setScenario(section("kestrun-ipa-inspect device-apps", { "exit 1" })
        + section("ios apps", { "waitfor " + voided, "out " + test::goIosAppsListing({ kDeviceApps[0] }) })
        + section("ideviceinstaller", { "out " + test::ideviceInstallerListing(kDeviceApps) }));
    auto read = std::async(std::launch::async, [this] { return readDeviceAppLists(m_request); });
    // Waits until go-ios has actually been called, so the void lands in the middle of its run.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !callsOf("ios").empty(); }, test::kWorkWaitMs));
    m_counter->fetch_add(1);
    // Creating the file releases go-ios. It then answers with only Telegram and nothing offloaded,
    // which would normally send the read on to ideviceinstaller.
    test::writeFileBytes(voided, "");
    lists = read.get();
    EXPECT_TRUE(callsOf("ideviceinstaller").empty());
    // The answer that was already under way is still returned, but no further tool is started.
    EXPECT_EQ(namesOf(lists.installed), (std::vector<std::string> { "Telegram" }));
}

} // namespace
} // namespace kestrun::ui
