// Self-update and tools repair through the window, against a loopback
// service server, with the program standing in a temporary folder.

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/system_paths.h"
#include "tests/app/apple_account_view_test_access.h"
#include "tests/app/message_box_probe.h"
#include "tests/app/window_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waits.h"
#include "tests/support/wine.h"
#include "tests/support/zip_archive.h"
#include "tests/update/update_test_support.h"
#include "ui/setup_view.h"
#include "update/update_folder_lock.h"
#include "update/update_journal.h"
#include "update/update_session.h"
#include "update/update_view.h"
#include "update/updater.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrun::ui {
namespace {

namespace fs = std::filesystem;
using test::PayloadFields;
using test::ScopedEnv;
using test::shows;
using test::showsText;
using test::TempDir;
using test::ZipEntry;
using Tree = std::map<std::string, std::string>;

// The archive path of the update, which the tests pair with build 87 in the manifest. kRepairPath
// below goes with build 86, the build that the relaunch arguments and the .retired-86 folder name
// as the running one, for tools repairs.
const std::string kReleasePath = "/releases/Kestrun-87-Windows.zip";
const std::string kRepairPath = "/releases/Kestrun-86-Windows.zip";
// The refusal shown while an install or its check or preparation runs; kAccountBusy is the one
// shown while the Apple Account page is busy, which also names the retry button.
const QString kInstallRuns = QStringLiteral("Дождитесь окончания установки приложения, потом обновим «Кеструн».");
const QString kAccountBusy = QStringLiteral("Дождитесь окончания текущей операции и нажмите «Повторить замену».");
// A start-up delay that no test lives to see.
constexpr int kNever = 3600000;
// Bytes of an archive that the server holds back until the test releases them.
constexpr std::size_t kHeldBack = 16;

// Every file check here goes through nativePath, so paths built with '/' and Cyrillic folder names
// can be handed to std::filesystem.
bool exists(const std::string& path)
{
    return fs::exists(nativePath(path));
}

// Files and folders alike, by name.
std::vector<std::string> entriesOf(const std::string& folder)
{
    // Names only, not full paths, so a test can compare them with a plain list of expected names.
    std::vector<std::string> names;
    // With an error_code, a missing or unreadable folder gives an end iterator instead of
    // throwing, so an absent folder yields an empty list.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(nativePath(folder), error))
        names.push_back(pathText(entry.path().filename()));
    // Sorted because directory order is unspecified and the tests compare whole vectors.
    std::sort(names.begin(), names.end());
    return names;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Parent folders first, so callers can write into nested staging or download folders that do
    // not exist yet.
    fs::create_directories(nativePath(path).parent_path());
    // A fatal assertion in a helper only returns from the helper, so the calling test goes on; the
    // failure is still recorded and names the path.
    ASSERT_TRUE(test::writeFileBytes(path, bytes)) << path;
}

// Public: the table rows reach the server through the fixture.
class UpdateWindowTest : public test::WindowTest {
public:
    // Installs the signer's key, the tools and the old build, then points the program path at the
    // fake program folder. Every test then starts from m_oldBuild in m_program, with the service
    // URL aimed at the loopback server and relaunches logged to relaunch.log.
    UpdateWindowTest()
        : m_service("KESTRUN_SERVICE_URL", m_server.baseUrl())
        , m_relaunchLog("KESTRUN_FAKE_LOG", m_relaunch.file("relaunch.log"))
        , m_printBoxes("KESTRUN_PRINT_MESSAGE_BOXES", "1")
        , m_program(m_programFolder.file("Кеструн"))
    {
        // Manifests signed by m_signer verify only while its public key is the trusted one; the
        // destructor clears it again.
        detail::setTrustedUpdateKeyForTests(m_signer.publicKeyBase64());
        installRequiredTools();
        // The old build includes notes.txt, a file of the user's that no update or repair may
        // touch; several tests check it survives.
        for (const auto& [relative, bytes] : m_oldBuild)
            writeFile(m_program + "/" + relative, bytes);
        // The program folder is worked out from this path, so the window sees m_program as its own
        // folder.
        detail::setProgramFilePathForTests(QString::fromStdString(m_program + "/kestrun"));
    }
    ~UpdateWindowTest() override
    {
        // Set first, so a route held back by serveHoldingTheEnd stops waiting; otherwise its
        // connection could poll for up to 3000 × 20 ms = 60 s after the test ends.
        m_released->store(true);
        detail::setTrustedUpdateKeyForTests({});
        // The tests change these static delays, so they are set back to 8000 and 5000 ms to keep
        // one test's delay from carrying into the next.
        MainWindowTestAccess::updateCheckDelayMs() = 8000;
        MainWindowTestAccess::updateLeftoversDelayMs() = 5000;
    }

    // A release archive: the program is the fake tool, so that its
    // relaunch is logged.
    std::vector<ZipEntry> release(const std::string& folder = "Кеструн 0.3.0/") const
    {
        // The program entry is marked executable with mode 0755 so the relaunch can start it;
        // ARelaunchThatFailsLetsTheWindowClose changes this to 0644. Entry 2 is Tools/ipatool,
        // which other tests replace or erase by that index. release("") puts every file at the
        // archive's root instead of under a top folder.
        return { { folder + "kestrun", test::readFileBytes(test::fakeToolProgram()), true, false, 0755 },
            { folder + "Tools/ios", "new ios" }, { folder + "Tools/ipatool", "new ipatool" },
            { folder + "Tools/kestrun-ipa-inspect", "new inspector" },
            { folder + "platforms/libqxcb.so", "new plugin" } };
    }

    void serve(long long build, const std::string& path, const std::vector<ZipEntry>& entries)
    {
        // Zips the entries and serves both the signed manifest and the archive.
        serveArchive(build, path, test::zipArchive(entries));
    }
    void serveArchive(long long build, const std::string& path, const std::string& archive)
    {
        // An empty archive would mean zipping failed; serving it would make every later check
        // meaningless.
        ASSERT_FALSE(archive.empty());
        // The manifest is signed over payload fields built from this exact archive, so only these
        // bytes, served at path, match it on download.
        m_server.serve(test::kManifestPath, 200, m_signer.envelope(PayloadFields(build, archive).text()).toStdString());
        m_server.serve(path, 200, archive);
    }

    // The release, its last bytes held back until m_released (or for about
    // a minute): a download that is still running. Returns the archive.
    std::string serveHoldingTheEnd(long long build, const std::string& path)
    {
        // Built once and reused for both the manifest and the reply, since a rebuilt archive need
        // not match the signed fields.
        const std::string archive = test::zipArchive(release());
        m_server.serve(test::kManifestPath, 200, m_signer.envelope(PayloadFields(build, archive).text()).toStdString());
        // The whole HTTP reply, headers included; the archive body sits at its end, so the last
        // kHeldBack bytes are archive bytes.
        const std::string reply = test::httpResponse(200, archive);
        // The flag is captured as a shared_ptr copy, so the route can keep reading it even if the
        // connection outlives the fixture.
        m_server.route(path, [reply, released = m_released](test::LoopbackConnection& connection) {
            // A failed first send means the client is gone, so there is nothing to finish.
            if (!connection.send(reply.substr(0, reply.size() - kHeldBack)))
                return;
            // Polls every 20 ms up to 3000 times, about a minute, so a test that never releases
            // the end still lets the connection finish.
            for (int i = 0; i < 3000 && !released->load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            connection.send(reply.substr(reply.size() - kHeldBack));
        });
        return archive;
    }

    // What earlier runs left in the download folder, which this run's
    // clean-up must take when the test runs it with cleanUpNow(); neither
    // the clean-up nor the update check starts by itself.
    static void leaveEarlierDownloadsForTheCleanUp()
    {
        // Neither the clean-up nor the update check starts by itself, so cleanUpNow decides
        // exactly when the clean-up runs.
        MainWindowTestAccess::updateCheckDelayMs() = kNever;
        MainWindowTestAccess::updateLeftoversDelayMs() = kNever;
        const std::string downloads = updateDirectory();
        // Three kinds of leftover, each to be removed: an earlier update archive, a download cut
        // short with a random suffix, and a whole subfolder.
        writeFile(joinPath(downloads, "Kestrun-85-Windows.zip"), "an earlier update");
        writeFile(joinPath(downloads, "Kestrun-tools-85.zip.Qw3rTy"), "a repair download cut short");
        writeFile(joinPath(downloads, "старое/файл"), "a folder");
    }

    // Runs the start-up clean-up now and waits for its end (and for that of
    // any other background work).
    static void cleanUpNow(MainWindowTestAccess& access)
    {
        // Waiting for zero jobs first means the count checked next is the clean-up's alone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 0; }, test::kWorkWaitMs));
        access.removeUpdateLeftoversOnTimer();
        // Exactly one job shows the clean-up was started rather than refused or skipped.
        ASSERT_EQ(access.backgroundJobs(), 1) << "the clean-up started";
        ASSERT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 0; }, test::kWorkWaitMs));
    }

    std::unique_ptr<MainWindow> makeUpdatingWindow()
    {
        // A fresh window, with quitForRelaunch replaced by a counter so the test process does not
        // quit; m_quits counts relaunch requests.
        auto window = makeWindow();
        MainWindowTestAccess(*window).quitForRelaunch() = [this] { ++m_quits; };
        return window;
    }

    // An apply waits for the Apple Account page's first session check, which
    // starts once the event loop turns, as does the rest of the start-up work.
    // That work writes the status line as it ends: on a busy machine it
    // would end in the middle of a test.
    static void waitForTheFirstSessionCheck(MainWindowTestAccess& access)
    {
        // With no retries left, a failed catalog load is not tried again while the wait below
        // runs, so catalogLoading can go false.
        access.catalogRetriesLeft() = 0;
        // Lets the start-up work begin; before this turn every flag below could read idle simply
        // because nothing had started yet.
        QCoreApplication::processEvents();
        // EXPECT rather than ASSERT: a timeout is reported, but the caller still goes on to its
        // own checks.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !access.appleAccountView()->isBusy() && !access.startPending() && !access.catalogLoading()
                    && !access.deviceRefreshRunning() && access.backgroundJobs() == 0;
            },
            test::kWorkWaitMs));
    }

    // The program folder without the update's own folders.
    Tree programFiles() const
    {
        Tree tree = test::readTree(m_program);
        // Drops every top-level entry whose name starts with a dot, and everything under it: the
        // staging and retired folders, the lock file and files such as .update-notes.
        std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with("."); });
        return tree;
    }

    // Only the program's own starts: the fake tools the window runs log there too.
    std::vector<test::FakeCall> relaunches() const
    {
        // The fake tools the window runs write to the same log, so only calls by the tool named
        // kestrun count as relaunches.
        std::vector<test::FakeCall> calls = test::parseFakeLog(test::readFileBytes(m_relaunch.file("relaunch.log")));
        std::erase_if(calls, [](const test::FakeCall& call) { return call.tool != "kestrun"; });
        return calls;
    }

    test::WineStandsInForWindows10 m_windows;
    test::ManifestSigner m_signer;
    // Declared before m_service, as m_relaunch is before m_relaunchLog: the constructor reads each
    // from the other, and members initialise in declaration order.
    test::UpdateServer m_server;
    ScopedEnv m_service;
    TempDir m_relaunch;
    ScopedEnv m_relaunchLog;
    ScopedEnv m_printBoxes;
    std::string m_program;
    // The build every test starts from; programFiles() is compared with it to show a failed or
    // refused update left the folder alone.
    const Tree m_oldBuild { { "kestrun", "old program" }, { "Tools/ios", "old ios" }, { "notes.txt", "the user's" } };
    // Bumped by the replaced quitForRelaunch; 1 means the window asked to quit for a relaunch
    // once.
    int m_quits = 0;
    // Shared with routes made by serveHoldingTheEnd, which may still hold it after the fixture is
    // gone.
    std::shared_ptr<std::atomic<bool>> m_released = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(UpdateWindowTest, AnUpdateIsCheckedForAfterStartUp)
{
    // Build 87 on offer, newer than the running 86, so the pill has something to announce.
    serve(87, kReleasePath, release());
    // Far longer than the test's own steps, which are slow on a busy machine.
    MainWindowTestAccess::updateCheckDelayMs() = 2000;
    auto window = makeUpdatingWindow();
    MainWindowTestAccess access(*window);
    // 100 ms is well inside the 2000 ms delay, so no manifest request may have been made yet.
    QTest::qWait(100);
    EXPECT_EQ(m_server.requestCount(test::kManifestPath), 0) << "not before the delay";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access.updatePill()->isHidden(); }, test::kWorkWaitMs));
    // The version and build in the pill come from the served manifest for build 87.
    EXPECT_EQ(access.updatePill()->text(), QStringLiteral("⬆ Обновить до 0.3.0 (87)"));
    EXPECT_EQ(m_server.requestCount(test::kManifestPath), 1);
    // The check only reads the manifest; the archive is fetched only when the user asks for it.
    EXPECT_EQ(m_server.requestCount(kReleasePath), 0) << "nothing is downloaded unasked";

    // An install running when the delay ends: no check.
    MainWindowTestAccess::updateCheckDelayMs() = 300;
    // A second window with a 300 ms delay; after 600 ms its check would have run, so the count
    // staying at 1 shows a running install blocks it.
    auto busy = makeUpdatingWindow();
    MainWindowTestAccess(*busy).installRunning() = true;
    QTest::qWait(600);
    EXPECT_EQ(m_server.requestCount(test::kManifestPath), 1);
    // Cleared again before this window is destroyed at the end of the test.
    MainWindowTestAccess(*busy).installRunning() = false;
}

TEST_F(UpdateWindowTest, EveryStartRemovesWhatEarlierUpdatesLeft)
{
    // Leftovers of two kinds: update folders inside the program folder, and downloads in the
    // update directory.
    writeFile(m_program + "/.update-87/kestrun", "x");
    writeFile(m_program + "/.retired-86/Tools/ios", "x");
    // A plain file whose name starts like an update folder; the clean-up must leave it.
    writeFile(m_program + "/.update-notes", "a file stays");
    const std::string downloads = updateDirectory();
    writeFile(joinPath(downloads, "Kestrun-tools-86.zip"), "PK");
    // A cut-short download left as a folder with a random suffix, holding a file.
    writeFile(joinPath(downloads, "Kestrun-87-Windows.zip.aB3dEf/x"), "a folder");

    MainWindowTestAccess::updateLeftoversDelayMs() = 200;
    {
        // Not while an update is being applied.
        auto window = makeUpdatingWindow();
        // While an apply runs, the clean-up must leave the staging folder alone; 500 ms is well
        // past the 200 ms delay.
        MainWindowTestAccess(*window).updateApplying() = true;
        QTest::qWait(500);
        EXPECT_TRUE(exists(m_program + "/.update-87"));
        MainWindowTestAccess(*window).updateApplying() = false;
    }
    // A second window with no apply running; this time the clean-up takes effect.
    auto window = makeUpdatingWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return entriesOf(downloads).empty() && !exists(m_program + "/.retired-86"); },
        kestrun::test::kWorkWaitMs));
    // The download folder itself stays, only its contents go.
    EXPECT_TRUE(fs::is_directory(nativePath(downloads))) << "a session may be about to make its file there";
    EXPECT_FALSE(exists(m_program + "/.update-87"));
    EXPECT_TRUE(exists(m_program + "/.update-notes"));
    // The program's own files are untouched by the clean-up.
    EXPECT_EQ(programFiles(), m_oldBuild);
}

// The texts of the notices the probe answered; each is titled as the one
// that tells what became of an interrupted update.
std::vector<QString> noticeTexts(const test::MessageBoxProbe& probe)
{
    std::vector<QString> texts;
    // EXPECT, not ASSERT, so each box with a wrong title is reported and its text still returned.
    for (const test::MessageBoxProbe::Box& box : probe.boxes()) {
        EXPECT_EQ(box.title, QStringLiteral("Обновление «Кеструна» прервалось"));
        texts.push_back(box.text);
    }
    return texts;
}

// The probe's answerer; it returns an empty string for every box.
QString answerNothing(const test::MessageBoxProbe::Box&)
{
    return {};
}

// The two outcomes of a cut update that the start could settle: the old build put back, or the new
// one found already complete.
const QString kRestored = QStringLiteral("Прошлое обновление «Кеструна» прервалось. Прежняя версия восстановлена.");
const QString kCompleted = QStringLiteral(
    "Прошлое обновление «Кеструна» прервалось, когда все файлы уже были заменены. Новая версия на месте.");

// Only the start and end of the Stuck advice are fixed; the part in between, which says where to
// download the archive from, is not checked.
bool isStuckAdvice(const QString& text)
{
    return text.startsWith(QStringLiteral(
               "Прошлое обновление «Кеструна» прервалось. Часть файлов вернуть не удалось. Скачайте архив с "))
        && text.endsWith(QStringLiteral(" и распакуйте его в новую пустую папку."));
}

// A swap killed halfway: the next start puts the old build back before the
// window shows and says so in a notice, which the first device refresh
// cannot overwrite; only then may the clean-up run.
TEST_F(UpdateWindowTest, AnUpdateCutShortIsUndoneBeforeTheWindowShows)
{
    // Lifts the fixture's KESTRUN_PRINT_MESSAGE_BOXES for this test, which reads the boxes through
    // the probe.
    ScopedEnv realBoxes("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    const std::string staging = m_program + "/.update-87";
    // A new build with a file, Tools/ipatool, that the old build does not have.
    const Tree newBuild { { "kestrun", "new program" }, { "Tools/ios", "new ios" }, { "Tools/ipatool", "new" } };
    for (const auto& [relative, bytes] : newBuild)
        writeFile(staging + "/" + relative, bytes);
    int steps = 0;
    // The hook returns false on its fourth call, so the swap stops after its fourth step, as a
    // kill there would stop it.
    kestrun::detail::setSwapStepHookForTests([&] { return ++steps < 4; });
    EXPECT_FALSE(swapInUnpackedFiles(m_program, staging, m_program + "/.retired-86").ok);
    // Cleared at once so later swaps, the window's own included, run to the end.
    kestrun::detail::setSwapStepHookForTests({});
    // Shows the cut really changed the folder, so the check after the start means something.
    ASSERT_NE(programFiles(), m_oldBuild);

    // 100 ms gives time to check the notice before the clean-up starts.
    MainWindowTestAccess::updateLeftoversDelayMs() = 100;
    {
        test::MessageBoxProbe probe(answerNothing);
        auto window = makeUpdatingWindow();
        // Checked right after construction, before any event runs: the old build is back before
        // the window is shown.
        EXPECT_EQ(programFiles(), m_oldBuild);
        // 50 ms, still before the 100 ms clean-up delay.
        QTest::qWait(50);
        EXPECT_EQ(noticeTexts(probe), std::vector<QString> { kRestored });
        // Only after the notice does the clean-up remove the staging folder.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !exists(staging); }, kestrun::test::kWorkWaitMs));
        EXPECT_EQ(programFiles(), m_oldBuild);
    }

    // A journal that cannot be read: nothing is cleaned.
    writeFile(staging + "/kestrun", "new program");
    writeFile(updateJournalPath(m_program), "not a journal\nend\n");
    test::MessageBoxProbe probe(answerNothing);
    auto next = makeUpdatingWindow();
    // 400 ms is past the clean-up's delay, so a clean-up that should have left the staging file
    // alone has had its chance to run.
    QTest::qWait(400);
    const std::vector<QString> notices = noticeTexts(probe);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(isStuckAdvice(notices.front())) << notices.front().toStdString();
    // With an unreadable journal the start cannot tell old from new, so the staging folder is
    // kept.
    EXPECT_TRUE(exists(staging + "/kestrun"));
}

// Another copy of the program (another user's, say) swaps the folder while
// this one starts: the start leaves every file alone and says an update is
// under way, instead of undoing a swap that goes on.
TEST_F(UpdateWindowTest, AStartDuringAnotherCopysUpdateLeavesTheFolderAlone)
{
    ScopedEnv realBoxes("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    const std::string staging = m_program + "/.update-87";
    for (const auto& [relative, bytes] : Tree { { "kestrun", "new program" }, { "Tools/ios", "new ios" } })
        writeFile(staging + "/" + relative, bytes);
    {
        int steps = 0;
        // The hook returns false on its third call, cutting the swap after step 3 and leaving a
        // journal behind.
        kestrun::detail::setSwapStepHookForTests([&] { return ++steps < 3; });
        EXPECT_FALSE(swapInUnpackedFiles(m_program, staging, m_program + "/.retired-86").ok);
        kestrun::detail::setSwapStepHookForTests({});
    }
    // The whole tree, dot folders included, so any change the start makes to them shows up.
    const Tree during = test::readTree(m_program);
    MainWindowTestAccess::updateLeftoversDelayMs() = 50;
    {
        FileLock anotherCopy;
        // A second lock on the folder's update lock file, held as another copy of the program
        // would hold it.
        ASSERT_EQ(anotherCopy.tryLock(updateLockPath(m_program)), FileLock::Outcome::Locked);
        test::MessageBoxProbe probe(answerNothing);
        auto window = makeUpdatingWindow();
        // Past the 50 ms clean-up delay, then the background jobs are waited out too.
        QTest::qWait(200);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return MainWindowTestAccess(*window).backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
        ASSERT_EQ(probe.boxes().size(), 1u);
        // A warning about an update under way, not the restore notice: with the lock held, the
        // start must not undo a swap that may still be running.
        EXPECT_EQ(probe.boxes().front().title, QStringLiteral("Идёт обновление «Кеструна»"));
        EXPECT_EQ(probe.boxes().front().icon, QMessageBox::Warning);
        EXPECT_EQ(probe.boxes().front().text,
            QStringLiteral("Эту папку «Кеструна» сейчас обновляет другая копия программы, возможно, другого "
                           "пользователя Windows. Файлы не тронуты; когда обновление закончится, откройте «Кеструн» "
                           "снова."));
        // Byte for byte as it was, staging and retired folders included.
        EXPECT_EQ(test::readTree(m_program), during);
    }
    // The lock went with its scope, so this start may now settle the cut update and put the old
    // build back.
    test::MessageBoxProbe probe(answerNothing);
    auto window = makeUpdatingWindow();
    QTest::qWait(50);
    EXPECT_EQ(noticeTexts(probe), std::vector<QString> { kRestored });
    EXPECT_EQ(programFiles(), m_oldBuild);
}

// A program folder with a three-file build and its next build in the
// staging folder, for the worlds a cut update meets.
struct CutProgram {
    // The program's executable name, so the worlds use the name the window looks for.
    static inline const std::string kExe { kProgramExecutableName };
    // Three files in map order lib1.dll, lib2.dll, then the program; the swap's step numbers in
    // ACutUpdateNeverCostsABuild assume this set.
    static Tree oldBuild()
    {
        return { { "lib1.dll", "old lib1" }, { "lib2.dll", "old lib2" }, { kExe, "old program" } };
    }
    static Tree newBuild()
    {
        return { { "lib1.dll", "new lib1" }, { "lib2.dll", "new lib2" }, { kExe, "new program" } };
    }

    // Builds the app folder with its old build and a staging folder with the new one; retired is
    // only a name here and is made by the swap.
    explicit CutProgram(const std::string& root)
        : app(joinPath(root, "Кеструн"))
        , staging(joinPath(app, ".update-87"))
        , retired(joinPath(app, ".retired-86"))
    {
        unpackOver(app, oldBuild());
        unpackOver(staging, newBuild());
    }

    // Runs the swap; `act` runs at step actAt and the swap goes on, and the
    // swap stops after step cutAfter as a kill would (0: it runs to its end).
    void swap(int cutAfter, int actAt, const std::function<void(CutProgram&)>& act)
    {
        // Counts the hook's calls; the hook is called once per swap step.
        int step = 0;
        kestrun::detail::setSwapStepHookForTests([&] {
            // Counting from 1, so a cutAfter or actAt of 0 never matches: 0 means no cut and no
            // act.
            ++step;
            if (step == actAt && act)
                act(*this);
            // false stops the swap after this step, as a kill would.
            return step != cutAfter;
        });
        // The result is not checked: each world checks the folder itself afterwards.
        swapInUnpackedFiles(app, staging, retired);
        // Cleared so the window's own swaps later in the world run whole.
        kestrun::detail::setSwapStepHookForTests({});
    }

    static void unpackOver(const std::string& folder, const Tree& build)
    {
        // Overwrites files already there and leaves others in place, as unpacking an archive over
        // a folder would.
        for (const auto& [relative, bytes] : build)
            writeFile(joinPath(folder, relative), bytes);
    }

    std::string app;
    std::string staging;
    std::string retired;
};

// Worlds a cut update meets: files that vanish, a journal that loses its
// end, a user who follows the advice given, an archive that unpacks another
// directory than the one checked. Each ends in a start and its clean-up,
// and every byte of the program folder is checked.
TEST_F(UpdateWindowTest, ACutUpdateNeverCostsABuild)
{
    ScopedEnv realBoxes("KESTRUN_PRINT_MESSAGE_BOXES", std::nullopt);
    using Act = std::function<void(UpdateWindowTest&, CutProgram&)>;
    struct Start {
        // Runs before the window is made, with the fixture and the cut program.
        Act before; // what the world does first
        std::vector<QString> notices; // an empty text stands for the advice of a Stuck start
    };
    struct World {
        const char* name;
        int cutAfter;
        int actAt;
        std::function<void(CutProgram&)> duringSwap;
        std::vector<Start> starts;
        // When set, the lock file is added to it before the compare.
        std::optional<Tree> after; // the whole folder; none: as it was before the last start
    };
    // Makes an act that deletes the named files from the staging folder.
    const auto vanish = [](std::vector<std::string> files) {
        return [files](UpdateWindowTest&, CutProgram& p) {
            for (const std::string& file : files)
                fs::remove(nativePath(joinPath(p.staging, file)));
        };
    };
    // Deletes the set-aside old lib1.dll, so the start cannot put the old build back and ends
    // Stuck.
    const Act loseKeptLib1
        = [](UpdateWindowTest&, CutProgram& p) { fs::remove(nativePath(joinPath(p.retired, "lib1.dll"))); };
    const Act unpackTheRelease
        = [](UpdateWindowTest&, CutProgram& p) { CutProgram::unpackOver(p.app, CutProgram::newBuild()); };
    const Act unpackAnotherRelease = [](UpdateWindowTest&, CutProgram& p) {
        CutProgram::unpackOver(p.app,
            { { "lib1.dll", "another lib1" }, { "lib2.dll", "another lib2" },
                { CutProgram::kExe, "another program" } });
    };
    // Drops the journal's last line. For "a\nb\nc\n", size 6, rfind('\n', 4) finds index 3 and the
    // resize keeps "a\nb\n".
    const Act loseTheJournalsLastLine = [](UpdateWindowTest&, CutProgram& p) {
        std::string journal = test::readFileBytes(updateJournalPath(p.app));
        // The journal must end in a newline, or the cut would remove part of a line instead of a
        // whole one.
        ASSERT_TRUE(journal.ends_with("\n"));
        journal.resize(journal.rfind('\n', journal.size() - 2) + 1);
        ASSERT_TRUE(test::writeFileBytes(updateJournalPath(p.app), journal));
    };
    // unzip, bsdtar and Python read the second directory, which lists
    // another lib1.dll first.
    const Act applyATwoDirectoryArchive = [](UpdateWindowTest& t, CutProgram& p) {
        std::vector<ZipEntry> shown;
        for (const auto& [relative, bytes] : CutProgram::newBuild())
            shown.push_back({ relative, bytes });
        // Next to the app folder, outside it, so the archive itself is not part of the program
        // tree being checked.
        const std::string archive = joinPath(p.app, "../release.zip");
        ASSERT_TRUE(test::writeFileBytes(
            archive, test::twoDirectoryArchive(shown, { { "lib1.dll", "not the lib1 that was checked" } })));
        // The staging folder from CutProgram is removed so the apply starts from a plain old
        // build.
        removeDirectoryTree(p.staging);
        auto window = t.makeUpdatingWindow();
        MainWindowTestAccess access(*window);
        waitForTheFirstSessionCheck(access);
        // Build 87, as the update archive would be offered.
        emit access.updateView()->applyRequested(QString::fromStdString(archive), 87);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !access.updateApplying(); }, kestrun::test::kWorkWaitMs));
        EXPECT_TRUE(shows(
            access.updateView(), QStringLiteral("Не удалось распаковать архив обновления. Прежняя версия на месте.")));
        EXPECT_EQ(t.m_quits, 0);
    };
    // Steps of the swap: 1 the journal, then for each file in turn its old
    // one set aside and the new one moved in; the program comes last.
    const int lib1MovedIn = 3;
    const int lib2MovedIn = 5;
    // Each world: its name, the step after which the swap is cut (0: it runs through), the step at
    // which duringSwap runs, the starts with the notices each must show, and the expected folder.
    const World worlds[] = {
        { "staged files vanish before their step, and the swap goes on", 0, 1,
            [](CutProgram& p) {
                // Deleted at step 1, the journal step, before the swap reaches them; the world
                // expects the old build back and no notice.
                fs::remove(nativePath(joinPath(p.staging, "lib1.dll")));
                fs::remove(nativePath(joinPath(p.staging, "lib2.dll")));
            },
            { { {}, {} } }, CutProgram::oldBuild() },
        { "staged files vanish before their step, and the swap is cut", lib1MovedIn, 0, {},
            { { vanish({ "lib2.dll", CutProgram::kExe }), { kRestored } } }, CutProgram::oldBuild() },
        { "the staged program vanishes after the libraries moved in", lib2MovedIn, 0, {},
            { { vanish({ CutProgram::kExe }), { kRestored } } }, CutProgram::oldBuild() },
        { "the journal loses its last line after the libraries moved in", lib2MovedIn, 0, {},
            { { loseTheJournalsLastLine, { QString() } } }, std::nullopt },
        { "the user unpacks the same release over the folder after a Stuck start", lib1MovedIn, 0, {},
            { { loseKeptLib1, { QString() } }, { unpackTheRelease, { kCompleted } } }, CutProgram::newBuild() },
        { "the user unpacks another release over the folder after a Stuck start", lib1MovedIn, 0, {},
            { { loseKeptLib1, { QString() } }, { unpackAnotherRelease, { QString() } } }, std::nullopt },
        { "an archive with a second directory in its end record's comment", 0, 0, {},
            { { applyATwoDirectoryArchive, {} } }, CutProgram::oldBuild() },
    };
    // A short delay, so each start's clean-up runs within the 200 ms wait below.
    MainWindowTestAccess::updateLeftoversDelayMs() = 50;
    for (const World& world : worlds) {
        SCOPED_TRACE(world.name);
        // A new temporary root per world, so no world sees another's files.
        TempDir root;
        CutProgram program(root.path());
        // The window's program folder becomes this world's app folder.
        detail::setProgramFilePathForTests(QString::fromStdString(joinPath(program.app, CutProgram::kExe)));
        // The last world has neither a cut nor an act and keeps its staging folder unswapped; its
        // apply happens inside its start's act.
        if (world.cutAfter != 0 || world.duringSwap)
            program.swap(world.cutAfter, world.actAt, world.duringSwap);
        Tree beforeLastStart;
        for (const Start& start : world.starts) {
            if (start.before)
                start.before(*this, program);
            // Taken before each start; after the loop it holds the folder as it was before the
            // last start, the expected tree when a world gives none.
            beforeLastStart = test::readTree(program.app);
            test::MessageBoxProbe probe(answerNothing);
            auto window = makeUpdatingWindow();
            // The verdict as the status line has it before the first refresh.
            const QString verdict = MainWindowTestAccess(*window).statusLine()->text();
            // The clean-up runs in the background after its delay.
            QTest::qWait(200);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return MainWindowTestAccess(*window).backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
            const std::vector<QString> notices = noticeTexts(probe);
            // An empty text in the expected list stands for the Stuck advice, matched by
            // isStuckAdvice instead of equality.
            EXPECT_EQ(notices.size(), start.notices.size());
            for (std::size_t index = 0; index < std::min(notices.size(), start.notices.size()); ++index) {
                if (start.notices[index].isEmpty())
                    EXPECT_TRUE(isStuckAdvice(notices[index])) << notices[index].toStdString();
                else
                    EXPECT_EQ(notices[index], start.notices[index]);
            }
            // The status line must carry the same verdict as the first notice.
            if (!start.notices.empty() && start.notices.front().isEmpty()) {
                EXPECT_TRUE(isStuckAdvice(verdict)) << verdict.toStdString();
            } else if (!start.notices.empty()) {
                EXPECT_EQ(verdict, start.notices.front());
            }
        }
        // The update lock's file stays: removing it would let two holders in.
        Tree after = beforeLastStart;
        if (world.after) {
            after = *world.after;
            // The lock file stays, empty, whatever else the start removed.
            after[".update-lock"] = "";
        }
        // The whole folder, dot entries included, so staging or retired leftovers fail the
        // compare.
        EXPECT_EQ(test::readTree(program.app), after);
    }
    // Back to the fixture's program path for the rest of the test.
    detail::setProgramFilePathForTests(QString::fromStdString(m_program + "/kestrun"));
}

// The clean-up never removes what an apply works in, whether this copy of
// the program or another (of another user, say) holds the folder's update
// lock: it leaves the folder to them and to the next start.
TEST_F(UpdateWindowTest, TheCleanUpLeavesTheFolderToAnApplyThatHoldsIt)
{
    // A staging folder that looks like an apply in progress.
    writeFile(m_program + "/.update-87/kestrun", "being unpacked");
    MainWindowTestAccess::updateLeftoversDelayMs() = 50;
    {
        FileLock applying;
        // Held as an applying copy would hold it; the clean-up must see it and stay out.
        ASSERT_EQ(applying.tryLock(updateLockPath(m_program)), FileLock::Outcome::Locked);
        auto window = makeUpdatingWindow();
        // Past the 50 ms delay, then every background job is waited out.
        QTest::qWait(200);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return MainWindowTestAccess(*window).backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
        // Same bytes: the staging folder was left to the lock holder.
        EXPECT_EQ(test::readFileBytes(m_program + "/.update-87/kestrun"), "being unpacked");
    }
    // The lock is gone with its scope, so the next start removes the staging folder.
    auto window = makeUpdatingWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !exists(m_program + "/.update-87"); }, kestrun::test::kWorkWaitMs));
}

// A copy started from an update's own folders belongs to the program folder
// that holds them, and finishes that folder's update.
TEST(ProgramFolder, OfACopyInAnUpdatesFoldersIsTheFolderThatHoldsThem)
{
    // Cleaned so it matches what programFolder() returns, apart from separators.
    const QString app = QDir::cleanPath(QDir::tempPath() + QStringLiteral("/Кеструн"));
    // A program directly in the folder, in its .retired or .update folder, or in a subfolder of
    // .update maps to the program folder. Tools/kestrun keeps Tools, and Tools/.retired-86/x keeps
    // its own folder.
    const std::pair<QString, QString> cases[] = {
        { app + QStringLiteral("/kestrun"), app },
        { app + QStringLiteral("/.retired-86/kestrun"), app },
        { app + QStringLiteral("/.update-87/kestrun"), app },
        { app + QStringLiteral("/.update-87/Кеструн 0.3.0/kestrun"), app },
        { app + QStringLiteral("/Tools/kestrun"), app + QStringLiteral("/Tools") },
        { app + QStringLiteral("/Tools/.retired-86/x/kestrun"), app + QStringLiteral("/Tools/.retired-86/x") },
    };
    for (const auto& [program, folder] : cases) {
        // The path is set per case because programFolder() reads the program file path.
        detail::setProgramFilePathForTests(program);
        // programFolder() returns native separators, so the expected folder is converted the same
        // way.
        EXPECT_EQ(programFolder(), QDir::toNativeSeparators(folder)) << program.toStdString();
    }
    // Cleared so later tests set their own path.
    detail::setProgramFilePathForTests(QString());
}

TEST_F(UpdateWindowTest, TheUpdateReplacesTheProgramAndRelaunchesIt)
{
    // Under Wine the archive cannot be unpacked, and this test needs a real unpack.
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
    serve(87, kReleasePath, release());
    auto window = makeUpdatingWindow();
    MainWindowTestAccess access(*window);
    waitForTheFirstSessionCheck(access);
    UpdateView* view = access.updateView();
    // Start values are the opposite of those expected, so the checks below only pass if the slot
    // ran.
    bool applyingDuringApply = false;
    bool closedDuringApply = true;
    // Runs when the apply is requested: records whether the window already counts as applying and
    // tries to close it then.
    QObject::connect(view, &UpdateView::applyRequested, window.get(), [&] {
        applyingDuringApply = access.updateApplying();
        closedDuringApply = window->close();
    });
    window->show();
    // The pill is hidden until a check finds an update; it is forced visible so a click can open
    // the update page.
    access.updatePill()->show();
    access.updatePill()->click();
    ASSERT_EQ(access.pages()->currentWidget(), view);
    // A fresh check, so the session knows build 87 is on offer before the download button is
    // pressed.
    view->checkNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->session().canDownload(); }, kestrun::test::kWorkWaitMs));
    QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("updateDownload")), Qt::LeftButton);

    // One quit request means the apply finished and asked for a relaunch; a timeout prints the
    // session's message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_quits == 1; }, kestrun::test::kWorkWaitMs))
        << view->session().message().toStdString();
    EXPECT_TRUE(applyingDuringApply);
    // close() returns false when the close is refused.
    EXPECT_FALSE(closedDuringApply) << "closing is refused while files are replaced";
    EXPECT_TRUE(window->isVisible());
    // The apply job has ended by the time of the quit request.
    EXPECT_FALSE(access.updateApplying());
    EXPECT_TRUE(shows(view, QStringLiteral("Файлы заменены. Перезапускаю «Кеструн»…")));

    // The new files, with the program now the fake tool, and notes.txt kept since the release does
    // not carry it.
    Tree expected { { "kestrun", test::readFileBytes(test::fakeToolProgram()) }, { "Tools/ios", "new ios" },
        { "Tools/ipatool", "new ipatool" }, { "Tools/kestrun-ipa-inspect", "new inspector" },
        { "platforms/libqxcb.so", "new plugin" }, { "notes.txt", "the user's" } };
    EXPECT_EQ(programFiles(), expected);
    // The old files are set aside in .retired-86, not deleted, until a later start's clean-up.
    EXPECT_EQ(test::readFileBytes(m_program + "/.retired-86/kestrun"), "old program");
    EXPECT_EQ(test::readFileBytes(m_program + "/.retired-86/Tools/ios"), "old ios");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !relaunches().empty(); }, kestrun::test::kWorkWaitMs));
    const test::FakeCall call = relaunches().front();
    EXPECT_EQ(call.tool, "kestrun");
    // The new copy starts with --after-update and the build it replaced.
    EXPECT_EQ(call.arguments, (std::vector<std::string> { "--after-update", "86" }));
}

TEST_F(UpdateWindowTest, AnApplyIsRefusedBeforeAnyFileIsTouched)
{
    struct Case {
        const char* name;
        std::function<void(MainWindowTestAccess&)> arrange;
        QString text;
    };
    // Each case sets one thing that must block an apply, and the text it must show on both the
    // update and setup pages.
    const Case cases[] = {
        { "an install runs", [](MainWindowTestAccess& a) { a.installRunning() = true; }, kInstallRuns },
        { "the install road is busy", [](MainWindowTestAccess& a) { a.installCheckOrPreparationRunning() = true; },
            kInstallRuns },
        { "Apple Account is busy",
            [](MainWindowTestAccess& a) { AppleAccountViewTestAccess::setBusy(*a.appleAccountView(), true); },
            QStringLiteral("Дождитесь окончания текущей операции и нажмите «Повторить замену».") },
        { "the program folder needs administrator rights",
            [](MainWindowTestAccess&) { detail::setProgramFilePathForTests(QStringLiteral("/proc/kestrun")); },
            QStringLiteral("В папку программы нельзя писать без прав администратора (например, это Program Files). "
                           "Скачайте ZIP вручную и распакуйте его в свою папку, дальше «Кеструн» обновится само.") },
    };
    // Written once and applied in every case; every case must be refused before the archive is
    // read.
    const std::string archive = m_relaunch.file("release.zip");
    ASSERT_TRUE(test::writeFileBytes(archive, test::zipArchive(release())));
    for (const Case& c : cases) {
        // Reset each time, since the last case moves the program path to /proc.
        detail::setProgramFilePathForTests(QString::fromStdString(m_program + "/kestrun"));
        auto window = makeUpdatingWindow();
        MainWindowTestAccess access(*window);
        waitForTheFirstSessionCheck(access);
        c.arrange(access);
        // Set so the refusal can be seen to clear a pending tools repair.
        access.toolsRepairPending() = true;
        // The apply must start no job at all, so the count is taken before the request.
        const int jobsBefore = access.backgroundJobs();
        // The checks follow straight after the emit, without waiting: the refusal happens within
        // it.
        emit access.updateView()->applyRequested(QString::fromStdString(archive), 87);
        EXPECT_TRUE(shows(access.updateView(), c.text)) << c.name;
        EXPECT_TRUE(shows(access.setupView(), c.text)) << c.name << ": a tools repair hears it too";
        EXPECT_FALSE(access.toolsRepairPending()) << c.name;
        EXPECT_FALSE(access.updateApplying()) << c.name;
        EXPECT_EQ(access.backgroundJobs(), jobsBefore) << c.name << ": no apply job started";
        // Cleared after each case so the window's destruction meets no busy state.
        access.installRunning() = false;
        access.installCheckOrPreparationRunning() = false;
        AppleAccountViewTestAccess::setBusy(*access.appleAccountView(), false);
    }
    detail::setProgramFilePathForTests(QString::fromStdString(m_program + "/kestrun"));
    // A short wait lets anything started by mistake show up in the files.
    QTest::qWait(100);
    EXPECT_EQ(programFiles(), m_oldBuild);
    EXPECT_FALSE(exists(m_program + "/.update-87"));

    // A second apply while one runs is dropped without a word.
    auto window = makeUpdatingWindow();
    MainWindowTestAccess access(*window);
    waitForTheFirstSessionCheck(access);
    // Set by hand to look like an apply in progress.
    access.updateApplying() = true;
    const int jobsBefore = access.backgroundJobs();
    emit access.updateView()->applyRequested(QString::fromStdString(archive), 87);
    EXPECT_EQ(access.backgroundJobs(), jobsBefore);
    // The second request shows no refusal text.
    EXPECT_FALSE(shows(access.updateView(), kInstallRuns));
    access.updateApplying() = false;
}

TEST_F(UpdateWindowTest, AFailedApplyLeavesTheOldProgram)
{
    std::string broken = test::zipArchive(release());
    // Half the bytes: the archive's end, with its directory, is gone, so it cannot be unpacked.
    broken.resize(broken.size() / 2);
    std::vector<ZipEntry> withLink = release();
    // Entry 2, Tools/ipatool, becomes a symbolic link (mode 0120777) to a file outside the folder.
    withLink[2] = { "Кеструн 0.3.0/Tools/ipatool", "/etc/hostname", false, false, 0120777 };
    const std::string linked = test::zipArchive(withLink);
    struct Case {
        const char* name;
        std::string archive;
        QString text;
        bool anotherCopyUpdates = false;
    };
    // Each case must leave the program files as they were and show its text on both pages.
    const Case cases[] = {
        { "another copy of the program updates the folder", test::zipArchive(release()),
            QStringLiteral("Эту папку «Кеструна» сейчас обновляет другая копия программы, возможно, другого "
                           "пользователя Windows. Файлы не тронуты; дождитесь конца того обновления и попробуйте "
                           "снова."),
            true },
        { "an archive that does not unpack", broken,
            QStringLiteral("Не удалось распаковать архив обновления. Прежняя версия на месте.") },
        { "an archive without the program", test::zipArchive({ { "Tools/ios", "x" }, { "readme.txt", "y" } }),
            QStringLiteral("В архиве обновления нет Kestrun.exe, замена отменена.") },
        { "an archive with a link", linked,
            QStringLiteral("В архиве обновления есть ссылка или особый файл (Кеструн 0.3.0/Tools/ipatool), замена "
                           "отменена. Прежняя версия на месте.") },
        { "a file that cannot be replaced", test::zipArchive(release("")),
            QStringLiteral(
                "Не удалось заменить platforms\\libqxcb.so: на его месте папка. Прежняя версия «Кеструна» на "
                "месте.") },
    };
    // A folder where the release has a file, so the file cannot be swapped in; release("") puts
    // platforms/libqxcb.so at the root.
    fs::create_directories(nativePath(m_program + "/platforms/libqxcb.so"));
    // Taken after the folder is made, so the compare includes it.
    const Tree before = programFiles();
    for (const Case& c : cases) {
        // The last case needs the archive unpacked; the others are refused before.
        if (&c == &cases[std::size(cases) - 1] && test::runningUnderWine())
            GTEST_SKIP() << test::kWineCannotUnpack;
        const std::string archive = m_relaunch.file("release.zip");
        ASSERT_TRUE(test::writeFileBytes(archive, c.archive));
        // Scoped to one case: the lock is released when the iteration ends.
        FileLock anotherCopy;
        if (c.anotherCopyUpdates) {
            ASSERT_EQ(anotherCopy.tryLock(updateLockPath(m_program)), FileLock::Outcome::Locked);
        }
        auto window = makeUpdatingWindow();
        MainWindowTestAccess access(*window);
        waitForTheFirstSessionCheck(access);
        access.toolsRepairPending() = true;
        emit access.updateView()->applyRequested(QString::fromStdString(archive), 87);
        // Accepted at once, with the work going on in the background.
        EXPECT_TRUE(access.updateApplying()) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !access.updateApplying(); }, kestrun::test::kWorkWaitMs)) << c.name;
        EXPECT_TRUE(shows(access.updateView(), c.text)) << c.name;
        EXPECT_TRUE(shows(access.setupView(), c.text)) << c.name;
        // The view leaves its applying state on a failure.
        EXPECT_FALSE(access.updateView()->isApplying()) << c.name;
        EXPECT_EQ(programFiles(), before) << c.name;
        // No relaunch on any failure.
        EXPECT_EQ(m_quits, 0) << c.name;
    }
}

TEST_F(UpdateWindowTest, ARelaunchThatFailsLetsTheWindowClose)
{
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
    // Files at the root of the archive.
    std::vector<ZipEntry> entries = release("");
    entries.front().unixMode = 0644; // not executable: the new copy cannot start
    const std::string archive = m_relaunch.file("release.zip");
    ASSERT_TRUE(test::writeFileBytes(archive, test::zipArchive(entries)));
    auto window = makeUpdatingWindow();
    MainWindowTestAccess access(*window);
    waitForTheFirstSessionCheck(access);
    // Set so the setup page, waiting on the repair, is seen to hear the failure too.
    access.toolsRepairPending() = true;
    emit access.updateView()->applyRequested(QString::fromStdString(archive), 87);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access.updateApplying(); }, kestrun::test::kWorkWaitMs));
    const QString text
        = QStringLiteral("Новая версия уже на месте, но запустить её не удалось. Закройте «Кеструн» и откройте снова.");
    EXPECT_TRUE(shows(access.updateView(), text));
    EXPECT_TRUE(shows(access.setupView(), text)) << "the tools page does not keep waiting";
    // The swap itself went through; only the start of the new copy failed.
    EXPECT_EQ(test::readFileBytes(m_program + "/Tools/ipatool"), "new ipatool");
    // Time for a quit request to show if one were wrongly made.
    QTest::qWait(300);
    EXPECT_EQ(m_quits, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs));
    window->show();
    // close() returns true: once the apply is over, nothing holds the window open.
    EXPECT_TRUE(window->close());
}

// The tools page's «Установить» downloads the running build again and
// applies it like an update.
TEST_F(UpdateWindowTest, ToolsRepairPutsTheReleaseBackAndRelaunches)
{
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
    // Build 86, the running build: a repair fetches the same build again.
    serve(86, kRepairPath, release());
    auto window = makeUpdatingWindow();
    MainWindowTestAccess access(*window);
    waitForTheFirstSessionCheck(access);
    SetupView* setup = access.setupView();
    // The page's install request, as the button would send it.
    emit setup->installToolsRequested();
    // The repair session exists as soon as the request is handled.
    ASSERT_NE(access.toolsRepairSession(), nullptr);
    EXPECT_TRUE(shows(setup, QStringLiteral("Связываюсь с сервером «Кеструна»…")));
    EXPECT_EQ(
        access.statusLine()->text(), QStringLiteral("Не хватает файлов «Кеструна», скачиваю их с нашего сервера…"));

    // One quit request: downloaded, verified, swapped in and relaunch asked for; a timeout prints
    // the session's message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_quits == 1; }, kestrun::test::kWorkWaitMs))
        << access.toolsRepairSession()->message().toStdString();
    EXPECT_TRUE(
        shows(setup, QStringLiteral("Файлы скачаны и проверены. Ставлю их на место и перезапускаю «Кеструн»…")));
    EXPECT_EQ(access.statusLine()->text(), QStringLiteral("Файлы «Кеструна» скачаны, перезапускаю программу…"));
    // The repair's archive is named after the tools and the build, in the update directory.
    const std::string archive = joinPath(updateDirectory(), "Kestrun-tools-86.zip");
    EXPECT_EQ(access.toolsRepairSession()->savedPath(), QString::fromStdString(archive));
    EXPECT_TRUE(exists(archive));
    EXPECT_EQ(test::readFileBytes(m_program + "/Tools/ipatool"), "new ipatool");
    EXPECT_EQ(test::readFileBytes(m_program + "/Tools/kestrun-ipa-inspect"), "new inspector");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !relaunches().empty(); }, kestrun::test::kWorkWaitMs));
    // The same build number is passed as after an update.
    EXPECT_EQ(relaunches().front().arguments, (std::vector<std::string> { "--after-update", "86" }));

    // The next start clears the archive and the old files.
    window.reset();
    MainWindowTestAccess::updateLeftoversDelayMs() = 100;
    auto next = makeUpdatingWindow();
    // Announcing the build that is running shows no pill.
    next->announceUpdated(86);
    EXPECT_TRUE(MainWindowTestAccess(*next).updatePill()->isHidden()) << "the same build announces nothing";
    // The next start's clean-up removes both the saved repair archive and the set-aside old files.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !exists(archive) && !exists(m_program + "/.retired-86"); }, kestrun::test::kWorkWaitMs));
}

TEST_F(UpdateWindowTest, AToolsRepairThatCannotDownloadSaysWhy)
{
    struct Case {
        const char* name;
        std::function<void(UpdateWindowTest&)> serveIt;
        std::string earlier; // an earlier run's archive at the target; empty for none
        QString text;
    };
    // The manifest describes the real release, but the archive path then serves other bytes, so
    // the size and hash check fails.
    const auto mismatching = [](UpdateWindowTest& t) {
        t.serve(86, kRepairPath, t.release());
        t.m_server.serve(kRepairPath, 200, "PK not the signed archive");
    };
    const Case cases[] = {
        { "nothing offered", [](UpdateWindowTest& t) { t.m_server.serve(test::kManifestPath, 200, "{}"); }, {},
            QStringLiteral("Не удалось скачать файлы: Обновлений пока нет.") },
        { "the archive does not match, a first download", mismatching, {},
            QStringLiteral("Не удалось скачать файлы: Размер или SHA-256 архива не совпал с подписанным описанием.") },
        { "the archive does not match, an earlier run's archive there", mismatching, "an earlier run's archive",
            QStringLiteral("Не удалось скачать файлы: Размер или SHA-256 архива не совпал с подписанным описанием. "
                           "Прежний файл сохранён.") },
    };
    const std::string target = joinPath(updateDirectory(), "Kestrun-tools-86.zip");
    for (const Case& c : cases) {
        // Cleared each time, so only the case that wants one has an earlier archive.
        removeFile(target);
        if (!c.earlier.empty())
            writeFile(target, c.earlier);
        c.serveIt(*this);
        auto window = makeUpdatingWindow();
        MainWindowTestAccess access(*window);
        waitForTheFirstSessionCheck(access);
        emit access.setupView()->installToolsRequested();
        // Waits until the session is no longer busy, whatever its outcome.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !access.toolsRepairSession()->isBusy(); }, test::kWorkWaitMs))
            << c.name;
        EXPECT_TRUE(showsText(access.setupView(), c.text)) << c.name;
        // The status line carries the same text as the setup page.
        EXPECT_EQ(access.statusLine()->text(), c.text) << c.name;
        EXPECT_EQ(programFiles(), m_oldBuild) << c.name;
        if (!c.earlier.empty()) {
            // A failed download keeps the earlier file as it was.
            EXPECT_EQ(test::readFileBytes(target), c.earlier) << c.name;
        }
    }
}

// The clean-up at start-up comes while the tools repair downloads (the
// automatic one begins 1.5 s after the start, the clean-up at 5 s): what
// earlier runs left goes, the download and its folder stay, and the repair
// ends as it would have.
TEST_F(UpdateWindowTest, TheCleanUpLeavesARunningToolsRepairItsDownload)
{
    // The repair's download stops short of its last kHeldBack bytes until m_released is set.
    const std::string archive = serveHoldingTheEnd(86, kRepairPath);
    const std::string downloads = updateDirectory();
    // Sets both delays to kNever, so the clean-up runs only when cleanUpNow is called.
    leaveEarlierDownloadsForTheCleanUp();
    auto window = makeUpdatingWindow();
    MainWindowTestAccess access(*window);
    waitForTheFirstSessionCheck(access);
    emit access.setupView()->installToolsRequested();
    UpdateSession* session = access.toolsRepairSession();
    ASSERT_NE(session, nullptr);
    // The body ends the reply, so the held bytes are its last ones: an archive of N bytes shows N
    // − 16 received while the route waits.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->receivedBytes() == static_cast<qint64>(archive.size() - kHeldBack); }, test::kWorkWaitMs))
        << session->message().toStdString();
    // The download is still running, so the clean-up meets it midway.
    ASSERT_EQ(session->state(), UpdateSession::State::Downloading);

    cleanUpNow(access);
    // Partial downloads may carry a suffix after the archive name, so names are matched by prefix.
    const std::vector<std::string> left = entriesOf(downloads);
    EXPECT_TRUE(std::all_of(
        left.begin(), left.end(), [](const std::string& name) { return name.starts_with("Kestrun-tools-86.zip"); }))
        << "only the running download stays: " << left.size() << " entries, the first " << left.front();

    // Lets the route send the held bytes so the download can end.
    m_released->store(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isBusy(); }, test::kWorkWaitMs));
    const std::string saved = joinPath(downloads, "Kestrun-tools-86.zip");
    ASSERT_EQ(session->state(), UpdateSession::State::Saved) << session->message().toStdString();
    EXPECT_EQ(session->savedPath(), QDir::toNativeSeparators(QString::fromStdString(saved)));
    // The clean-up cut nothing out of the running download.
    EXPECT_TRUE(test::readFileBytes(saved) == archive) << "the archive is whole";
    // The partial file has become the one saved archive.
    EXPECT_EQ(entriesOf(downloads), std::vector<std::string> { "Kestrun-tools-86.zip" });
    if (test::runningUnderWine())
        return; // kWineCannotUnpack: the apply cannot end in a relaunch there
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access.updateApplying(); }, test::kWorkWaitMs));
    // After a good apply the view stays in its applying state until the relaunch; a failure clears
    // it.
    ASSERT_TRUE(access.updateView()->isApplying()) << "the apply failed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_quits == 1; }, test::kWorkWaitMs));
    // The repaired tool is in place.
    EXPECT_EQ(test::readFileBytes(m_program + "/Tools/kestrun-ipa-inspect"), "new inspector");
}

// Apple Account busy when the verified archive is ready: the apply waits
// for «Повторить замену», and the archive waits with it through the
// clean-up, which still takes what earlier runs left.
TEST_F(UpdateWindowTest, AnUpdateWaitingToBeAppliedKeepsItsArchiveThroughTheCleanUp)
{
    // Built once: the entries carry the time of day.
    const std::string archive = test::zipArchive(release());
    serveArchive(87, kReleasePath, archive);
    const std::string downloads = updateDirectory();
    leaveEarlierDownloadsForTheCleanUp();
    auto window = makeUpdatingWindow();
    MainWindowTestAccess access(*window);
    waitForTheFirstSessionCheck(access);
    UpdateView* view = access.updateView();
    // Busy before the download, so the apply has to wait for the retry button.
    AppleAccountViewTestAccess::setBusy(*access.appleAccountView(), true);
    view->checkNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->session().canDownload(); }, test::kWorkWaitMs));
    // Downloads and verifies the archive, then stops at the busy account page.
    view->startAutomaticUpdate();
    // The wait is on the busy text; a timeout prints the session's message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsText(view, kAccountBusy); }, test::kWorkWaitMs))
        << view->session().message().toStdString();
    // The verified archive lies under its update name in the download folder.
    const std::string saved = view->session().savedPath().toStdString();
    ASSERT_EQ(QString::fromStdString(saved),
        QDir::toNativeSeparators(QString::fromStdString(joinPath(downloads, "Kestrun-87-Windows.zip"))));

    cleanUpNow(access);
    // The earlier leftovers are gone and the waiting archive stays.
    EXPECT_EQ(entriesOf(downloads), std::vector<std::string> { "Kestrun-87-Windows.zip" });
    EXPECT_TRUE(test::readFileBytes(saved) == archive) << "the archive is whole";

    AppleAccountViewTestAccess::setBusy(*access.appleAccountView(), false);
    auto* retry = view->findChild<QPushButton*>(QStringLiteral("updateDownload"));
    // The download button now offers to retry the swap.
    ASSERT_EQ(retry->text(), QStringLiteral("Повторить замену"));
    if (test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !access.updateApplying(); }, test::kWorkWaitMs));
    // After a good apply the view stays in its applying state; a failure clears it.
    ASSERT_TRUE(view->isApplying()) << "the apply failed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_quits == 1; }, test::kWorkWaitMs));
    // The retry used the saved archive; the release path was requested once.
    EXPECT_EQ(m_server.requestCount(kReleasePath), 1) << "the archive was not downloaded again";
    EXPECT_EQ(test::readFileBytes(m_program + "/Tools/ipatool"), "new ipatool");
}

// This build's automatic tools repair, run to its end, and a later start of
// the same build with ipatool missing: the antivirus is blamed only when
// that repair brought a missing ipatool back. (A start without this build's
// repair is in the tools tests.)
class AutomaticRepairTest;
// One case of the parameterised test: how the service answers, which tool is missing before the
// first start, and whether that repair swaps in and whether the next start should suggest an
// antivirus.
struct AutomaticRepairCase {
    const char* name;
    std::function<void(AutomaticRepairTest&)> serve;
    bool ipatoolThereBefore; // else the inspector is there and ipatool is missing
    bool swapsIn; // the release's files are put in place and the program restarts
    bool hint;
};

// gtest prints a parameter through this, so failures name the case.
void PrintTo(const AutomaticRepairCase& c, std::ostream* out)
{
    *out << c.name;
}

class AutomaticRepairTest : public UpdateWindowTest, public ::testing::WithParamInterface<AutomaticRepairCase> {
public:
    // Kept in the optional so the changed URL lasts for the whole test, not just this call.
    void makeTheServiceUnreachable() { m_unreachable.emplace("KESTRUN_SERVICE_URL", m_services.address()); }

private:
    std::optional<ScopedEnv> m_unreachable;
};

std::vector<AutomaticRepairCase> automaticRepairCases()
{
    // Build 86 with the full release, so the repair can succeed.
    const auto offerRelease = [](AutomaticRepairTest& t) { t.serve(86, kRepairPath, t.release()); };
    return {
        { "RestoresIpatool", offerRelease, false, true, true },
        { "CannotReachTheService", [](AutomaticRepairTest& t) { t.makeTheServiceUnreachable(); }, false, false, false },
        { "ServiceIsDown", [](AutomaticRepairTest& t) { t.m_server.serve(test::kManifestPath, 503, "down"); }, false,
            false, false },
        { "DownloadDoesNotMatchItsSignature",
            [](AutomaticRepairTest& t) {
                t.serve(86, kRepairPath, t.release());
                t.m_server.serve(kRepairPath, 200, "PK not the signed archive");
            },
            false, false, false },
        { "ArchiveIsRefused",
            [](AutomaticRepairTest& t) {
                std::vector<ZipEntry> withLink = t.release();
                // Entry 2, Tools/ipatool, turned into a symbolic link, which the apply refuses.
                withLink[2] = { "Кеструн 0.3.0/Tools/ipatool", "/etc/hostname", false, false, 0120777 };
                t.serve(86, kRepairPath, withLink);
            },
            false, false, false },
        { "ReleaseHoldsNoIpatool",
            [](AutomaticRepairTest& t) {
                std::vector<ZipEntry> entries = t.release();
                // Erases entry 2, Tools/ipatool: the swap goes through but brings back no ipatool.
                entries.erase(entries.begin() + 2);
                t.serve(86, kRepairPath, entries);
            },
            false, true, false },
        // Replaced, not restored: it was never missing before.
        { "IpatoolWasThereAlready", offerRelease, true, true, false },
    };
}

TEST_P(AutomaticRepairTest, BlamesAnAntivirusOnlyForAnIpatoolItRestored)
{
    // Skipped under Wine only when the case needs a real unpack.
    const AutomaticRepairCase& c = GetParam();
    if (c.swapsIn && test::runningUnderWine())
        GTEST_SKIP() << test::kWineCannotUnpack;
    const QString ipatool = QString::fromStdString(executableName("ipatool"));
    const std::string inPath = joinPath(m_tools.directory(), executableName("ipatool"));
    const std::string inspectorInPath = joinPath(m_tools.directory(), executableName("kestrun-ipa-inspect"));
    const std::string inProgramTools = joinPath(joinPath(m_program, "Tools"), executableName("ipatool"));
    // Only the installed program's own name repairs by itself.
    detail::setProgramFilePathForTests(QString::fromStdString(joinPath(m_program, executableName("kestrun"))));
    // Makes one tool missing so the start's automatic repair runs: the inspector when ipatool is
    // there, else ipatool itself.
    ASSERT_TRUE(removeFile(c.ipatoolThereBefore ? inspectorInPath : inPath));
    c.serve(*this);
    {
        auto window = makeUpdatingWindow();
        MainWindowTestAccess access(*window);
        // Waits for a repair session to exist and end, with no apply left running.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const UpdateSession* session = access.toolsRepairSession();
                return session && !session->isBusy() && !access.updateApplying();
            },
            test::kWorkWaitMs));
        if (c.swapsIn) {
            // A repair that swaps files in ends in a quit request.
            ASSERT_TRUE(QTest::qWaitFor([&] { return m_quits == 1; }, test::kWorkWaitMs))
                << "the repair did not end in a restart";
        } else {
            const auto* line = access.setupView()->findChild<QLabel*>(QStringLiteral("setupRepairStatus"));
            ASSERT_NE(line, nullptr);
            // A repair that ends without a swap says why on the setup page and leaves the files
            // alone.
            EXPECT_TRUE(line->isVisibleTo(access.setupView()) && !line->text().isEmpty())
                << "the repair says why it ended";
            EXPECT_EQ(programFiles(), m_oldBuild);
            EXPECT_EQ(m_quits, 0);
        }
    }

    // The next start of the same build: ipatool missing, the rest there.
    removeFile(inPath);
    removeFile(inProgramTools);
    m_tools.install("kestrun-ipa-inspect");
    auto window = makeUpdatingWindow();
    MainWindowTestAccess access(*window);
    SetupView* setup = access.setupView();
    EXPECT_TRUE(access.ipatoolPath().empty());
    // The suspicion is set only when this build's repair had brought a missing ipatool back.
    EXPECT_EQ(access.antivirusSuspected(), c.hint);
    const QString hint = ipatool + QStringLiteral(" снова пропал после восстановления. Похоже, его удаляет антивирус");
    const QString missing
        = QStringLiteral("Не найден %1. Нажмите «Установить»: «Кеструн» скачает его со своего сервера").arg(ipatool);
    // The setup page shows either the antivirus hint or the plain missing-file text, never both.
    EXPECT_EQ(shows(setup, hint), c.hint);
    EXPECT_EQ(showsText(setup, missing), !c.hint);
    int linksShown = 0;
    int installsShown = 0;
    // Only buttons visible on the setup page are counted.
    for (const QPushButton* button : setup->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(setup))
            continue;
        linksShown += button->text() == QStringLiteral("Открыть «Безопасность Windows»") ? 1 : 0;
        installsShown += button->objectName() == QStringLiteral("setupInstallTools") ? 1 : 0;
    }
    EXPECT_EQ(linksShown, c.hint ? 1 : 0);
    // The install button shows whether the hint shows or not.
    EXPECT_EQ(installsShown, 1) << "ipatool's «Установить»";
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Outcomes, AutomaticRepairTest, ::testing::ValuesIn(automaticRepairCases()),
    [](const ::testing::TestParamInfo<AutomaticRepairCase>& param) { return std::string(param.param.name); });

TEST_F(UpdateWindowTest, AStartWithOpenUpdateChecksRightAway)
{
    serve(87, kReleasePath, release());
    auto window = makeUpdatingWindow();
    MainWindowTestAccess access(*window);
    // Checks at once, without the start-up delay, and switches to the update page.
    window->openUpdateOnStart();
    // One manifest request shows the check ran.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_server.requestCount(test::kManifestPath) == 1; }, kestrun::test::kWorkWaitMs));
    EXPECT_EQ(access.pages()->currentWidget(), access.updateView());

    auto installing = makeUpdatingWindow();
    MainWindowTestAccess installingAccess(*installing);
    // A running install must keep both the page switch and the check from happening.
    installingAccess.installRunning() = true;
    const QWidget* before = installingAccess.pages()->currentWidget();
    installing->openUpdateOnStart();
    // Time for a check to show if one were made.
    QTest::qWait(300);
    EXPECT_EQ(installingAccess.pages()->currentWidget(), before);
    EXPECT_EQ(m_server.requestCount(test::kManifestPath), 1);
    // Cleared before this window is destroyed.
    installingAccess.installRunning() = false;
}

} // namespace
} // namespace kestrun::ui
