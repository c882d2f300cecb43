/*
 * Drives UpdateSession end to end against a local HTTP server. Each test serves a signed manifest
 * and an archive through the SessionTest fixture, runs check() and download(), and waits on the Qt
 * event loop until isBusy() turns false. It then asserts the state, message, signals and the bytes
 * at the target path. The fixture points KESTRUN_SERVICE_URL at the loopback server, registers its
 * signer's public key with the session code and writes an old archive at the target, so every
 * failure can be shown to leave that file untouched. Responders that stall or trickle share
 * m_released, which the fixture sets on teardown to end them, and the requests the server recorded
 * show which paths the session asked for and which it never touched.
 */
#include "platform/files.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/update/update_test_support.h"
#include "update/update_session.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace kestrun::ui {
namespace {

using State = UpdateSession::State;
using test::LoopbackConnection;
using test::PayloadFields;

// The archive's path on the service. It matches the Kestrun-<build>-Windows.zip name that
// PayloadFields puts in download_url for build 87, and it is the path the session is seen to
// request.
const std::string kArchivePath = "/releases/Kestrun-87-Windows.zip";
// Written to the target before each test; finding it still there shows that a failed or cancelled
// download did not touch the earlier file.
const std::string kOldContent = "the archive saved before";

// Expected messages shared by several rows. Each is compared exactly, so any change to the
// session's wording must be mirrored here.
const QString kUnreachable
    = QStringLiteral("Не удалось получить обновление с сервера. Проверьте подключение и повторите попытку.");
const QString kMismatch
    = QStringLiteral("Размер или SHA-256 архива не совпал с подписанным описанием. Прежний файл сохранён.");
const QString kOverflow
    = QStringLiteral("Ответ превышает объявленный размер. Загрузка отменена, прежний файл сохранён.");
// Without an earlier file at the target, as for a check.
const QString kOverflowNothingKept = QStringLiteral("Ответ превышает объявленный размер. Загрузка отменена.");
// Expected when a check or download outlives the limit given through setTimeouts.
const QString kTimeout = QStringLiteral("Время ожидания обновления истекло. Проверьте интернет и повторите попытку.");

// Builds deterministic archive content of the given size: byte i is seed plus (i*7 % 23). With 'a'
// the first bytes are 'a', 'h', 'o', 'v', then 'f' because 28 % 23 = 5; another seed shifts every
// byte and so the digest.
std::string archiveBytes(std::size_t size, char seed = 'a')
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 23));
    return bytes;
}

// Builds only the head of a 200 reply. Content-Length is set to length, which may differ from the
// bytes later sent; extra must be whole header lines ending in CRLF, because it goes just before
// the blank line that ends the head.
std::string head(std::size_t length, const std::string& extra = {})
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " + std::to_string(length)
        + "\r\nConnection: close\r\n" + extra + "\r\n";
}

// Sends all but the last bytes, and those once released (or after about a
// minute).
test::UpdateServer::Responder holdingTheEnd(const std::string& archive, std::shared_ptr<std::atomic<bool>> released)
{
    // Captures the archive and the flag by value, so the responder owns its copies however long
    // the connection runs. The archive must be at least 10 bytes long for the substr calls.
    return [archive, released](LoopbackConnection& connection) {
        // If the head and first part cannot be sent, the client is gone and the rest is skipped.
        if (!connection.send(head(archive.size()) + archive.substr(0, archive.size() - 10)))
            return;
        // 3000 rounds of 20 ms bound the hold to about 60 s when nothing releases it.
        for (int i = 0; i < 3000 && !released->load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The final 10 bytes complete the declared length, so the reply is whole only after
        // release.
        connection.send(archive.substr(archive.size() - 10));
    };
}

// Sends the head, then one byte every few milliseconds until the client
// goes, released or after about ten seconds.
test::UpdateServer::Responder trickle(std::size_t declared, std::shared_ptr<std::atomic<bool>> released)
{
    return [declared, released](LoopbackConnection& connection) {
        if (!connection.send(head(declared)))
            return;
        // At most 500 bytes are sent over 500 × 20 ms, about 10 s. Callers declare 4000, 10000 or
        // 100000 bytes, so the body never completes and only a cancel, a timeout or a release ends
        // the exchange.
        for (int i = 0; i < 500 && !released->load(); ++i) {
            // A failed send means the client closed the connection, for instance after a cancel or
            // a timeout.
            if (!connection.send("x"))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
}

// Public: the table rows reach the server through the fixture.
class SessionTest : public ::testing::Test {
public:
    // Declaration order matters here: m_server comes before m_service and m_folder before
    // m_target, so the URL and the folder already exist when these initializers read them.
    SessionTest()
        : m_service("KESTRUN_SERVICE_URL", m_server.baseUrl())
        , m_target(QString::fromStdString(m_folder.file("Kestrun-87-Windows.zip")))
    {
        // Registers this fixture's signer key with the session code so manifests from m_signer
        // pass; the stranger row in NothingToDownloadUnlessANewerBuildIsOffered shows that another
        // key fails.
        detail::setTrustedUpdateKeyForTests(m_signer.publicKeyBase64());
        // Every test starts with old content at the target, which the failure cases expect to find
        // unchanged.
        test::writeFileBytes(m_target.toStdString(), kOldContent);
    }
    ~SessionTest() override
    {
        // Runs before any member, including the server, is destroyed. Setting the flag first stops
        // trickle and holdingTheEnd responders still looping within one 20 ms step instead of at
        // their limit.
        m_released->store(true);
        // Resets the key registered in the constructor.
        detail::setTrustedUpdateKeyForTests({});
    }

    void serveManifest(const PayloadFields& fields)
    {
        // Wraps the payload JSON in an envelope signed with the fixture's key and serves it with
        // status 200 at the manifest path, replacing any earlier route there.
        m_server.serve(test::kManifestPath, 200, m_signer.envelope(fields.text()).toStdString());
    }
    // A manifest of build 87 for the archive, served with the archive.
    void serveRelease(const std::string& archive, const std::map<std::string, std::string>& headers = {})
    {
        // PayloadFields records this archive's size and SHA-256, so the session's checks after
        // download match exactly these bytes.
        serveManifest(PayloadFields(87, archive));
        // headers lets a test add X-Kestrun-Release-Build to the archive reply.
        m_server.serve(kArchivePath, 200, archive, headers);
    }

    // The limit only bounds a hang: loopback requests are slow on a busy machine.
    static bool waitIdle(const UpdateSession& session, int milliseconds = 60000)
    {
        // qWaitFor keeps the Qt event loop running while it polls, which the session needs in
        // order to deliver its network replies and state changes.
        return QTest::qWaitFor([&] { return !session.isBusy(); }, milliseconds);
    }
    // An ASSERT inside a helper returns only from the helper. The caller carries on after a
    // failure here, although the test is already marked failed.
    void checkAndWait(UpdateSession& session)
    {
        ASSERT_TRUE(session.check());
        ASSERT_TRUE(waitIdle(session));
    }

    // A download that has begun and goes on slowly until the test ends.
    void startSlowDownload(UpdateSession& session)
    {
        // 10000 bytes are declared but trickle sends at most 500, so the download never finishes
        // by itself.
        const std::string archive = archiveBytes(10000);
        serveManifest(PayloadFields(87, archive));
        m_server.route(kArchivePath, trickle(archive.size(), m_released));
        checkAndWait(session);
        ASSERT_TRUE(session.download(m_target));
        // More than 3 bytes received proves the body has reached the session before the test
        // cancels or destroys it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.receivedBytes() > 3; }, 60000));
    }

    // Reads the target as raw bytes, for comparison with kOldContent or with the archive.
    std::string target() const { return test::readFileBytes(m_target.toStdString()); }
    // Nothing but the target may be left in its folder: no temporary file.
    QStringList folderEntries() const
    {
        // Hidden files are listed too, so a leftover whose name starts with a dot would still show
        // up.
        return QDir(QString::fromStdString(m_folder.path()))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Under Wine, pins the reported system version to 10.0.19045 for the test's lifetime.
    test::WineStandsInForWindows10 m_windows;
    test::ManifestSigner m_signer;
    test::UpdateServer m_server;
    // Sets KESTRUN_SERVICE_URL for the fixture's lifetime, so sessions reach m_server.
    test::ScopedEnv m_service;
    test::TempDir m_folder;
    // The default download target, a file inside m_folder.
    QString m_target;
    // Shared with the trickle responders, so the destructor can stop them while the server still
    // holds their copies.
    std::shared_ptr<std::atomic<bool>> m_released = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SessionTest, ACheckAsksTheServiceAsTheUpdaterAndOffersANewerBuild)
{
    serveRelease(archiveBytes(1000));
    // 86 acts as the running build: the table test shows that a manifest of 86 yields Current, so
    // this manifest of 87 is an offer.
    UpdateSession session(86, nullptr);
    // Attached before check(), so both the busy edge and the idle edge are recorded.
    QSignalSpy busy(&session, &UpdateSession::busyChanged);
    EXPECT_EQ(session.state(), State::Idle);
    EXPECT_FALSE(session.canDownload());

    ASSERT_TRUE(session.check());
    EXPECT_EQ(session.state(), State::Checking);
    EXPECT_EQ(session.message(), QStringLiteral("Проверяю обновления…"));
    // Attached only now, so the test can show that the refused second check emits nothing.
    QSignalSpy changed(&session, &UpdateSession::changed);
    EXPECT_FALSE(session.check()) << "one request at a time";
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(waitIdle(session));

    EXPECT_EQ(session.state(), State::Available);
    EXPECT_EQ(session.message(), QStringLiteral("Есть новая версия 0.3.0."));
    ASSERT_TRUE(session.manifest());
    EXPECT_EQ(session.manifest()->build, 87);
    EXPECT_TRUE(session.canDownload());
    // Exactly two edges: true when the check starts and false when it ends.
    ASSERT_EQ(busy.count(), 2);
    EXPECT_TRUE(busy.at(0).at(0).toBool());
    EXPECT_FALSE(busy.at(1).at(0).toBool());

    const std::vector<test::ServedRequest> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, test::kManifestPath);
    // UpdateServer::handle lower-cases header names, hence the lower-case keys.
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Kestrun-Windows-Updater");
    EXPECT_EQ(requests[0].headers.at("accept-encoding"), "identity");
}

TEST_F(SessionTest, NothingToDownloadUnlessANewerBuildIsOffered)
{
    // Each row sets up the manifest route, then a fresh session checks it. serve() replaces the
    // route, so rows never see each other's replies.
    struct Case {
        const char* name;
        std::function<void(SessionTest&)> serve;
        State state;
        QString message;
    };
    // The last row sends 262144 spaces inside braces, 262146 bytes and so two over 256 KiB. It
    // expects the overflow message without the kept-file clause, because a check has no file to
    // keep.
    const Case cases[] = {
        { "no update offered", [](SessionTest& t) { t.m_server.serve(test::kManifestPath, 200, "{}"); },
            State::NotOffered, QStringLiteral("Обновлений пока нет.") },
        { "the running build", [](SessionTest& t) { t.serveManifest(PayloadFields(86, "x")); }, State::Current,
            QStringLiteral("Стоит последняя версия.") },
        { "signed by someone else",
            [](SessionTest& t) {
                // A fresh key the session was not given, so its signature fails verification.
                test::ManifestSigner stranger;
                t.m_server.serve(
                    test::kManifestPath, 200, stranger.envelope(PayloadFields(87, "x").text()).toStdString());
            },
            State::Failed, QStringLiteral("Подпись обновления не прошла проверку. Загрузка заблокирована.") },
        { "a server error", [](SessionTest& t) { t.m_server.serve(test::kManifestPath, 503, "{}"); }, State::Failed,
            kUnreachable },
        { "a reply over 256 KiB",
            [](SessionTest& t) { t.m_server.serve(test::kManifestPath, 200, "{" + std::string(262144, ' ') + "}"); },
            State::Failed, kOverflowNothingKept },
    };
    for (const Case& c : cases) {
        c.serve(*this);
        UpdateSession session(86, nullptr);
        checkAndWait(session);
        EXPECT_EQ(session.state(), c.state) << c.name;
        EXPECT_EQ(session.message(), c.message) << c.name;
        EXPECT_FALSE(session.canDownload()) << c.name;
        QSignalSpy changed(&session, &UpdateSession::changed);
        // Refused because no newer build is available, so the old target stays as written.
        EXPECT_FALSE(session.download(m_target)) << c.name;
        EXPECT_EQ(changed.count(), 0) << c.name << ": a refused download says nothing";
        // The count spans all rows so far: none of the five outcomes may fetch the archive.
        EXPECT_EQ(m_server.requestCount(kArchivePath), 0) << c.name;
    }
}

TEST_F(SessionTest, TheArchiveIsCommittedOnlyWhenSizeAndDigestMatch)
{
    const std::string archive = archiveBytes(300000);
    serveRelease(archive);
    UpdateSession session(86, nullptr);
    checkAndWait(session);
    // Attached after the check, so only the download's two busy edges are counted.
    QSignalSpy busy(&session, &UpdateSession::busyChanged);

    ASSERT_TRUE(session.download(m_target));
    EXPECT_EQ(session.state(), State::Downloading);
    EXPECT_EQ(session.message(), QStringLiteral("Скачиваю ZIP и проверяю его содержимое…"));
    // Checked right after download() returns, before the event loop has run.
    EXPECT_EQ(target(), kOldContent) << "the old file stays until the new one is verified";
    ASSERT_TRUE(waitIdle(session));

    EXPECT_EQ(session.state(), State::Saved);
    EXPECT_EQ(session.message(), QStringLiteral("ZIP сохранён. Подпись описания, размер и SHA-256 проверены."));
    EXPECT_EQ(session.savedPath(), m_target);
    EXPECT_EQ(session.receivedBytes(), 300000);
    EXPECT_EQ(target(), archive);
    // Only the final name remains: nothing the session wrote while receiving is left beside it
    // after the commit.
    EXPECT_EQ(folderEntries(), QStringList { QStringLiteral("Kestrun-87-Windows.zip") });
    EXPECT_EQ(busy.count(), 2);
    EXPECT_FALSE(session.canDownload());
    EXPECT_FALSE(session.download(m_target)) << "a saved archive is not downloaded again";
    session.cancel();
    EXPECT_EQ(session.state(), State::Saved) << "nothing to cancel";

    const std::vector<test::ServedRequest> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Index 0 is the manifest request and index 1 the archive request.
    EXPECT_EQ(requests[1].path, kArchivePath) << "the signed path, on the moved service address";
    EXPECT_EQ(requests[1].headers.at("user-agent"), "Kestrun-Windows-Updater");
    EXPECT_EQ(requests[1].headers.at("accept-encoding"), "identity");
}

TEST_F(SessionTest, AFailedDownloadLeavesTheOldFileAndMayBeRetried)
{
    const std::string archive = archiveBytes(4000);
    std::string corrupted = archive;
    // Flips the low bit of one byte, so the size stays 4000 but the SHA-256 differs.
    corrupted[2000] ^= 1;
    struct Case {
        const char* name;
        test::UpdateServer::Responder archiveReply;
        QString message;
    };
    // How each row fails. "a byte short" sends 3999 bytes as declared, short of the signed 4000;
    // "a byte long" sends 4001, over the signed size; "one bit changed" matches the size but not
    // the digest; "the connection drops" closes after 1000 of the 4000 declared bytes; the 404 and
    // the 302 bring no archive at all.
    const Case cases[] = {
        { "a byte short", [archive](LoopbackConnection& c) { c.send(head(archive.size() - 1) + archive.substr(1)); },
            kMismatch },
        { "a byte long", [archive](LoopbackConnection& c) { c.send(head(archive.size() + 1) + archive + "x"); },
            kOverflow },
        { "one bit changed", [corrupted](LoopbackConnection& c) { c.send(head(corrupted.size()) + corrupted); },
            kMismatch },
        { "the connection drops",
            [archive](LoopbackConnection& c) { c.send(head(archive.size()) + archive.substr(0, 1000)); },
            kUnreachable },
        { "not found", [](LoopbackConnection& c) { c.send(test::httpResponse(404, "missing")); }, kUnreachable },
        { "a redirect",
            [](LoopbackConnection& c) {
                c.send(test::httpResponse(302, "", { { "Location", "/elsewhere/Kestrun.zip" } }));
            },
            QStringLiteral("Сервер предложил другой адрес. Переход заблокирован; повторите проверку позже.") },
    };
    for (const Case& c : cases) {
        serveManifest(PayloadFields(87, archive));
        // route() replaces the previous row's archive reply, and the manifest is served again for
        // the fresh session.
        m_server.route(kArchivePath, c.archiveReply);
        UpdateSession session(86, nullptr);
        checkAndWait(session);
        ASSERT_TRUE(session.download(m_target)) << c.name;
        ASSERT_TRUE(waitIdle(session)) << c.name;
        EXPECT_EQ(session.state(), State::Failed) << c.name;
        EXPECT_EQ(session.message(), c.message) << c.name;
        EXPECT_EQ(target(), kOldContent) << c.name;
        EXPECT_EQ(folderEntries(), QStringList { QStringLiteral("Kestrun-87-Windows.zip") }) << c.name;
        // No path is reported because nothing was committed.
        EXPECT_TRUE(session.savedPath().isEmpty()) << c.name;
        ASSERT_TRUE(session.manifest()) << c.name;
        EXPECT_TRUE(session.canDownload()) << c.name << ": the same manifest may be downloaded again";
    }
    EXPECT_EQ(m_server.requestCount("/elsewhere/Kestrun.zip"), 0) << "no redirect is followed";

    // The retry with a good server lands.
    m_server.serve(kArchivePath, 200, archive);
    UpdateSession session(86, nullptr);
    checkAndWait(session);
    // The first download on this session gets the short reply and fails. The second, against the
    // good reply, must still save, which shows that a Failed session retries with the manifest it
    // kept.
    m_server.route(kArchivePath, cases[0].archiveReply);
    ASSERT_TRUE(session.download(m_target));
    ASSERT_TRUE(waitIdle(session));
    m_server.serve(kArchivePath, 200, archive);
    ASSERT_TRUE(session.download(m_target));
    ASSERT_TRUE(waitIdle(session));
    EXPECT_EQ(session.state(), State::Saved);
    EXPECT_EQ(target(), archive);
}

TEST_F(SessionTest, OnlyAFullZipPathIsAccepted)
{
    serveRelease(archiveBytes(100));
    UpdateSession session(86, nullptr);
    checkAndWait(session);
    // Refused targets: an empty path, a bare file name without a folder, a .zip.exe name and a
    // .zip.txt name.
    for (const QString& path : QStringList { QString(), QStringLiteral("Kestrun.zip"),
             m_target + QStringLiteral(".exe"), QString::fromStdString(m_folder.file("Kestrun.zip.txt")) }) {
        EXPECT_FALSE(session.download(path)) << path.toStdString();
        EXPECT_EQ(session.state(), State::Failed);
        EXPECT_EQ(session.message(), QStringLiteral("Выберите полный путь к ZIP-архиву обновления."));
    }
    // The name passes the path rules but its folder does not exist, so download() fails when it
    // opens the file.
    EXPECT_FALSE(session.download(QString::fromStdString(m_folder.file("нет такой папки/a.zip"))));
    EXPECT_EQ(session.message(),
        QStringLiteral("Не удалось открыть файл для сохранения. Проверьте выбранную папку и свободное место."));

    // An upper-case .ZIP with a Cyrillic name is accepted, so the extension test ignores case and
    // non-ASCII names get through.
    const QString upper = QString::fromStdString(m_folder.file("КЕСТРУН.ZIP"));
    ASSERT_TRUE(session.download(upper));
    ASSERT_TRUE(waitIdle(session));
    EXPECT_EQ(session.state(), State::Saved);
    EXPECT_EQ(session.savedPath(), upper);
}

TEST_F(SessionTest, CancellingKeepsTheOldFile)
{
    UpdateSession session(86, nullptr);
    startSlowDownload(session);

    // Attached after the download started, so only the idle edge caused by cancel() is seen.
    QSignalSpy busy(&session, &UpdateSession::busyChanged);
    session.cancel();
    EXPECT_EQ(session.state(), State::Failed);
    EXPECT_EQ(session.message(), QStringLiteral("Операция отменена. Прежний файл обновления сохранён."));
    ASSERT_EQ(busy.count(), 1);
    EXPECT_FALSE(busy.at(0).at(0).toBool());
    EXPECT_EQ(target(), kOldContent);
    EXPECT_EQ(folderEntries(), QStringList { QStringLiteral("Kestrun-87-Windows.zip") });
    // Gives the event loop time to deliver any reply of the aborted request.
    QTest::qWait(100);
    EXPECT_EQ(session.state(), State::Failed) << "no late answer of the aborted request";

    QSignalSpy changed(&session, &UpdateSession::changed);
    session.cancel();
    EXPECT_EQ(changed.count(), 0) << "nothing to cancel any more";
}

TEST_F(SessionTest, DestroyingTheSessionMidDownloadDropsThePartialFile)
{
    {
        UpdateSession session(86, nullptr);
        startSlowDownload(session);
    }
    // Runs the event loop briefly after the destructor, before the folder is inspected.
    QTest::qWait(50);
    EXPECT_EQ(target(), kOldContent);
    EXPECT_EQ(folderEntries(), QStringList { QStringLiteral("Kestrun-87-Windows.zip") });
}

// The limit counts from the start of a request, however steadily data flows.
TEST_F(SessionTest, ARequestThatRunsTooLongFails)
{
    const std::string archive = archiveBytes(10000);
    // Row false times out a manifest check; row true times out a download that follows a normal
    // check.
    for (const bool duringDownload : { false, true }) {
        if (duringDownload) {
            serveManifest(PayloadFields(87, archive));
            m_server.route(kArchivePath, trickle(archive.size(), m_released));
        } else {
            // The manifest route trickles against 100000 declared bytes, so the check can end only
            // by timeout.
            m_server.route(test::kManifestPath, trickle(100000, m_released));
        }
        // The check before a download must not race its own limit.
        UpdateSession session(86, nullptr);
        // Both rows use 2000 ms for the request under test. Only the download row raises the first
        // limit to 60000, so that its preliminary check completes.
        session.setTimeouts(duringDownload ? 60000 : 2000, 2000);
        if (duringDownload) {
            checkAndWait(session);
            ASSERT_TRUE(session.download(m_target));
        } else {
            ASSERT_TRUE(session.check());
        }
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitIdle(session));
        // The 1000 ms bound sits below the 2000 ms limit, so it shows the request ran a while
        // without depending on exact timer precision.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
        EXPECT_EQ(session.state(), State::Failed) << duringDownload;
        EXPECT_EQ(session.message(), kTimeout) << duringDownload;
        EXPECT_EQ(target(), kOldContent);
    }
}

TEST_F(SessionTest, ANewerWindowsIsRequired)
{
    // set() replaces the default 10.0.17763 with another quoted JSON string.
    serveManifest(PayloadFields(87, "x").set("minimum_system_version", "\"10.0.22000\""));
    UpdateSession session(86, nullptr);
    // 19045 is below the required 22000, so the check fails although a manifest is offered.
    session.setSystemVersion(QVersionNumber(10, 0, 19045));
    checkAndWait(session);
    EXPECT_EQ(session.state(), State::Failed);
    EXPECT_EQ(session.message(), QStringLiteral("Эта версия требует Windows 10.0.22000 или новее."));
    EXPECT_TRUE(session.manifest()) << "the offer is still shown";
    EXPECT_FALSE(session.canDownload());

    // An equal version is enough.
    session.setSystemVersion(QVersionNumber(10, 0, 22000));
    checkAndWait(session);
    EXPECT_EQ(session.state(), State::Available);
}

// The server answers a download with the build it has now: a release that
// moved on is checked again, and the download resumes into the same path,
// once per download() call.
TEST_F(SessionTest, ADownloadFollowsTheServerToItsNextBuildOnce)
{
    const std::string first = archiveBytes(3000, 'a');
    const std::string second = archiveBytes(3500, 'k');
    const std::string secondPath = "/releases/Kestrun-88-Windows.zip";
    // Shared with the responders: manifestBuild picks the build the manifest offers, and
    // headerBuild the build that archive replies announce.
    auto manifestBuild = std::make_shared<std::atomic<int>>(87);
    auto headerBuild = std::make_shared<std::atomic<int>>(88);
    m_server.route(test::kManifestPath, [this, manifestBuild, first, second](LoopbackConnection& c) {
        const int build = manifestBuild->load();
        c.send(test::httpResponse(
            200, m_signer.envelope(PayloadFields(build, build == 87 ? first : second).text()).toStdString()));
    });
    m_server.route(kArchivePath, [first, manifestBuild, headerBuild](LoopbackConnection& c) {
        // Fetching the first archive moves the server on, so the re-check the session makes after
        // reading the header gets build 88.
        manifestBuild->store(88);
        // The first archive is sent whole, but it announces build 88 while the manifest said 87.
        c.send(head(first.size(), "X-Kestrun-Release-Build: " + std::to_string(headerBuild->load()) + "\r\n") + first);
    });
    m_server.route(secondPath, [second, headerBuild](LoopbackConnection& c) {
        // The extra spaces around the number show that it is trimmed before parsing; UpdateServer
        // passes response bytes through untouched.
        c.send(
            head(second.size(), "X-Kestrun-Release-Build:  " + std::to_string(headerBuild->load()) + " \r\n") + second);
    });

    UpdateSession session(86, nullptr);
    checkAndWait(session);
    QSignalSpy busy(&session, &UpdateSession::busyChanged);
    QStringList messages;
    // Records each distinct message in order and skips repeats from consecutive changed signals.
    QObject::connect(&session, &UpdateSession::changed, [&] {
        if (messages.isEmpty() || messages.back() != session.message())
            messages << session.message();
    });
    ASSERT_TRUE(session.download(m_target));
    ASSERT_TRUE(waitIdle(session));
    EXPECT_EQ(session.state(), State::Saved) << session.message().toStdString();
    // The session now holds the re-checked manifest of build 88. Its archive came from
    // Kestrun-88-Windows.zip, the path in that manifest's download_url.
    EXPECT_EQ(session.manifest()->build, 88);
    EXPECT_EQ(target(), second);
    EXPECT_TRUE(messages.contains(QStringLiteral("Пока окно было открыто, вышла сборка 88. Проверяю её описание…")));
    ASSERT_EQ(busy.count(), 4) << "download, re-check, resumed download, end";
    EXPECT_EQ(busy.at(3).at(0).toBool(), false);
    EXPECT_EQ(busy.at(2).at(0).toBool(), true);

    // Moving on again within one download() call is one time too many.
    manifestBuild->store(87);
    // Now the 88 archive announces 89, so the build moves twice in one call: 87 to 88 after the
    // first archive, then 89 announced by the second.
    headerBuild->store(89);
    // Removing the target makes this a first download with nothing to keep.
    QFile::remove(m_target);
    checkAndWait(session);
    // The manifest is back at 87 because manifestBuild was reset; the archive reply will move it
    // to 88 again.
    ASSERT_EQ(session.manifest()->build, 87);
    ASSERT_TRUE(session.download(m_target));
    ASSERT_TRUE(waitIdle(session));
    EXPECT_EQ(session.state(), State::Failed);
    EXPECT_EQ(session.message(),
        QStringLiteral("Сборка на сервере снова сменилась во время загрузки. Нажмите «Проверить обновления» ещё раз."))
        << "no earlier file stood at the target";
    // The failed second move commits nothing.
    EXPECT_FALSE(QFile::exists(m_target));

    // With one there, the failure says it is kept.
    manifestBuild->store(87);
    test::writeFileBytes(m_target.toStdString(), kOldContent);
    checkAndWait(session);
    ASSERT_TRUE(session.download(m_target));
    ASSERT_TRUE(waitIdle(session));
    EXPECT_EQ(session.message(),
        QStringLiteral("Сборка на сервере снова сменилась во время загрузки. Прежний файл сохранён, нажмите «Проверить "
                       "обновления» ещё раз."));
    EXPECT_EQ(target(), kOldContent);
}

TEST_F(SessionTest, AReleaseHeaderOfTheSameBuildOrNoNumberIsIgnored)
{
    const std::string archive = archiveBytes(2000);
    // Rows: no header, the manifest's own build 87, a word, and a number with trailing letters.
    // None may trigger a re-check.
    for (const char* header : { "", "87", "eighty-eight", "88x" }) {
        std::map<std::string, std::string> headers;
        if (*header)
            headers["X-Kestrun-Release-Build"] = header;
        serveRelease(archive, headers);
        QFile::remove(m_target);
        UpdateSession session(86, nullptr);
        checkAndWait(session);
        // Taken after the check, so any further manifest request could only come from the
        // download.
        const int checks = m_server.requestCount(test::kManifestPath);
        ASSERT_TRUE(session.download(m_target));
        ASSERT_TRUE(waitIdle(session));
        EXPECT_EQ(session.state(), State::Saved) << header;
        EXPECT_EQ(m_server.requestCount(test::kManifestPath), checks) << header << ": no second check";
    }
}

TEST_F(SessionTest, AMovedServerThatIsCurrentAgainDropsThePendingDownload)
{
    const std::string archive = archiveBytes(2000);
    // Fetching the archive flips the manifest to build 86, the running build, and the reply
    // announces 86.
    auto moved = std::make_shared<std::atomic<bool>>(false);
    m_server.route(test::kManifestPath, [this, moved, archive](LoopbackConnection& c) {
        c.send(test::httpResponse(
            200, m_signer.envelope(PayloadFields(moved->load() ? 86 : 87, archive).text()).toStdString()));
    });
    m_server.route(kArchivePath, [archive, moved](LoopbackConnection& c) {
        moved->store(true);
        c.send(head(archive.size(), "X-Kestrun-Release-Build: 86\r\n") + archive);
    });
    UpdateSession session(86, nullptr);
    checkAndWait(session);
    ASSERT_TRUE(session.download(m_target));
    ASSERT_TRUE(waitIdle(session));
    // The re-check finds nothing newer, so the session reports Current and the target keeps its
    // old bytes.
    EXPECT_EQ(session.state(), State::Current);
    EXPECT_EQ(target(), kOldContent);

    // A later offer of a newer build downloads only when asked.
    moved->store(false);
    // A plain archive route without the release header.
    m_server.serve(kArchivePath, 200, archive);
    checkAndWait(session);
    EXPECT_EQ(session.state(), State::Available);
    EXPECT_EQ(target(), kOldContent);
}

// A failure says that the earlier file is kept only when one stood at the
// target as the download began: a first download has nothing to keep.
TEST_F(SessionTest, AFailureSaysAnEarlierFileIsKeptOnlyWhenThereWasOne)
{
    const std::string archive = archiveBytes(4000);
    std::string corrupted = archive;
    corrupted[100] ^= 1;
    using Run = std::function<void(SessionTest&, UpdateSession&, const QString& target)>;
    // Wraps a fixed archive reply into a Run that downloads and waits for the end.
    const auto downloadFrom = [](test::UpdateServer::Responder reply) -> Run {
        return [reply](SessionTest& t, UpdateSession& session, const QString& target) {
            t.m_server.route(kArchivePath, reply);
            ASSERT_TRUE(session.download(target));
            ASSERT_TRUE(waitIdle(session));
        };
    };
    struct Case {
        const char* name;
        Run run;
        QString withEarlierFile;
        QString withoutEarlierFile;
    };
    const Case cases[] = {
        { "cancelled mid-download",
            [](SessionTest& t, UpdateSession& session, const QString& target) {
                // 4000 bytes are declared but at most 500 are sent, so the download is still
                // running when it is cancelled.
                t.m_server.route(kArchivePath, trickle(4000, t.m_released));
                ASSERT_TRUE(session.download(target));
                ASSERT_TRUE(QTest::qWaitFor([&] { return session.receivedBytes() > 3; }, 60000));
                session.cancel();
            },
            QStringLiteral("Операция отменена. Прежний файл обновления сохранён."),
            QStringLiteral("Операция отменена.") },
        { "a byte long",
            downloadFrom([archive](LoopbackConnection& c) { c.send(head(archive.size() + 1) + archive + "x"); }),
            kOverflow, kOverflowNothingKept },
        { "one bit changed",
            downloadFrom([corrupted](LoopbackConnection& c) { c.send(head(corrupted.size()) + corrupted); }), kMismatch,
            QStringLiteral("Размер или SHA-256 архива не совпал с подписанным описанием.") },
        // Something took the target's place while the archive came.
        { "the commit fails",
            [archive](SessionTest& t, UpdateSession& session, const QString& target) {
                // A flag of its own rather than m_released, so only this row's responder is held.
                const auto released = std::make_shared<std::atomic<bool>>(false);
                t.m_server.route(kArchivePath, holdingTheEnd(archive, released));
                ASSERT_TRUE(session.download(target));
                // Waits until all but the last 10 bytes have arrived, so the body is nearly
                // complete and still held back.
                const bool held = QTest::qWaitFor(
                    [&] { return session.receivedBytes() == static_cast<qint64>(archive.size()) - 10; }, 60000);
                QFile::remove(target);
                // Turns the target path into a folder with a subfolder inside, so the finished
                // archive cannot take its place.
                QDir().mkpath(target + QStringLiteral("/папка"));
                // Released before the assertion, so a timed-out wait does not leave the responder
                // holding for a minute after this row returns.
                released->store(true);
                ASSERT_TRUE(held);
                ASSERT_TRUE(waitIdle(session));
            },
            QString(), QStringLiteral("Не удалось атомарно сохранить проверенный ZIP.") },
        { "a check cancelled",
            [](SessionTest&, UpdateSession& session, const QString&) {
                // Started and cancelled at once, before any reply, so the message is the same
                // either way: no download was involved.
                ASSERT_TRUE(session.check());
                session.cancel();
            },
            QStringLiteral("Операция отменена."), QStringLiteral("Операция отменена.") },
    };
    int row = 0;
    for (const Case& c : cases) {
        for (const bool earlier : { true, false }) {
            const QString& expected = earlier ? c.withEarlierFile : c.withoutEarlierFile;
            // Rows with an empty expected message are skipped. The commit row removes the target
            // itself, so it runs only without an earlier file.
            if (expected.isEmpty())
                continue;
            SCOPED_TRACE(std::string(c.name) + (earlier ? ", an earlier file" : ", no earlier file"));
            // Each run gets its own folder, "row 1", "row 2" and so on, so a file or leftover
            // folder from one run cannot affect the next.
            const QString folder = QString::fromStdString(m_folder.file("row " + std::to_string(++row)));
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString target = folder + QStringLiteral("/Kestrun-87-Windows.zip");
            if (earlier) {
                ASSERT_TRUE(test::writeFileBytes(target.toStdString(), kOldContent));
            }
            serveManifest(PayloadFields(87, archive));
            UpdateSession session(86, nullptr);
            checkAndWait(session);
            c.run(*this, session, target);
            EXPECT_EQ(session.state(), State::Failed);
            EXPECT_EQ(session.message(), expected);
            if (earlier) {
                EXPECT_EQ(test::readFileBytes(target.toStdString()), kOldContent);
            }
        }
    }
}

} // namespace
} // namespace kestrun::ui
