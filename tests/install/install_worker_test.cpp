/*
 * Runs InstallWorker on its own QThread against fake go-ios, ideviceinstaller and idevice-tools
 * scripts, and records each stage, the cancellation lock and the completion. Scenario texts give
 * each fake tool's answers per call, so one run can list apps, install and then verify. The
 * fixture builds a prepared IPA that locks its file in a temporary folder. After most runs it
 * checks that the worker released the file and its folder. Short test timings and a short fallback
 * limit are set for every test and restored afterwards.
 */
#include "device/fallback_installer.h"
#include "device/goios_command.h"
#include "install/install_worker.h"
#include "platform/sha256.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrun::ui {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;
using Token = std::shared_ptr<InstallCancellation>;

const std::string kUdid = "00008101-000A1B2C3D4E5F60";
const std::string kBundle = "com.example.weather";
const qint64 kStoreId = 1069513131;
// Content written into the fake IPA; its SHA-256 goes into the prepared package, so the package's
// size and hash match the file.
const std::string kIpaContent = "PK\x03\x04 a fake IPA of the weather app";

const std::string kNoIpatool = "Не найден ipatool: без него скачать приложение нельзя.";
const std::string kCancelled = "Установка отменена.";
const std::string kIpaUnusable = "Проверенный IPA недоступен или принадлежит другому приложению.";
const std::string kNotShown = "iPhone не показывает установленное приложение.";
const std::string kSecondNotice = "stage 4: Основной установщик не справился, пробую «Резерв 2»…";
const std::string kThirdNotice = "stage 4: «Резерв 2» не справился, пробую «Резерв 3»…";
// Stage 1 is never reported by these runs; the lock is reported between PackageCheck (3) and
// Install (4).
const Events kAllStages { "stage 0", "stage 2", "stage 3", "locked", "stage 4", "stage 5" };

// Builds one app record of a go-ios listing; demoted marks the record as an offloaded placeholder.
std::string app(
    const std::string& bundle, const std::string& shortVersion, const std::string& build, bool demoted = false)
{
    return R"({"CFBundleIdentifier":")" + bundle + R"(","CFBundleShortVersionString":")" + shortVersion
        + R"(","CFBundleVersion":")" + build + R"(","IsDemotedApp":)" + (demoted ? "true" : "false") + "}";
}

// Maps is an unrelated app; the two weather builds differ in short version and build, and the
// placeholder repeats the old build but is demoted.
const std::string kMaps = app("com.apple.Maps", "3.0", "300");
const std::string kOldWeather = app(kBundle, "2.0", "200");
const std::string kNewWeather = app(kBundle, "2.1", "210");
const std::string kPlaceholder = app(kBundle, "2.0", "200", true);

// A scenario section that answers with a listing of these apps.
std::string listing(const std::string& header, const std::vector<std::string>& apps)
{
    // Joins the records with commas into one JSON array body.
    std::string list;
    for (const std::string& one : apps)
        list += (list.empty() ? "" : ",") + one;
    // Every listing also writes a go-ios warning on stderr, so the worker has to read the app list
    // from stdout despite the noise.
    return "[" + header + "]\nerr {\"level\":\"warning\",\"msg\":\"go-ios agent is not running\"}\\n\nout [" + list
        + "]\\n\n";
}

// The before-install listing is go-ios's first call, the install its
// second, every later call a verification read.
std::string listings(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    // "calls=1" ties the first section to the first call only; the unqualified section answers
    // every other apps call.
    return listing("ios apps calls=1", before) + listing("ios apps", after);
}

// A go-ios install that reports success and exits normally.
const std::string kGoIosInstalls = "[ios install]\nout {\"level\":\"info\",\"msg\":\"installed\"}\\n\n";
// A refusal that names the device by its UDID, so the tests can check that it is redacted from the
// message.
const std::string kGoIosRefusalOutput = R"({"level":"fatal","msg":"install failed","err":"device )" + kUdid
    + R"( refused the package: ApplicationVerificationFailed"})";
const std::string kGoIosRefuses = "[ios install]\nerr " + kGoIosRefusalOutput + "\\n\nexit 1\n";

// The text the worker is expected to produce for the go-ios refusal: the library's failure message
// for this output, with the UDID redacted.
std::string goIosRefusalText(DevicePlatform platform)
{
    return redactDeviceIdentifier(installFailureMessage(kGoIosRefusalOutput + "\n", platform), kUdid);
}

// What one run reported. completions counts completed signals, so a second outcome would show up
// as 2.
struct Outcome {
    Events events;
    int completions = 0;
    bool installed = false;
    bool cancelled = false;
    std::string message;
};

class InstallWorkerTest : public testing::Test {
protected:
    // As the tests below use them, the three timings bound the listing read, the go-ios install
    // and the pause between verification reads.
    void SetUp() override
    {
        detail::setInstallWorkerTimingsForTesting({ 30s, 60s, 5ms });
        detail::setFallbackRunLimitForTesting(60s);
    }

    // An empty timings value and 15 minutes restore the worker's own limits.
    void TearDown() override
    {
        detail::setInstallWorkerTimingsForTesting({});
        detail::setFallbackRunLimitForTesting(15min);
    }

    // A prepared IPA as the preparation leaves it: a locked file in a
    // private folder that goes with the last holder.
    PreparedIpaPtr makePrepared(qint64 storeId = kStoreId, const QString& bundle = QString::fromStdString(kBundle))
    {
        auto storage = std::make_shared<PreparedIpaStorage>();
        // A non-ASCII folder name checks that paths pass to the tools intact.
        storage->dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/Кеструн-XXXXXX"));
        EXPECT_TRUE(storage->dir->isValid());
        const QString path = storage->dir->filePath(QStringLiteral("app.ipa"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kIpaContent.data(), static_cast<qint64>(kIpaContent.size()));
        file.close();
        // The handle holds the file locked while the package lives; expectReleased later checks
        // that both the storage and the file are gone.
        EXPECT_TRUE(storage->handle.acquire(path.toStdString()));
        storage->size = static_cast<qint64>(kIpaContent.size());
        // The package carries its own store ID, bundle, hash and size, which the worker compares
        // with the job before it runs any tool.
        return std::make_shared<PreparedIpa>(std::move(storage), path, storeId, bundle,
            QString::fromStdString(sha256Hex(kIpaContent)), static_cast<qint64>(kIpaContent.size()),
            QStringLiteral("anna@example.com"));
    }

    // A job with every path set except the two fallbacks, so a test adds ideviceinstaller or
    // idevice-tools only when it needs them.
    InstallJob makeJob(PreparedIpaPtr prepared)
    {
        InstallJob job;
        job.ipatoolPath = m_tools.directory() + "/ipatool";
        job.goIosPath = m_goIos;
        job.udid = kUdid;
        job.bundleId = kBundle;
        job.storeId = kStoreId;
        job.prepared = std::move(prepared);
        // Platform 0 with "iPhone" is the plain phone case; the Apple TV tests use platform 1.
        job.platform = 0;
        job.deviceWord = "iPhone";
        return job;
    }

    InstallJob makeJob() { return makeJob(m_prepared); }

    // Runs the worker on its own thread to its end. wire connects more
    // receivers before the run; duringRun runs here while the worker works.
    Outcome run(InstallJob job, Token token = std::make_shared<InstallCancellation>(),
        const std::function<void(InstallWorker&)>& wire = {}, const std::function<void()>& duringRun = {})
    {
        // The lambdas write into result on the worker's thread; thread.wait returning gives the
        // order needed before it is read here.
        Outcome result;
        QThread thread;
        // The worker is created without a parent so that it can be moved to the thread and deleted
        // here after the thread has ended.
        auto* worker = new InstallWorker(std::move(job), std::move(token));
        worker->moveToThread(&thread);
        // Receivers without a context run on the worker's thread, in order.
        QObject::connect(worker, &InstallWorker::stageChanged, [&result](int stage, const QString& detail) {
            result.events.push_back(
                "stage " + std::to_string(stage) + (detail.isEmpty() ? "" : ": " + detail.toStdString()));
        });
        QObject::connect(worker, &InstallWorker::cancellationLocked, [&result] { result.events.push_back("locked"); });
        QObject::connect(
            worker, &InstallWorker::completed, [&result](bool installed, bool cancelled, const QString& message) {
                ++result.completions;
                result.installed = installed;
                result.cancelled = cancelled;
                result.message = message.toStdString();
            });
        // The quit is direct, so the thread's loop ends as soon as completed is emitted, after the
        // receivers connected before it have run.
        QObject::connect(worker, &InstallWorker::completed, &thread, &QThread::quit, Qt::DirectConnection);
        // Receivers added by wire are connected after the recording ones, so they run after them
        // for the same signal.
        if (wire)
            wire(*worker);
        // run is connected after all receivers, so no signal can be emitted before they are in
        // place.
        QObject::connect(&thread, &QThread::started, worker, &InstallWorker::run);
        thread.start();
        // duringRun runs here on the test thread while the worker runs, which lets a test cancel
        // from outside.
        if (duringRun)
            duringRun();
        // One minute at most; a hung worker fails the test instead of blocking it forever.
        EXPECT_TRUE(thread.wait(60000));
        delete worker;
        return result;
    }

    // Filters the fake tools' call log by tool and, when given, by first argument, for example
    // "apps" or "install".
    std::vector<test::FakeCall> callsOf(const std::string& tool, const std::string& first = {}) const
    {
        std::vector<test::FakeCall> found;
        for (const test::FakeCall& call : m_tools.calls()) {
            if (call.tool == tool && (first.empty() || (!call.arguments.empty() && call.arguments[0] == first)))
                found.push_back(call);
        }
        return found;
    }

    // A fresh call log, so that "calls=" counts from the next run.
    void startScenario(const std::string& scenario)
    {
        // Deleting the log resets the per-call counts that "calls=" sections match against.
        std::remove(m_tools.logPath().c_str());
        m_tools.setScenario(scenario);
    }

    // The storage pointer is cleared and the locked file is deleted from disk once the worker lets
    // go.
    void expectReleased() const
    {
        EXPECT_EQ(m_prepared->storage, nullptr);
        EXPECT_FALSE(QFileInfo::exists(m_ipaPath));
    }

    test::IsolatedFolders m_folders;
    // The usbmux address variable is removed for the whole test, so the tools do not see one from
    // the environment.
    test::ScopedEnv m_noUsbmuxAddress { "USBMUXD_SOCKET_ADDRESS", std::nullopt };
    test::FakeTools m_tools;
    const std::string m_goIos = m_tools.install("ios");
    const std::string m_ideviceinstaller = m_tools.install("ideviceinstaller");
    const std::string m_ideviceTools = m_tools.install("idevice-tools");
    // Made after the fake tools are installed; tests that loop build a fresh package per pass,
    // because a run releases it.
    PreparedIpaPtr m_prepared = makePrepared();
    const QString m_ipaPath = m_prepared->path;
};

// The app is absent before the install and present after it, so the listing confirms the install.
// Exactly three go-ios calls run, and no fallback starts although both are configured.
TEST_F(InstallWorkerTest, GoIosInstallConfirmedByTheListing)
{
    m_tools.setScenario(listings({ kMaps }, { kMaps, kNewWeather }) + kGoIosInstalls);
    InstallJob job = makeJob();
    job.ideviceinstallerPath = m_ideviceinstaller;
    job.ideviceToolsPath = m_ideviceTools;
    const Outcome result = run(std::move(job));

    EXPECT_EQ(result.events, kAllStages);
    EXPECT_EQ(result.completions, 1);
    EXPECT_TRUE(result.installed);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.message, "Приложение установлено на iPhone.");

    const std::vector<test::FakeCall> calls = m_tools.calls();
    // Snapshot, install, one verification read; the fallback paths being set must not make them
    // run.
    ASSERT_EQ(calls.size(), 3u); // no fallback ran
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string> { "apps", "--udid=" + kUdid }));
    EXPECT_EQ(calls[1].arguments,
        (std::vector<std::string> { "install", "--path=" + m_ipaPath.toStdString(), "--udid=" + kUdid }));
    // The verification read uses the same arguments as the snapshot.
    EXPECT_EQ(calls[2].arguments, calls[0].arguments);
    expectReleased();
}

// An older build already on the device counts as confirmed once the listing shows the new one.
TEST_F(InstallWorkerTest, ANewerBuildOverAnOlderOneIsConfirmed)
{
    m_tools.setScenario(listings({ kOldWeather }, { kNewWeather }) + kGoIosInstalls);
    const Outcome result = run(makeJob());
    EXPECT_TRUE(result.installed);
    EXPECT_EQ(result.message, "Приложение установлено на iPhone.");
}

// One case of go-ios refusing: which fallbacks the job has, the notices expected after stage 4,
// and whether the install ends confirmed.
struct FallbackCase {
    const char* name;
    std::string scenario;
    bool withIdeviceinstaller;
    bool withIdeviceTools;
    Events notices;
    bool installed;
    std::string message; // after the go-ios refusal text
};

// Makes gtest print the case's name instead of its bytes.
void PrintTo(const FallbackCase& c, std::ostream* out)
{
    *out << c.name;
}

class FallbackTest : public InstallWorkerTest, public testing::WithParamInterface<FallbackCase> { };

// Fallback answers: ideviceinstaller fails or completes, and idevice-tools fails with a message
// naming the UDID or succeeds.
const std::string kLibimobileFails
    = "[ideviceinstaller]\nout ERROR: Install failed: kAMDReceiveMessageError\\n\nexit 1\n";
const std::string kLibimobileInstalls = "[ideviceinstaller]\nout Install: Complete\\n\n";
const std::string kToolsFail = "[idevice-tools]\nout ERROR: device " + kUdid + " is busy\\n\nexit 1\n";
const std::string kToolsInstall = "[idevice-tools]\nout Install success\\n\n";

// go-ios always refuses here; each case decides which fallback, if any, takes over. A fallback is
// tried only when its path is set in the job.
TEST_P(FallbackTest, TakesOverWhenGoIosRefuses)
{
    const FallbackCase& c = GetParam();
    m_tools.setScenario(listings({ kMaps }, { kMaps, kNewWeather }) + kGoIosRefuses + c.scenario);
    InstallJob job = makeJob();
    if (c.withIdeviceinstaller)
        job.ideviceinstallerPath = m_ideviceinstaller;
    if (c.withIdeviceTools)
        job.ideviceToolsPath = m_ideviceTools;
    const Outcome result = run(std::move(job));

    // Each notice follows stage 4, and stage 5 comes only when a fallback succeeded.
    Events expected { "stage 0", "stage 2", "stage 3", "locked", "stage 4" };
    expected.insert(expected.end(), c.notices.begin(), c.notices.end());
    if (c.installed)
        expected.push_back("stage 5");
    EXPECT_EQ(result.events, expected);
    EXPECT_EQ(result.installed, c.installed);
    EXPECT_FALSE(result.cancelled);
    // A failed run's message starts with the go-ios refusal text, and each fallback's failure text
    // follows it.
    const std::string main = goIosRefusalText(DevicePlatform::IPhoneOrIPad);
    EXPECT_EQ(result.message, c.installed ? "Приложение установлено на iPhone." : main + c.message);
    // The UDID must not appear in any message; in the expected texts below it is already replaced.
    EXPECT_EQ(result.message.find(kUdid), std::string::npos);
    // A confirmed fallback adds one verification read; a failed one reads nothing after the
    // snapshot.
    EXPECT_EQ(callsOf("ios", "apps").size(), c.installed ? 2u : 1u);
    expectReleased();
}

// Five combinations, covering the second fallback succeeding, the third succeeding, both failing,
// neither present and only the third present.
INSTANTIATE_TEST_SUITE_P(Installers, FallbackTest,
    testing::Values(
        FallbackCase { "IdeviceinstallerInstalls", kLibimobileInstalls, true, true, { kSecondNotice }, true, "" },
        FallbackCase { "IdeviceToolsInstalls", kLibimobileFails + kToolsInstall, true, true,
            { kSecondNotice, kThirdNotice }, true, "" },
        FallbackCase { "BothFail", kLibimobileFails + kToolsFail, true, true, { kSecondNotice, kThirdNotice }, false,
            "\n«Резерв 2» тоже не смог: ERROR: Install failed: kAMDReceiveMessageError\n"
            "ERROR: Install failed: kAMDReceiveMessageError"
            "\n«Резерв 3» тоже не смог: ERROR: device устройства is busy" },
        // The notice goes out although nothing is there to take over.
        FallbackCase { "NoFallbackTools", "", false, false, { kSecondNotice }, false, "" },
        FallbackCase { "OnlyIdeviceTools", kToolsFail, false, true, { kSecondNotice, kThirdNotice }, false,
            "\n«Резерв 3» тоже не смог: ERROR: device устройства is busy" }));

// The same build listed before and after is not confirmed; a build that was there all along is
// read once, with no retries.
TEST_F(InstallWorkerTest, NotConfirmedWhenTheSameBuildIsStillThere)
{
    m_tools.setScenario(listings({ kOldWeather }, { kOldWeather }) + kGoIosInstalls);
    const Outcome result = run(makeJob());
    EXPECT_EQ(result.events, kAllStages);
    EXPECT_FALSE(result.installed);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.message, kNotShown);
    // The snapshot plus one read: retries are kept for placeholders.
    EXPECT_EQ(callsOf("ios", "apps").size(), 2u); // one read, no retry
    expectReleased();
}

// The app missing after the install gives the same not-shown message after one read.
TEST_F(InstallWorkerTest, NotConfirmedWhenTheAppIsMissing)
{
    m_tools.setScenario(listings({ kMaps }, { kMaps }) + kGoIosInstalls);
    const Outcome result = run(makeJob());
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.message, kNotShown);
    EXPECT_EQ(callsOf("ios", "apps").size(), 2u);
}

// A listing cut off mid-JSON after the install is treated as the app not being shown, not as a
// crash or a retry.
TEST_F(InstallWorkerTest, AnUnreadableListingAfterTheInstallIsNotConfirmed)
{
    m_tools.setScenario(
        listing("ios apps calls=1", { kMaps }) + "[ios apps]\nout [{\"CFBundleIdentifier\":\n" + kGoIosInstalls);
    const Outcome result = run(makeJob());
    EXPECT_EQ(result.message, kNotShown);
    EXPECT_EQ(callsOf("ios", "apps").size(), 2u);
}

// A demoted placeholder is read again after a pause, at most four times in all, before the install
// counts as not shown.
TEST_F(InstallWorkerTest, AnOffloadedPlaceholderIsReadFourTimesAtMost)
{
    // A pause of 100 ms makes the three pauses measurable.
    detail::setInstallWorkerTimingsForTesting({ 30s, 60s, 100ms });
    m_tools.setScenario(listings({ kPlaceholder }, { kPlaceholder }) + kGoIosInstalls);
    QElapsedTimer clock;
    clock.start();
    const Outcome result = run(makeJob());
    // Four reads with three pauses of 100 ms give at least 300 ms.
    EXPECT_GE(clock.elapsed(), 300); // three pauses between four reads
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.message, kNotShown);
    EXPECT_EQ(callsOf("ios", "apps").size(), 5u); // the snapshot and four reads
}

// The first two verification reads (calls 3 and 4) still show the placeholder; the third shows the
// new build, so four apps calls confirm the install.
TEST_F(InstallWorkerTest, ThePlaceholderGivesWayToTheNewBuild)
{
    // Call 2 is the install, so "calls=3-4" covers the first two verification reads only.
    m_tools.setScenario(listing("ios apps calls=1", { kPlaceholder }) + kGoIosInstalls
        + listing("ios apps calls=3-4", { kPlaceholder }) + listing("ios apps", { kNewWeather }));
    const Outcome result = run(makeJob());
    EXPECT_TRUE(result.installed);
    EXPECT_EQ(result.message, "Приложение установлено на iPhone.");
    EXPECT_EQ(callsOf("ios", "apps").size(), 4u);
}

// A token cancelled before run starts ends with one cancelled outcome. No stage is reported, no
// tool is called and the package is released.
TEST_F(InstallWorkerTest, ATokenCancelledBeforeTheStartRunsNothing)
{
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + kGoIosInstalls);
    auto token = std::make_shared<InstallCancellation>();
    token->requestCancel();
    const Outcome result = run(makeJob(), token);
    EXPECT_TRUE(result.events.empty());
    EXPECT_EQ(result.completions, 1);
    EXPECT_FALSE(result.installed);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.message, kCancelled);
    EXPECT_TRUE(m_tools.calls().empty());
    expectReleased();
}

// The fake snapshot writes a marker, then blocks until the test writes the cancelled file. The
// cancel therefore lands while the listing runs, and the worker must stop before the transfer.
TEST_F(InstallWorkerTest, ACancelDuringTheSnapshotStopsBeforeTheTransfer)
{
    // The snapshot answers only once the cancel has been asked for.
    const std::string marker = m_tools.directory() + "/listing-started";
    const std::string cancelled = m_tools.directory() + "/cancelled";
    // write, waitfor and out are fake-tool steps: create the marker, wait for the other file, then
    // answer the listing.
    m_tools.setScenario(
        "[ios apps]\nwrite " + marker + " yes\nwaitfor " + cancelled + "\nout [" + kMaps + "]\\n\n" + kGoIosInstalls);
    auto token = std::make_shared<InstallCancellation>();
    // Waits up to 60 s in 10 ms steps for the listing to start before cancelling.
    const Outcome result = run(makeJob(), token, {}, [&] {
        for (int waited = 0; waited < 60000 && !QFileInfo::exists(QString::fromStdString(marker)); waited += 10)
            std::this_thread::sleep_for(10ms);
        // Open means the cancel was taken before the worker locked the token.
        EXPECT_EQ(token->requestCancel(), InstallCancellation::Open);
        test::writeFileBytes(cancelled, "");
    });
    // Only stage 0 is reported, because the cancel is noticed when the listing returns.
    EXPECT_EQ(result.events, Events { "stage 0" });
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.message, kCancelled);
    EXPECT_TRUE(callsOf("ios", "install").empty());
    // The token still reads CancelRequested; it was never swapped to Locked.
    EXPECT_EQ(token->value(), InstallCancellation::CancelRequested);
    expectReleased();
}

// Cancelling on the PackageCheck stage signal comes before the lock. The worker ends as cancelled
// without calling install, and no lock is reported.
TEST_F(InstallWorkerTest, ACancelJustBeforeTheTransferWinsTheSwap)
{
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + kGoIosInstalls);
    auto token = std::make_shared<InstallCancellation>();
    // This receiver runs on the worker's thread inside the stage 3 emit, so the cancel lands
    // before the worker continues.
    const Outcome result = run(makeJob(), token, [&token](InstallWorker& worker) {
        QObject::connect(&worker, &InstallWorker::stageChanged, [&token](int stage, const QString&) {
            if (stage == static_cast<int>(InstallStage::PackageCheck))
                token->requestCancel();
        });
    });
    EXPECT_EQ(result.events, (Events { "stage 0", "stage 2", "stage 3" }));
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.message, kCancelled);
    EXPECT_TRUE(callsOf("ios", "install").empty());
    expectReleased();
}

// A cancel requested from the lock signal returns Locked and leaves the token Locked; the install
// goes on and is confirmed.
TEST_F(InstallWorkerTest, ACancelAfterTheLockChangesNothing)
{
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + kGoIosInstalls);
    auto token = std::make_shared<InstallCancellation>();
    int found = -1;
    const Outcome result = run(makeJob(), token, [&](InstallWorker& worker) {
        // found records what requestCancel returned from inside the lock signal.
        QObject::connect(&worker, &InstallWorker::cancellationLocked, [&] { found = token->requestCancel(); });
    });
    EXPECT_EQ(found, InstallCancellation::Locked);
    EXPECT_EQ(token->value(), InstallCancellation::Locked);
    EXPECT_EQ(result.events, kAllStages);
    EXPECT_TRUE(result.installed);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.message, "Приложение установлено на iPhone.");
}

// When go-ios times out, the message tells the user to check the cable and unlock the device. The
// fallback notice still goes out, although no fallback is configured.
TEST_F(InstallWorkerTest, AGoIosTimeOutReachesTheUser)
{
    // Only the install limit is made shorter than any start, so the snapshot still gets its 30 s.
    detail::setInstallWorkerTimingsForTesting({ 30s, std::chrono::milliseconds(test::kLimitBeyondAnyStartMs), 5ms });
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + "[ios install]\nhang\n");
    const Outcome result = run(makeJob());
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.message,
        "go-ios не ответил за отведённое время. Команда остановлена. Проверьте кабель, разблокируйте iPhone и "
        "повторите попытку.");
    EXPECT_EQ(result.events.back(), kSecondNotice);
    expectReleased();
}

// Each snapshot that cannot be read ends the run before stage 0 is reported: a hang beyond the
// limit, an error exit, or output that is not a listing. The message uses the job's device word.
TEST_F(InstallWorkerTest, ASnapshotThatCannotBeReadStopsTheInstall)
{
    struct Case {
        std::string scenario;
        std::string deviceWord;
        std::string message;
    };
    const std::string iPhone
        = "Не удалось прочитать список приложений iPhone до установки: подтвердить её потом будет нечем.";
    const Case cases[] = {
        { "[ios apps]\nhang\n", "iPhone", iPhone },
        { "[ios apps]\nerr {\"level\":\"error\",\"msg\":\"device not found\"}\\n\nexit 1\n", "iPhone", iPhone },
        { "[ios apps]\nout not a listing\\n\n", "iPad",
            "Не удалось прочитать список приложений iPad до установки: подтвердить её потом будет нечем." },
    };
    // The listing limit is shorter than any start, so the hanging case ends on the limit.
    detail::setInstallWorkerTimingsForTesting({ std::chrono::milliseconds(test::kLimitBeyondAnyStartMs), 60s, 5ms });
    for (const Case& c : cases) {
        // Each pass gets a new package and a new log, since the previous run released its package
        // and its call counts.
        m_prepared = makePrepared();
        startScenario(c.scenario + kGoIosInstalls);
        InstallJob job = makeJob();
        job.deviceWord = c.deviceWord;
        const Outcome result = run(std::move(job));
        EXPECT_TRUE(result.events.empty());
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(m_prepared->storage, nullptr);
    }
    EXPECT_TRUE(callsOf("ios", "install").empty());
}

// A receiver that throws runs on the worker's thread, so the exception reaches the worker. A
// std::exception adds its text to the internal-error message, while anything else gives the plain
// one.
TEST_F(InstallWorkerTest, AnExceptionBecomesAnInternalError)
{
    struct Case {
        int stage;
        std::function<void()> thrower;
        std::string message;
        bool installCalled;
    };
    // A throw on stage 2 comes before any install call; a throw on stage 5 comes after the install
    // has run.
    const Case cases[] = {
        { 2, [] { throw std::runtime_error("сбой проверки"); }, "Внутренняя ошибка: сбой проверки.", false },
        { 5, [] { throw 7; }, "Внутренняя ошибка.", true },
    };
    for (const Case& c : cases) {
        m_prepared = makePrepared();
        const QString path = m_prepared->path;
        startScenario(listings({ kMaps }, { kNewWeather }) + kGoIosInstalls);
        // The throwing receiver is connected after the recording one, so the stage is still
        // recorded before the throw.
        const Outcome result = run(makeJob(), std::make_shared<InstallCancellation>(), [&c](InstallWorker& worker) {
            QObject::connect(&worker, &InstallWorker::stageChanged, [&c](int stage, const QString&) {
                if (stage == c.stage)
                    c.thrower();
            });
        });
        EXPECT_EQ(result.completions, 1);
        EXPECT_FALSE(result.installed);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.message, c.message);
        // The install count shows how far the worker got before the exception.
        EXPECT_EQ(callsOf("ios", "install").size(), c.installCalled ? 1u : 0u);
        EXPECT_EQ(m_prepared->storage, nullptr);
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

// The recording receiver counts the outcome first; the later one then throws. The test expects no
// second completed signal after that.
TEST_F(InstallWorkerTest, AReceiverThatThrowsAfterTheOutcomeAddsNoSecondOne)
{
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + kGoIosInstalls);
    const Outcome result = run(makeJob(), std::make_shared<InstallCancellation>(), [](InstallWorker& worker) {
        QObject::connect(&worker, &InstallWorker::completed, [] { throw std::runtime_error("поздно"); });
    });
    EXPECT_EQ(result.completions, 1);
    EXPECT_TRUE(result.installed);
    expectReleased();
}

// Discarding the package on stage 0 makes the worker stop at stage 2 with its own message, before
// any install call.
TEST_F(InstallWorkerTest, APackageReleasedBeforeThePrepareStepIsNotInstalled)
{
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + kGoIosInstalls);
    PreparedIpaPtr prepared = m_prepared;
    const Outcome result = run(makeJob(), std::make_shared<InstallCancellation>(), [prepared](InstallWorker& worker) {
        // The lambda holds its own reference to the package so that discard can be called from the
        // worker's thread.
        QObject::connect(&worker, &InstallWorker::stageChanged, [prepared](int stage, const QString&) {
            if (stage == 0)
                prepared->discard();
        });
    });
    EXPECT_EQ(result.events, (Events { "stage 0", "stage 2" }));
    EXPECT_EQ(result.message, "Проверенный IPA больше недоступен. Установка остановлена.");
    EXPECT_FALSE(result.cancelled);
    EXPECT_TRUE(callsOf("ios", "install").empty());
}

// A job or token change that must end the run before any tool starts, with the message it should
// give.
struct EarlyCase {
    const char* name;
    std::function<void(InstallJob&, Token&)> change;
    std::string message;
};

void PrintTo(const EarlyCase& c, std::ostream* out)
{
    *out << c.name;
}

class EarlyEndTest : public InstallWorkerTest, public testing::WithParamInterface<EarlyCase> { };

// Each change ends the run with one uncancelled outcome, no stage, no tool call and the package
// released.
TEST_P(EarlyEndTest, RunsNoToolAndReleasesThePackage)
{
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + kGoIosInstalls);
    InstallJob job = makeJob();
    Token token = std::make_shared<InstallCancellation>();
    // The change is applied after the job is built and before run, so it works on the finished
    // job.
    GetParam().change(job, token);
    const Outcome result = run(std::move(job), token);
    EXPECT_TRUE(result.events.empty());
    EXPECT_EQ(result.completions, 1);
    EXPECT_FALSE(result.installed);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.message, GetParam().message);
    EXPECT_TRUE(m_tools.calls().empty());
    expectReleased();
}

// The message for a missing bundle ID; the cases below add the device word and a full stop.
const std::string kNoBundle = "Для приложения пока неизвестен Bundle ID: без него нельзя проверить результат на ";

// Cases cover no token, each missing tool, no device, no bundle on each device kind, a released
// package, and a package that does not match the job's store ID or bundle.
INSTANTIATE_TEST_SUITE_P(Checks, EarlyEndTest,
    testing::Values(EarlyCase { "NoToken", [](InstallJob&, Token& token) { token.reset(); },
                        "Не удалось создать управление установкой." },
        // ipatool is never run here, yet the install needs it like the request does.
        EarlyCase { "NoIpatool", [](InstallJob& job, Token&) { job.ipatoolPath.clear(); }, kNoIpatool },
        EarlyCase { "NoGoIos", [](InstallJob& job, Token&) { job.goIosPath.clear(); },
            "Не найден go-ios: без него поставить приложение на iPhone нельзя." },
        EarlyCase { "NoDevice", [](InstallJob& job, Token&) { job.udid.clear(); }, "iPhone или iPad не подключён." },
        EarlyCase { "NoBundleOnIPhone", [](InstallJob& job, Token&) { job.bundleId.clear(); }, kNoBundle + "iPhone." },
        EarlyCase { "NoBundleOnIPad",
            [](InstallJob& job, Token&) {
                job.bundleId.clear();
                job.deviceWord = "iPad";
            },
            kNoBundle + "iPad." },
        EarlyCase { "NoBundleOnAppleTv",
            [](InstallJob& job, Token&) {
                job.bundleId.clear();
                job.platform = 1;
                job.deviceWord = "Apple TV";
            },
            kNoBundle + "Apple TV." },
        EarlyCase { "PackageReleased", [](InstallJob& job, Token&) { job.prepared->discard(); }, kIpaUnusable },
        EarlyCase { "OtherStoreId", [](InstallJob& job, Token&) { job.storeId = kStoreId + 1; }, kIpaUnusable },
        EarlyCase { "BundleInOtherCase", [](InstallJob& job, Token&) { job.bundleId = "com.example.Weather"; },
            kIpaUnusable }));

// A job with no prepared package at all gets the unusable-IPA message without calling any tool.
TEST_F(InstallWorkerTest, NoPreparedPackageAtAll)
{
    m_tools.setScenario(kGoIosInstalls);
    const Outcome result = run(makeJob(nullptr));
    EXPECT_EQ(result.message, kIpaUnusable);
    EXPECT_TRUE(m_tools.calls().empty());
}

// Device wording for the success and not-shown messages, for a given platform and device word.
struct WordingCase {
    const char* name;
    int platform;
    std::string deviceWord;
    std::string installed;
    std::string notShown;
};

void PrintTo(const WordingCase& c, std::ostream* out)
{
    *out << c.name;
}

class WordingTest : public InstallWorkerTest, public testing::WithParamInterface<WordingCase> { };

// Each device kind is run twice, once confirmed and once with the app missing after the install.
TEST_P(WordingTest, OutcomesNameTheDevice)
{
    const WordingCase& c = GetParam();
    // A fresh package and call log per pass, because the first run releases its package.
    for (const bool confirmed : { true, false }) {
        m_prepared = makePrepared();
        startScenario(listings({ kMaps }, { confirmed ? kNewWeather : kMaps }) + kGoIosInstalls);
        InstallJob job = makeJob();
        job.platform = c.platform;
        job.deviceWord = c.deviceWord;
        const Outcome result = run(std::move(job));
        EXPECT_EQ(result.installed, confirmed);
        EXPECT_EQ(result.message, confirmed ? c.installed : c.notShown);
    }
}

// An empty word falls back to iPhone; platform 0 names the device only in the success text, while
// the Apple TV platform also rewords the not-shown text.
INSTANTIATE_TEST_SUITE_P(Devices, WordingTest,
    testing::Values(WordingCase { "IPhone", 0, "iPhone", "Приложение установлено на iPhone.", kNotShown },
        WordingCase { "NoWordMeansIPhone", 0, "", "Приложение установлено на iPhone.", kNotShown },
        // The flow's own text is not reworded for an iPad.
        WordingCase { "IPad", 0, "iPad", "Приложение установлено на iPad.", kNotShown },
        WordingCase { "AppleTv", 1, "Apple TV", "Приложение установлено на Apple TV.",
            "Apple TV не показывает установленное приложение." }));

// A no-space refusal leads with the storage advice for the job's device, followed by the library's
// failure text as details.
TEST_F(InstallWorkerTest, NoSpaceLeadsWithTheStorageAdvice)
{
    const std::string output = R"({"level":"fatal","msg":"install failed","err":"No space left on device"})";
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + "[ios install]\nerr " + output + "\\n\nexit 1\n");
    InstallJob job = makeJob();
    job.deviceWord = "iPad";
    const Outcome result = run(std::move(job));
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.message,
        "На iPad не хватает места. Освободите хранилище (Настройки, Основные, Хранилище iPad) и нажмите «Обновить»."
        "\nПодробности: "
            + installFailureMessage(output + "\n", DevicePlatform::IPhoneOrIPad));
}

// On an Apple TV, each explanation found in the output comes first, each on its own line with
// "Подробности:". The full installers' text comes last.
TEST_F(InstallWorkerTest, AppleTvExplanationsStackBeforeTheInstallersTexts)
{
    const std::string generic = R"({"level":"fatal","msg":"install failed"})";
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + "[ios install]\nerr " + generic + "\\n\nexit 1\n"
        + "[ideviceinstaller]\nout ERROR: DeviceOSVersionTooLow, no space\\n\nexit 1\n");
    InstallJob job = makeJob();
    job.platform = 1;
    job.deviceWord = "Apple TV";
    job.ideviceinstallerPath = m_ideviceinstaller;
    const Outcome result = run(std::move(job));
    // The installers' text is the go-ios failure for Apple TV plus the ideviceinstaller failure,
    // whose output line is repeated.
    const std::string installers = installFailureMessage(generic + "\n", DevicePlatform::AppleTv)
        + "\n«Резерв 2» тоже не смог: ERROR: DeviceOSVersionTooLow, no space\nERROR: DeviceOSVersionTooLow, no space";
    EXPECT_EQ(result.message,
        "На Apple TV не хватает места. Освободите хранилище и нажмите «Обновить».\nПодробности: "
            + appleTvInstallRefusal("DeviceOSVersionTooLow") + "\nПодробности: " + installers);
}

// When go-ios already gave the Apple TV refusal, its explanation appears once. A fallback that
// fails silently gets its own Apple TV text.
TEST_F(InstallWorkerTest, AppleTvRefusalFromGoIosIsNotRepeated)
{
    const std::string refusal = R"({"level":"fatal","msg":"install failed","err":"DeviceFamilyNotSupported"})";
    m_tools.setScenario(listings({ kMaps }, { kNewWeather }) + "[ios install]\nerr " + refusal + "\\n\nexit 1\n"
        + "[ideviceinstaller]\nexit 1\n");
    InstallJob job = makeJob();
    job.platform = 1;
    job.deviceWord = "Apple TV";
    job.ideviceinstallerPath = m_ideviceinstaller;
    const Outcome result = run(std::move(job));
    // The silent fallback's own text speaks of the Apple TV too.
    EXPECT_EQ(result.message,
        appleTvInstallRefusal("DeviceFamilyNotSupported")
            + "\n«Резерв 2» тоже не смог: ideviceinstaller не смог поставить приложение на Apple TV.");
}

} // namespace
} // namespace kestrun::ui
