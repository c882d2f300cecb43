#include "account/apple_account_session.h"
#include "account/ipatool_advice.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "prepare/ipa_cache.h"
#include "tests/prepare/preparation_fixture.h"
#include "tests/support/waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace kestrun::test {
namespace {

using ui::IpaPreparationRequest;
using ui::IpaPreparationSession;
using ui::PreparedIpaPtr;

const QString kDownloading = QStringLiteral("Скачиваю приложение из App Store…");
const QString kInspecting = QStringLiteral("Проверяю приложение и целостность скачанного IPA…");
const QString kLookingUp = QStringLiteral("Ищу сохранённую копию приложения…");
const QString kRestored = QStringLiteral("Беру сохранённую копию: качать заново не нужно.");
const QString kCacheSentence
    = QStringLiteral(" Сохранённая копия удалена: повторите установку, приложение скачается заново.");

bool processGone(long pid)
{
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    return ::kill(static_cast<pid_t>(pid), 0) != 0;
#endif
}

bool contains(const std::vector<std::string>& arguments, const std::string& value)
{
    return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
}

std::string argumentAfter(const std::vector<std::string>& arguments, const std::string& flag)
{
    const auto at = std::find(arguments.begin(), arguments.end(), flag);
    return at != arguments.end() && at + 1 != arguments.end() ? *(at + 1) : std::string();
}

qint64 fileSize(const std::string& path)
{
    return static_cast<qint64>(std::filesystem::file_size(path));
}

using PreparationSession = PreparationTest;

TEST_F(PreparationSession, DownloadsInspectsAndHandsOverALockedIpa)
{
    const IpaRecipe recipe;
    const std::string source = sourceIpa(recipe);
    downloads(source);
    EXPECT_TRUE(m_session.start(request(recipe)));
    EXPECT_TRUE(m_session.isBusy());
    waitForCompletion();

    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    const PreparedIpaPtr prepared = m_events.prepared;
    EXPECT_TRUE(m_events.failure.isEmpty());
    EXPECT_FALSE(m_events.cancelled);
    EXPECT_EQ(prepared->storeId, recipe.itemId);
    EXPECT_EQ(prepared->bundleId.toStdString(), recipe.bundleId);
    EXPECT_EQ(prepared->sha256.toStdString(), sha256FileHex(source));
    EXPECT_EQ(prepared->size, fileSize(source));
    EXPECT_EQ(prepared->appleId.toStdString(), recipe.appleId);
    EXPECT_EQ(sha256FileHex(prepared->path.toStdString()), sha256FileHex(source));
    ASSERT_TRUE(prepared->storage);
    EXPECT_TRUE(prepared->storage->handle.isHeld());
    EXPECT_EQ(prepared->storage->size, prepared->size);

    EXPECT_EQ(m_events.log.first(), QStringLiteral("busy 1"));
    EXPECT_EQ(m_events.stages(), (QStringList { kDownloading, kInspecting }));
    EXPECT_EQ(m_events.log.mid(m_events.log.size() - 2),
        (QStringList { QStringLiteral("completed"), QStringLiteral("busy 0") }));
    EXPECT_EQ(m_events.completions, 1);

    const std::vector<FakeCall> calls = callsOf("ipatool");
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string>& arguments = calls[0].arguments;
    EXPECT_EQ(arguments.front(), "download");
    EXPECT_EQ(argumentAfter(arguments, "--app-id"), std::to_string(recipe.itemId));
    EXPECT_EQ(argumentAfter(arguments, "--output"), prepared->path.toStdString());
    EXPECT_EQ(argumentAfter(arguments, "--platform"), "iphone");
    EXPECT_EQ(argumentAfter(arguments, "--format"), "json");
    EXPECT_TRUE(contains(arguments, "pass-phrase-42"));
    EXPECT_FALSE(contains(arguments, "--non-interactive"));
    EXPECT_FALSE(contains(arguments, "--purchase"));
    EXPECT_FALSE(contains(arguments, "--external-version-id"));
    EXPECT_TRUE(cacheContents().empty()) << "copies are kept only when asked";

    // The folder goes with the last holder.
    const QString folder = QFileInfo(prepared->path).absolutePath();
    m_events.prepared.reset();
    prepared->discard();
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(PreparationSession, DownloadsThroughTheProxyWithTheBuildAsked)
{
    IpaRecipe recipe = appleTvRecipe();
    downloads(sourceIpa(recipe));
    m_tools.setScenario(
        "logenv HTTPS_PROXY HTTP_PROXY https_proxy http_proxy\n" + readFileBytes(m_tools.scenarioPath()));
    IpaPreparationRequest asked = request(recipe);
    asked.platform = 1;
    asked.externalVersionId = QStringLiteral("891719779");
    asked.proxy = QStringLiteral("http://user:secret@127.0.0.1:3128");
    EXPECT_TRUE(m_session.start(asked));
    waitForCompletion();
    EXPECT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    const std::vector<FakeCall> calls = callsOf("ipatool");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(argumentAfter(calls[0].arguments, "--platform"), "appletv");
    EXPECT_EQ(argumentAfter(calls[0].arguments, "--external-version-id"), "891719779");
    for (const char* name : { "HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy" })
        EXPECT_EQ(calls[0].environment.at(name), "http://user:secret@127.0.0.1:3128") << name;
}

TEST_F(PreparationSession, KeepsADownloadAndTakesTheCopyBackNextTime)
{
    const IpaRecipe recipe;
    const std::string source = sourceIpa(recipe);
    downloads(source);
    IpaPreparationRequest asked = request(recipe);
    asked.useCache = true;
    prepare(asked);
    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    EXPECT_EQ(m_events.stages(), (QStringList { kLookingUp, kDownloading, kInspecting }));
    const std::string entry = cachedCopyPath(recipe.itemId, "", "buyer@example.com", DevicePlatform::IPhoneOrIPad);
    // The copy is written in the background after completion.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cacheContents().size() == 1; }, kestrun::test::kWorkWaitMs));
    EXPECT_EQ(cacheContents().front().path, entry);
    resetEvents();
    // Whole seconds: the MinGW runtime keeps file times to the second.
    const auto stamp = std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(
        std::chrono::floor<std::chrono::seconds>(
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(1)));
    std::filesystem::last_write_time(nativePath(entry), stamp);

    prepare(asked);
    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    EXPECT_EQ(m_events.stages(), (QStringList { kLookingUp, kRestored, kInspecting }));
    EXPECT_EQ(callsOf("ipatool").size(), 1u) << "no second download";
    EXPECT_EQ(m_events.prepared->sha256.toStdString(), sha256FileHex(source));
    QTest::qWait(200);
    EXPECT_EQ(std::filesystem::last_write_time(nativePath(entry)), stamp) << "a restored copy is not stored again";
}

TEST_F(PreparationSession, ADamagedCopyIsDownloadedAfresh)
{
    const IpaRecipe recipe;
    const std::string source = sourceIpa(recipe);
    const std::string entry
        = storeInCache(source, recipe.itemId, "", "buyer@example.com", DevicePlatform::IPhoneOrIPad);
    ASSERT_FALSE(entry.empty());
    std::string bytes = readFileBytes(entry);
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(writeFileBytes(entry, bytes));
    downloads(source);
    IpaPreparationRequest asked = request(recipe);
    asked.useCache = true;
    prepare(asked);
    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    EXPECT_EQ(m_events.stages(), (QStringList { kLookingUp, kDownloading, kInspecting }));
    EXPECT_EQ(callsOf("ipatool").size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return readFileBytes(entry).size() == readFileBytes(source).size() + 32 && readFileBytes(entry) != bytes;
        },
        kestrun::test::kWorkWaitMs));
    const std::string restored = m_sources.file("restored.ipa");
    EXPECT_TRUE(restoreFromCache(recipe.itemId, "", restored, 0, "buyer@example.com", DevicePlatform::IPhoneOrIPad));
}

TEST_F(PreparationSession, AKeptCopyThatFailsItsCheckIsDeletedUnlessTheDeviceIsTooOld)
{
    IpaRecipe other;
    other.itemId = 999999;
    const IpaRecipe recipe;
    const std::string entry
        = storeInCache(sourceIpa(other), recipe.itemId, "", "buyer@example.com", DevicePlatform::IPhoneOrIPad);
    ASSERT_FALSE(entry.empty());
    IpaPreparationRequest asked = request(recipe);
    asked.useCache = true;
    prepare(asked);
    EXPECT_FALSE(m_events.prepared);
    EXPECT_EQ(m_events.failure,
        QStringLiteral("Скачанный IPA не соответствует выбранному приложению. (код: store_mismatch)") + kCacheSentence);
    EXPECT_FALSE(std::filesystem::exists(nativePath(entry)));
    EXPECT_TRUE(callsOf("ipatool").empty());

    IpaRecipe newer;
    newer.minimumOs = "17.0";
    ASSERT_FALSE(
        storeInCache(sourceIpa(newer), recipe.itemId, "", "buyer@example.com", DevicePlatform::IPhoneOrIPad).empty());
    asked.deviceOsVersion = QStringLiteral("16.7.2");
    resetEvents();
    prepare(asked);
    EXPECT_TRUE(m_events.failure.startsWith(QStringLiteral("Эта версия приложения требует iOS 17.0")));
    EXPECT_TRUE(m_events.failure.endsWith(QStringLiteral("(код: os_too_old)"))) << "no cache sentence";
    EXPECT_TRUE(std::filesystem::exists(nativePath(entry))) << "the copy suits another device";
}

TEST_F(PreparationSession, ReportsProgressFromTheToolAndFromTheGrowingFile)
{
    const IpaRecipe recipe;
    const std::string source = sourceIpa(recipe);
    // The tool goes on once the value before has been told: values that
    // arrived together, or growth between two looks, would tell only the last.
    const std::string told = m_sources.file("told-");
    QObject listener; // stays connected when the events are reset
    QObject::connect(&m_session, &IpaPreparationSession::transferChanged, &listener,
        [told](qint64 done, qint64) { writeFileBytes(told + std::to_string(done), ""); });
    m_tools.setScenario("[ipatool download]\n"
                        "err downloading 25% |##      | (1.0/4.0 MB, 1 MB/s)\\r\n"
                        "waitfor "
        + told
        + "1000000\n"
          "err downloading 50% |####    | (2.0/4.0 MB, 1 MB/s)\\r\n"
          "waitfor "
        + told
        + "2000000\n"
          "err downloading 50% |####    | (2.0/4.0 MB, 1 MB/s)\\r\n"
          "copy "
        + source + " ${after --output}\n");
    prepare(request(recipe));
    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    const auto& transfers = m_events.transfers;
    EXPECT_NE(
        std::find(transfers.begin(), transfers.end(), std::pair<qint64, qint64>(1000000, 4000000)), transfers.end());
    EXPECT_NE(
        std::find(transfers.begin(), transfers.end(), std::pair<qint64, qint64>(2000000, 4000000)), transfers.end());
    EXPECT_EQ(std::count(transfers.begin(), transfers.end(), std::pair<qint64, qint64>(2000000, 4000000)), 1)
        << "a repeated value is told once";

    // No progress lines: the file's growth is told instead, total unknown.
    m_tools.setScenario("[ipatool download]\n"
                        "grow ${after --output} 1000\n"
                        "waitfor "
        + told
        + "1000\n"
          "grow ${after --output} 1000\n"
          "waitfor "
        + told
        + "2000\n"
          "copy "
        + source + " ${after --output}\n");
    resetEvents();
    prepare(request(recipe));
    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    std::vector<qint64> sizes;
    for (const auto& [done, total] : m_events.transfers) {
        EXPECT_EQ(total, 0);
        sizes.push_back(done);
    }
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    EXPECT_EQ(std::adjacent_find(sizes.begin(), sizes.end()), sizes.end()) << "only growth is told";
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 1000), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 2000), sizes.end());
}

TEST_F(PreparationSession, RetriesADroppedConnectionTwiceWithLongerPauses)
{
    const IpaRecipe recipe;
    const std::string drop = "err {\"level\":\"error\",\"error\":\"failed to make round trip: dial tcp: lookup "
                             "p25-buy.itunes.apple.com: no such host\",\"success\":false}\\n\nexit 1\n";
    m_tools.setScenario("[ipatool download] calls=1-2\n" + drop + "[ipatool download]\ncopy " + sourceIpa(recipe)
        + " ${after --output}\n");
    QElapsedTimer clock;
    clock.start();
    prepare(request(recipe));
    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    EXPECT_GE(clock.elapsed(), 40 + 80) << "pauses of one and two retry bases";
    EXPECT_EQ(callsOf("ipatool").size(), 3u);
    EXPECT_EQ(m_events.stages().mid(0, 5),
        (QStringList { kDownloading, ui::networkRetryStage(2), ui::networkRetryStage(2), ui::networkRetryStage(3),
            ui::networkRetryStage(3) }));
    EXPECT_EQ(
        ui::networkRetryStage(3), QStringLiteral("Связь с Apple оборвалась. Повторяю скачивание, попытка 3 из 3…"));

    // The third drop ends it.
    m_tools.setScenario("[ipatool download]\n" + drop);
    std::filesystem::remove(m_tools.logPath());
    resetEvents();
    prepare(request(recipe));
    EXPECT_FALSE(m_events.prepared);
    EXPECT_FALSE(m_events.failure.isEmpty());
    EXPECT_EQ(callsOf("ipatool").size(), 3u);
    EXPECT_FALSE(m_session.isDirectRefusal());
    EXPECT_FALSE(m_session.needsFreshSignIn());
}

TEST_F(PreparationSession, BuysAnAppNotYetOwnedOnceAndNeverRetriesThatRun)
{
    const IpaRecipe recipe;
    const std::string license = "[ipatool download] calls=1\n"
                                "out {\"success\":false,\"error\":\"license is required\"}\\n\nexit 1\n";
    m_tools.setScenario(license + "[ipatool download]\ncopy " + sourceIpa(recipe) + " ${after --output}\n");
    prepare(request(recipe));
    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    std::vector<FakeCall> calls = callsOf("ipatool");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(contains(calls[0].arguments, "--purchase"));
    EXPECT_TRUE(contains(calls[1].arguments, "--purchase"));

    m_tools.setScenario(license + "[ipatool download]\nerr dial tcp: i/o timeout\\n\nexit 1\n");
    std::filesystem::remove(m_tools.logPath());
    resetEvents();
    prepare(request(recipe));
    EXPECT_FALSE(m_events.prepared);
    EXPECT_EQ(callsOf("ipatool").size(), 2u) << "the purchase run gets no network retry";
}

TEST_F(PreparationSession, MovesToTheNextAppStoreItemWhenOneIsUnavailable)
{
    IpaRecipe third;
    third.itemId = 333333;
    third.bundleId = third.metadataBundleId = "com.example.third";
    const std::string unavailable = "out {\"success\":false,\"error\":\"the item is temporarily unavailable\"}\\n\n"
                                    "exit 1\n";
    m_tools.setScenario("[ipatool download --app-id 111111]\n" + unavailable + "[ipatool download --app-id 222222]\n"
        + unavailable + "[ipatool download --app-id 333333]\ncopy " + sourceIpa(third) + " ${after --output}\n");
    IpaRecipe first;
    first.itemId = 111111;
    IpaPreparationRequest asked = request(first);
    asked.variants = { { 111111, QStringLiteral("ai.polycam.polycam") },
        { 222222, QStringLiteral("com.example.second") }, { 333333, QStringLiteral("com.example.third") } };
    prepare(asked);
    ASSERT_TRUE(m_events.prepared) << m_events.failure.toStdString();
    EXPECT_EQ(m_events.prepared->storeId, 333333);
    EXPECT_EQ(m_events.prepared->bundleId, QStringLiteral("com.example.third"));
    EXPECT_EQ(m_events.stages(),
        (QStringList { kDownloading, QStringLiteral("Вариант 1 недоступен, пробую следующий…"),
            QStringLiteral("Вариант 2 недоступен, пробую следующий…"), kInspecting }));

    // The last item refused too: its failure ends the preparation.
    m_tools.setScenario("[ipatool download]\n" + unavailable);
    std::filesystem::remove(m_tools.logPath());
    resetEvents();
    prepare(asked);
    EXPECT_FALSE(m_events.prepared);
    EXPECT_EQ(callsOf("ipatool").size(), 3u);
    EXPECT_EQ(m_events.failure, QString::fromStdString(humanize("the item is temporarily unavailable")));

    // Without variants nothing is switched.
    std::filesystem::remove(m_tools.logPath());
    resetEvents();
    prepare(request(first));
    EXPECT_EQ(callsOf("ipatool").size(), 1u);
}

TEST_F(PreparationSession, TurnsAFailedDownloadIntoOneTextAndTheMarks)
{
    const IpaRecipe recipe;
    const std::string longText = "\\e[31m" + std::string(3000, 'a') + "\\x01\\x02" + std::string(2000, 'b') + "\\e[0m";
    const struct {
        const char* what;
        std::string actions;
        QString proxy;
        QString failure; // empty: only not empty
        bool freshSignIn;
        bool directRefusal;
    } cases[] = {
        { "an error field", "out {\"success\":false,\"error\":\"something odd happened\"}\\n\nexit 1\n", {},
            QStringLiteral("something odd happened"), false, false },
        { "a message field", "out {\"message\":\"  quota\\tleft  \"}\\n\nexit 2\n", {}, QStringLiteral("quota\tleft"),
            false, false },
        { "exit 0 with a failure object", "out {\"success\":false,\"message\":\"refused\"}\\n\n", {},
            QStringLiteral("refused"), false, false },
        { "exit 0 with a fatal level", "out {\"level\":\"fatal\",\"message\":\"boom\"}\\n\n", {},
            QStringLiteral("boom"), false, false },
        { "nothing usable", "out {\"success\":true,\"error\":null}\\n{\"error\":\"\"}\\n\nexit 3\n", {},
            QStringLiteral(
                "ipatool не смог скачать приложение (код 3). Проверьте Apple Account и доступ к приложению."),
            false, false },
        { "a fresh sign-in", "err {\"error\":\"password token is expired\"}\\n\nexit 1\n", {},
            QString::fromStdString(freshAppleSignInAdvice()), true, false },
        { "a direct refusal", "err {\"error\":\"no usable authentication response\"}\\n\nexit 1\n", {}, {}, false,
            true },
        { "a refusal through the proxy", "err {\"error\":\"no usable authentication response\"}\\n\nexit 1\n",
            QStringLiteral("http://127.0.0.1:3128"), {}, false, false },
        { "a long noisy text", "err {\"error\":\"" + longText + "\"}\\n\nexit 1\n", {},
            QString(3000, QLatin1Char('a')) + QStringLiteral("  ") + QString(2000, QLatin1Char('b')), false, false },
    };
    for (const auto& c : cases) {
        m_tools.setScenario("[ipatool download]\n" + c.actions);
        resetEvents();
        IpaPreparationRequest asked = request(recipe);
        asked.proxy = c.proxy;
        prepare(asked);
        EXPECT_FALSE(m_events.prepared) << c.what;
        EXPECT_EQ(m_events.completions, 1) << c.what;
        EXPECT_FALSE(m_events.stages().contains(kInspecting)) << c.what;
        if (c.failure.isEmpty()) {
            EXPECT_FALSE(m_events.failure.isEmpty()) << c.what;
        } else {
            EXPECT_EQ(m_events.failure, c.failure.left(1600)) << c.what;
        }
        EXPECT_EQ(m_session.needsFreshSignIn(), c.freshSignIn) << c.what;
        EXPECT_EQ(m_session.isDirectRefusal(), c.directRefusal) << c.what;
        if (std::string(c.what) == "an error field") {
            EXPECT_EQ(m_session.failureDetail(), QStringLiteral("something odd happened"));
        }
    }
}

TEST_F(PreparationSession, NeverRunsIpatoolWithoutThePassPhrase)
{
    const IpaRecipe recipe;
    downloads(sourceIpa(recipe));
    IpaPreparationRequest asked = request(recipe);
    asked.keychainPassphrase.clear();
    EXPECT_FALSE(m_session.start(asked));
    EXPECT_EQ(
        m_events.failure, QStringLiteral("Нет ключа хранилища входа Apple Account, поэтому ipatool не запускается."));
    EXPECT_FALSE(m_session.isBusy());
    EXPECT_TRUE(callsOf("ipatool").empty());
}

TEST_F(PreparationSession, AStartForgetsTheMarksOfTheRunBefore)
{
    const IpaRecipe recipe;
    m_tools.setScenario("[ipatool download]\nerr {\"error\":\"no usable authentication response\"}\\n\nexit 1\n");
    prepare(request(recipe));
    ASSERT_TRUE(m_session.isDirectRefusal());
    ASSERT_FALSE(m_session.failureDetail().isEmpty());
    IpaPreparationRequest refused = request(recipe);
    refused.storeId = 0;
    EXPECT_FALSE(m_session.start(refused));
    EXPECT_FALSE(m_session.isDirectRefusal()) << "the refused request was never sent to Apple";
    EXPECT_TRUE(m_session.failureDetail().isEmpty());
}

TEST_F(PreparationSession, NeverShowsTheKeychainPassPhrase)
{
    const IpaRecipe recipe;
    m_tools.setScenario("[ipatool download]\n"
                        "out {\"error\":\"keychain pass-phrase-42 rejected via http://127.0.0.1:3128\"}\\n\nexit 1\n");
    IpaPreparationRequest asked = request(recipe);
    asked.proxy = QStringLiteral("http://127.0.0.1:3128");
    prepare(asked);
    EXPECT_TRUE(m_session.failureDetail().contains(QStringLiteral("[скрыто]")))
        << m_session.failureDetail().toStdString();
    for (const QString& text : { m_session.failureDetail(), m_events.failure }) {
        EXPECT_FALSE(text.contains(QStringLiteral("pass-phrase-42"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("127.0.0.1:3128"))) << text.toStdString();
    }
}

TEST_F(PreparationSession, NoFormOfASecretReachesAShownText)
{
    // Puts the second pass phrase across the 1600th character of the shown
    // text, the first one being shown in full. With its hyphen escaped, it is
    // plain only once the tool's text is read out of the JSON.
    std::string filler;
    while (filler.size() < 1564)
        filler += "lorem ipsum dolor ";
    filler.resize(1564);
    filler += ' ';
    const struct {
        const char* what;
        std::string printed; // inside ipatool's JSON "error" text
        bool signInOnly; // the Apple ID password is known to the sign-in alone
        QString password = QStringLiteral("Sign1nPass");
        QString proxy = QStringLiteral("http://alice:Pr0xy$Pa%2Fss%3A@127.0.0.1:3128");
        bool downloadOnly = false; // not JSON to a strict reader: a sign-in shows none of it
    } cases[] = {
        { "the pass phrase split by a colour", R"(keychain pass-\\u001b[1mphrase-42 refused)", false },
        { "the proxy split by a colour", R"(via http://alice:Pr0xy$Pa%2Fss%3A@127.0.\\u001b[0m0.1:3128)", false },
        { "the proxy in capitals", "via HTTP://ALICE:PR0XY$PA%2FSS%3A@127.0.0.1:3128", false },
        { "the proxy password alone", "odd reply Pr0xy$Pa/ss: here", false },
        { "the proxy password encoded whole", "odd reply Pr0xy%24Pa%2Fss%3A here", false },
        { "lower-case percent-encoding", "odd reply alice:Pr0xy$Pa%2fss%3a@127.0.0.1", false },
        { "Basic credentials", "Proxy-Authorization: Basic YWxpY2U6UHIweHkkUGEvc3M6", false },
        { "the password split by a colour", R"(odd reply Sign\\u001b[31m1nPass here)", true },
        { "the pass phrase split by a character-set escape", R"(keychain pass-\\u001b(Bphrase-42 refused)", false },
        { "the proxy password split by a character-set escape", R"(odd reply Pr0xy$Pa\\u001b(B/ss: here)", false },
        { "the password split by a character-set escape", R"(odd reply Sign\\u001b(B1nPass here)", true },
        { "Basic credentials without padding", "Proxy-Authorization: Basic YWxpY2U6UzNjcjN0UHc here", false, {},
            QStringLiteral("http://alice:S3cr3tPw@127.0.0.1:3128") },
        { "a form-encoded password", "odd reply user=buyer&password=my+secret+pw&x=1", true,
            QStringLiteral("my secret pw") },
        { "the pass phrase with a letter as a JSON escape", R"(keychain \\u0070ass-phrase-42 refused)", false },
        { "the pass phrase with a letter as a JSON escape in a quoted body",
            R"(body {\\"detail\\":\\"\\\\u0070ass-phrase-42\\"})", false },
        { .what = "the pass phrase across the cut of the shown text",
            .printed = R"(pass\\-phrase-42 )" + filler + R"(pass\\-phrase-42 refused)",
            .signInOnly = false,
            .downloadOnly = true },
    };
    // Any eight characters in a row of a secret give it away.
    const std::vector<std::string> secrets { "pass-phrase-42", "pr0xy$pa/ss:", "pr0xy$pa%2fss%3a", "pr0xy%24pa",
        "ywxpy2u6uhiwehkkugevc3m6", "sign1npass", "s3cr3tpw", "ywxpy2u6uznjcjn0uhc", "my+secret+pw", "my secret pw",
        "\\u0070ass-phrase-42" };
    const auto leaks = [&secrets](const QString& text) {
        const std::string lower = text.toLower().toStdString();
        for (const std::string& secret : secrets) {
            const std::size_t width = std::min<std::size_t>(8, secret.size());
            for (std::size_t at = 0; at + width <= secret.size(); ++at) {
                if (lower.find(secret.substr(at, width)) != std::string::npos)
                    return true;
            }
        }
        return false;
    };
    for (const auto& c : cases) {
        m_tools.setScenario("[ipatool]\nout {\"error\":\"odd reply " + c.printed + "\"}\\n\nexit 1\n");
        std::vector<QString> shown;
        if (!c.signInOnly) {
            resetEvents();
            IpaPreparationRequest asked = request(IpaRecipe());
            asked.proxy = c.proxy;
            prepare(asked);
            shown.push_back(m_events.failure);
            shown.push_back(m_session.failureDetail());
        }
        if (!c.downloadOnly) {
            ui::AppleAccountSession signIn(nullptr);
            signIn.setExecutable(QString::fromStdString(m_ipatool));
            signIn.setKeychainPassphrase(QStringLiteral("pass-phrase-42"));
            signIn.setLoginProxy(c.proxy);
            QSignalSpy completed(&signIn, &ui::AppleAccountSession::completed);
            ASSERT_TRUE(signIn.login(QStringLiteral("buyer@example.com"), c.password, QString()));
            ASSERT_TRUE(completed.wait(20000)) << c.what;
            const auto reply = completed.at(0).at(0).value<ui::AppleAccountReply>();
            shown.push_back(reply.message);
            shown.push_back(reply.failDetail);
        }
        for (const QString& text : shown) {
            EXPECT_FALSE(leaks(text)) << c.what << ": " << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("[скрыто]"))) << c.what << ": " << text.toStdString();
        }
    }
}

TEST_F(PreparationSession, CancelEndsTheRunOnceTheToolHasEnded)
{
    const IpaRecipe recipe;
    const std::string pidFile = m_sources.file("ipatool.pid");
    m_tools.setScenario("[ipatool download]\npidfile " + pidFile + "\nhang\n");
    ASSERT_TRUE(m_session.start(request(recipe)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(pidFile); }, kestrun::test::kWorkWaitMs));
    m_session.cancel();
    EXPECT_EQ(m_events.completions, 0) << "only once the tool has ended";
    EXPECT_TRUE(m_session.isBusy());
    m_session.cancel();
    waitForCompletion();
    EXPECT_EQ(m_events.completions, 1);
    EXPECT_TRUE(m_events.cancelled);
    EXPECT_EQ(m_events.failure, QStringLiteral("Подготовка отменена."));
    EXPECT_EQ(m_events.log.last(), QStringLiteral("busy 0"));
    const long pid = std::stol(readFileBytes(pidFile));
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, kestrun::test::kWorkWaitMs)) << "the tool is gone";
    m_session.cancel(); // idle: nothing
    QTest::qWait(20);
    EXPECT_EQ(m_events.completions, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return preparationFolders().empty(); }, kestrun::test::kWorkWaitMs));
}

TEST_F(PreparationSession, CancelDuringTheCacheLookUpEndsAtOnce)
{
    const IpaRecipe recipe;
    const std::string source = sourceIpa(recipe);
    ASSERT_FALSE(storeInCache(source, recipe.itemId, "", "buyer@example.com", DevicePlatform::IPhoneOrIPad).empty());
    downloads(source);
    IpaPreparationRequest asked = request(recipe);
    asked.useCache = true;
    ASSERT_TRUE(m_session.start(asked));
    m_session.cancel();
    EXPECT_EQ(m_events.completions, 1);
    EXPECT_TRUE(m_events.cancelled);
    EXPECT_EQ(m_events.log,
        (QStringList { QStringLiteral("busy 1"), QStringLiteral("stage ") + kLookingUp, QStringLiteral("completed"),
            QStringLiteral("busy 0") }));
    // The look-up's answer comes and is ignored; its folder goes with it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return preparationFolders().empty(); }, kestrun::test::kWorkWaitMs));
    QTest::qWait(100);
    EXPECT_EQ(m_events.completions, 1);
    EXPECT_TRUE(callsOf("ipatool").empty());
    EXPECT_FALSE(m_session.isBusy());
}

TEST_F(PreparationSession, TimesOutAToolThatHangs)
{
    IpaPreparationSession::Timings timings;
    timings.toolTimeoutMs = test::kLimitBeyondAnyStartMs;
    m_session.setTimingsForTesting(timings);
    const IpaRecipe recipe;
    m_tools.setScenario("[ipatool download]\nhang\n");
    prepare(request(recipe));
    EXPECT_EQ(m_events.failure, QStringLiteral("Время скачивания истекло. Проверьте интернет и повторите подготовку."));
    EXPECT_FALSE(m_events.cancelled);

    // The same limit lets the download before the hanging inspector end in time.
    const std::string inspector = m_tools.install("kestrun-ipa-inspect");
    downloads(sourceIpa(recipe));
    m_tools.setScenario(readFileBytes(m_tools.scenarioPath()) + "[kestrun-ipa-inspect]\nhang\n");
    resetEvents();
    IpaPreparationRequest asked = request(recipe);
    asked.inspectorPath = QString::fromStdString(inspector);
    prepare(asked);
    EXPECT_EQ(m_events.failure, QStringLiteral("Инспектор не завершил проверку IPA вовремя. Повторите подготовку."));
}

TEST_F(PreparationSession, SaysWhichToolFailedToStart)
{
    const IpaRecipe recipe;
    const std::string broken = m_sources.file("not-a-program");
    ASSERT_TRUE(writeFileBytes(broken, "not a program"));
    IpaPreparationRequest asked = request(recipe);
    asked.ipatoolPath = QString::fromStdString(broken);
    m_session.start(asked);
    waitForCompletion();
    EXPECT_EQ(m_events.failure, QStringLiteral("Не удалось запустить ipatool. Проверьте комплект инструментов."));
    EXPECT_EQ(m_events.completions, 1);

    downloads(sourceIpa(recipe));
    resetEvents();
    asked = request(recipe);
    asked.inspectorPath = QString::fromStdString(broken);
    m_session.start(asked);
    waitForCompletion();
    EXPECT_EQ(m_events.failure, QStringLiteral("Не удалось запустить инспектор IPA. Обновите комплект инструментов."));
    EXPECT_EQ(m_events.completions, 1);
}

TEST_F(PreparationSession, RefusesABadRequestBeforeGoingBusy)
{
    const IpaRecipe recipe;
    const auto tv = [&](const QString& build) {
        IpaPreparationRequest asked = request(recipe);
        asked.platform = 1;
        asked.externalVersionId = build;
        return asked;
    };
    const QString tvText = QStringLiteral(
        "Для Apple TV нужен номер tvOS-версии приложения (External Version ID). Без него App Store отдаёт версию для "
        "iPhone, а убранные из App Store приложения не отдаёт вовсе. У приложений из каталога Apple TV номер "
        "подставляется сам.");
    const QString toolsText
        = QStringLiteral("Для подготовки нужны ipatool и инспектор IPA. Проверьте комплект инструментов.");
    IpaPreparationRequest noStoreId = request(recipe);
    noStoreId.storeId = 0;
    IpaPreparationRequest folderTool = request(recipe);
    folderTool.ipatoolPath = QString::fromStdString(m_sources.path());
    IpaPreparationRequest noInspector = request(recipe);
    noInspector.inspectorPath = QString::fromStdString(m_sources.file("missing"));
    const struct {
        const char* what;
        IpaPreparationRequest request;
        QString failure;
    } cases[] = {
        { "Store ID 0", noStoreId, QStringLiteral("Не указан корректный номер приложения в App Store.") },
        { "Apple TV without a build", tv(QString()), tvText },
        { "Apple TV, leading zero", tv(QStringLiteral("0123")), tvText },
        { "Apple TV, 20 digits", tv(QStringLiteral("12345678901234567890")), tvText },
        { "ipatool is a folder", folderTool, toolsText },
        { "no inspector", noInspector, toolsText },
    };
    for (const auto& c : cases) {
        resetEvents();
        EXPECT_FALSE(m_session.start(c.request)) << c.what;
        EXPECT_EQ(m_events.log, QStringList { QStringLiteral("completed") }) << c.what;
        EXPECT_EQ(m_events.failure, c.failure) << c.what;
        EXPECT_FALSE(m_events.cancelled);
        EXPECT_FALSE(m_session.isBusy());
    }
    EXPECT_TRUE(preparationFolders().empty());
    EXPECT_TRUE(callsOf("ipatool").empty());

    // 1 to 19 digits that do not start with 0 pass.
    m_tools.setScenario("[ipatool download]\nexit 1\n");
    for (const QString& build : { QStringLiteral("1"), QStringLiteral("1234567890123456789") }) {
        resetEvents();
        EXPECT_TRUE(m_session.start(tv(build)));
        waitForCompletion();
    }
}

TEST_F(PreparationSession, TurnsAwayAStartWhileBusyAndLetsAListenerStartAgain)
{
    const IpaRecipe recipe;
    downloads(sourceIpa(recipe));
    ASSERT_TRUE(m_session.start(request(recipe)));
    const QStringList before = m_events.log;
    EXPECT_FALSE(m_session.start(request(recipe)));
    EXPECT_EQ(m_events.log, before) << "nothing is emitted";
    waitForCompletion();

    // A listener that starts again: the first run's "not busy" never comes.
    resetEvents();
    bool restarted = false;
    QObject::connect(&m_session, &IpaPreparationSession::completed, &m_session, [&] {
        if (!std::exchange(restarted, true)) {
            EXPECT_TRUE(m_session.start(request(recipe)));
        }
    });
    ASSERT_TRUE(m_session.start(request(recipe)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_events.completions == 2 && !m_session.isBusy(); }, kestrun::test::kWorkWaitMs));
    EXPECT_EQ(m_events.log.count(QStringLiteral("busy 1")), 2);
    EXPECT_EQ(m_events.log.count(QStringLiteral("busy 0")), 1);
    EXPECT_EQ(m_events.log.last(), QStringLiteral("busy 0"));
}

TEST_F(PreparationSession, DestroyingTheSessionEndsItsToolSilently)
{
    const IpaRecipe recipe;
    const std::string pidFile = m_sources.file("ipatool.pid");
    m_tools.setScenario("[ipatool download]\npidfile " + pidFile + "\nhang\n");
    auto* session = new IpaPreparationSession(nullptr);
    PreparationEvents events;
    events.attach(*session);
    ASSERT_TRUE(session->start(request(recipe)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(pidFile); }, kestrun::test::kWorkWaitMs));
    const long pid = std::stol(readFileBytes(pidFile));
    delete session;
    EXPECT_EQ(events.completions, 0);
    EXPECT_EQ(events.log, QStringList { QStringLiteral("busy 1") } << QStringLiteral("stage ") + kDownloading);
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, kestrun::test::kWorkWaitMs));
    EXPECT_TRUE(preparationFolders().empty());
}

} // namespace
} // namespace kestrun::test
