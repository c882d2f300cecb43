/*
 * Exercises the App Store bundle lookup in three ways: lookUpBundleInAppStore against a loopback
 * fake of the lookup service, the parser bundleLookupMatch on hand-built JSON, and the
 * install-by-identifier dialog, which asks the store when a typed bundle identifier is not in the
 * catalogue. FakeAppStore's server side reads the per-storefront replies and appends request lines
 * under one mutex. Meanwhile the test thread scripts replies before a call and reads the recorded
 * requests after it. Its ScopedEnv points KESTRUN_APPSTORE_LOOKUP_URL at the fake for as long as
 * the fixture lives. One test shortens the HTTP time-out unit, and TearDown puts it back to one
 * second.
 */
#include "platform/http.h"
#include "prepare/app_store_lookup.h"
#include "tests/app/install_by_id_fixture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/waits.h"
#include "ui/theme.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace kestrun::test {
namespace {

using ui::BundleLookupOutcome;
using ui::lookUpBundleInAppStore;

// Apple's lookup service as the tests script it: per storefront a status
// and a body, a dropped connection (status 0) or no answer at all (-1).
class FakeAppStore {
public:
    // The defaults are status 200 with an empty result list, so a storefront that no test scripted
    // answers without a match rather than failing.
    struct Reply {
        int status = 200;
        std::string body = R"({"resultCount":0,"results":[]})";
    };

    // Members are built in declaration order, so the server and its URL exist before the
    // environment variable is set. On destruction the variable goes first, and the server is torn
    // down before the map, vector and mutex its handler reads.
    FakeAppStore()
        : m_server([this](LoopbackConnection& connection) { serve(connection); })
        , m_url("KESTRUN_APPSTORE_LOOKUP_URL", m_server.url(""))
    {
    }

    // Replaces whatever the storefront had before; the lock is needed because the server side may
    // be reading m_replies at the same moment.
    void reply(const std::string& storefront, Reply reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies[storefront] = std::move(reply);
    }

    // Returns a copy made under the lock, so the caller can compare it while the server keeps
    // appending.
    std::vector<std::string> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    // Runs for each connection on the server's side. It records the request line and picks the
    // storefront, then answers, stays silent or drops the connection according to the scripted
    // status.
    void serve(LoopbackConnection& connection)
    {
        const std::string request = connection.readHttpRequest();
        // Only the request line is kept, e.g. "GET /lookup?...&country=ru&bundleId=a.b HTTP/1.1",
        // and that line is what requests() hands back.
        const std::string line = request.substr(0, request.find("\r\n"));
        const std::size_t country = line.find("country=");
        // Skips the 8 characters of "country=" and takes the two-letter code after them; a request
        // without the parameter falls under the empty key.
        const std::string storefront = country == std::string::npos ? "" : line.substr(country + 8, 2);
        Reply reply;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(line);
            // operator[] inserts a default Reply for an unscripted storefront, so such a request
            // is answered 200 with no results.
            reply = m_replies[storefront];
        }
        // The 1500 ms silence outlasts the shortened client time-out used in
        // RemembersOnlyTheLastFailure, so the client gives up first.
        if (reply.status == -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        else if (reply.status != 0)
            connection.send(httpResponse(reply.status, reply.body));
        // Closing without sending anything is what a status of 0 means to the client: the
        // connection drops with no reply.
        connection.close();
    }

    std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
    std::vector<std::string> m_requests;
    LoopbackServer m_server;
    ScopedEnv m_url;
};

// Builds one result object. trackId is spliced in without quotes, so a case can pass a fraction, a
// negative number, a quoted string or a number past 2^53.
std::string item(const std::string& bundleId, const std::string& trackId, const std::string& name = "Polycam")
{
    return R"({"kind":"software","bundleId":")" + bundleId + R"(","trackId":)" + trackId + R"(,"trackName":")" + name
        + R"("})";
}

// Wraps the items into a reply whose resultCount equals their number; items go in as raw JSON, so
// a case may add things that are not objects.
std::string results(const std::vector<std::string>& items)
{
    std::string body = R"({"resultCount":)" + std::to_string(items.size()) + R"(,"results":[)";
    for (std::size_t i = 0; i < items.size(); ++i)
        body += (i ? "," : "") + items[i];
    return body + "]}";
}

class BundleLookup : public ::testing::Test {
protected:
    // One test shortens the time-out unit to 20 ms; resetting it here keeps later tests on
    // one-second units even if that test stops halfway.
    void TearDown() override { detail::setHttpTimeoutSecondForTesting(std::chrono::seconds(1)); }

    FakeAppStore m_store;
};

// Only ru is scripted. The single recorded request shows that the lookup stops at the first match
// and never reaches the us storefront.
TEST_F(BundleLookup, AsksTheRussianStorefrontFirstAndStopsAtAMatch)
{
    m_store.reply("ru", { 200, results({ item("ai.polycam.polycam", "1634422317") }) });
    const BundleLookupOutcome outcome = lookUpBundleInAppStore("ai.polycam.polycam");
    ASSERT_TRUE(outcome.match);
    EXPECT_EQ(outcome.match->storeId, 1634422317);
    EXPECT_EQ(outcome.match->bundleId, "ai.polycam.polycam");
    EXPECT_EQ(outcome.match->name, QStringLiteral("Polycam"));
    // The whole request line is compared, so the query parameters must keep this order and
    // spelling.
    EXPECT_EQ(m_store.requests(),
        std::vector<std::string> {
            "GET /lookup?entity=software&limit=1&country=ru&bundleId=ai.polycam.polycam HTTP/1.1" });
}

TEST_F(BundleLookup, FallsBackToTheUsStorefront)
{
    // ru is left unscripted and answers an empty list. That counts as no match and moves the
    // lookup on to us: two requests, the last for us.
    m_store.reply("us", { 200, results({ item("ai.polycam.polycam", "1634422317") }) });
    const BundleLookupOutcome outcome = lookUpBundleInAppStore("ai.polycam.polycam");
    ASSERT_TRUE(outcome.match);
    EXPECT_EQ(m_store.requests().size(), 2u);
    EXPECT_NE(m_store.requests().back().find("country=us"), std::string::npos);
}

// Each case feeds one body to the parser with bundle identifier a.b. The expected results say that
// the first item passing every rule wins. Letter case is ignored when comparing, but the reply's
// spelling is returned. trackId must be a positive whole JSON number no larger than 2^53 - 1, the
// largest integer a double holds exactly. The name is trimmed, inner whitespace runs become one
// space and it is cut to 120 characters. A non-string name still matches, with an empty name.
TEST_F(BundleLookup, TakesTheFirstItemThatPassesEveryRule)
{
    const struct {
        const char* what;
        std::vector<std::string> items;
        // A zero here also means the bundleId and name fields go unchecked.
        std::int64_t storeId; // 0: no match
        std::string bundleId;
        QString name;
    } cases[] = {
        { "several, the first fits", { item("a.b", "11"), item("a.b", "22") }, 11, "a.b", QStringLiteral("Polycam") },
        { "another app first", { item("x.y", "11"), item("a.b", "22") }, 22, "a.b", QStringLiteral("Polycam") },
        { "letter case differs", { item("A.B", "11") }, 11, "A.B", QStringLiteral("Polycam") },
        { "trackId 0", { item("a.b", "0") }, 0, "", {} },
        { "trackId 1.5", { item("a.b", "1.5"), item("a.b", "7") }, 7, "a.b", QStringLiteral("Polycam") },
        { "trackId as a string", { item("a.b", "\"11\"") }, 0, "", {} },
        { "trackId negative", { item("a.b", "-11") }, 0, "", {} },
        { "trackId 2^53 - 1", { item("a.b", "9007199254740991") }, 9007199254740991, "a.b", QStringLiteral("Polycam") },
        { "trackId 2^53 + 2", { item("a.b", "9007199254740994") }, 0, "", {} },
        { "no bundleId", { R"({"trackId":11})" }, 0, "", {} },
        { "not an object", { "11", "\"a.b\"", item("a.b", "12") }, 12, "a.b", QStringLiteral("Polycam") },
        { "a long name", { item("a.b", "11", std::string(200, 'n')) }, 11, "a.b", QString(120, QLatin1Char('n')) },
        { "a ragged name", { item("a.b", "11", R"(  Поли\n\tкам   Pro )") }, 11, "a.b",
            QStringLiteral("Поли кам Pro") },
        { "no name", { R"({"bundleId":"a.b","trackId":11,"trackName":5})" }, 11, "a.b", QString() },
    };
    for (const auto& c : cases) {
        // The parser is called directly on the body, so these cases need no server.
        const std::optional<ui::BundleLookupMatch> match = ui::bundleLookupMatch(results(c.items), "a.b");
        // Each case's description is streamed into its failures, so the failing table row can be
        // found in the output.
        EXPECT_EQ(match.has_value(), c.storeId != 0) << c.what;
        if (match) {
            EXPECT_EQ(match->storeId, c.storeId) << c.what;
            EXPECT_EQ(match->bundleId, c.bundleId) << c.what;
            EXPECT_EQ(match->name, c.name) << c.what;
        }
    }
}

// Each body comes with HTTP 200 but cannot be used: empty, not JSON, a top-level array, results
// that is not an array, a repeated results key, or a repeated trackId. The expected outcome still
// counts such a reply as an answer: answered is true, there is no failure text and no match.
TEST_F(BundleLookup, AReplyThatCannotBeReadIsAnAnswerWithoutAMatch)
{
    for (const std::string& body : { std::string(), std::string("not json"), std::string("[]"),
             std::string(R"({"results":{}})"), std::string(R"({"results":[],"results":[]})"),
             std::string(R"({"results":[{"bundleId":"a.b","trackId":1,"trackId":2}]})") }) {
        // Both storefronts get the same body, so the fallback to us meets it too.
        m_store.reply("ru", { 200, body });
        m_store.reply("us", { 200, body });
        const BundleLookupOutcome outcome = lookUpBundleInAppStore("a.b");
        EXPECT_FALSE(outcome.match) << body;
        EXPECT_TRUE(outcome.answered) << body;
        EXPECT_TRUE(outcome.failure.isEmpty()) << body;
    }
}

// Three rounds on one fixture: two HTTP errors, then a dropped connection followed by an empty
// answer, then two silences that run into the time-out.
TEST_F(BundleLookup, RemembersOnlyTheLastFailure)
{
    // ru answers 503 and us answers 404. Only the 404 text survives, and answered stays false
    // because neither storefront gave a 200.
    m_store.reply("ru", { 503, "busy" });
    m_store.reply("us", { 404, "none" });
    BundleLookupOutcome outcome = lookUpBundleInAppStore("a.b");
    EXPECT_FALSE(outcome.answered);
    EXPECT_EQ(outcome.failure, QStringLiteral("App Store ответил кодом 404."));

    // ru drops the connection and us answers with no results. answered turns true from the us
    // reply, while the failure from ru is still kept.
    m_store.reply("ru", { 0, {} });
    m_store.reply("us", { 200, results({}) });
    outcome = lookUpBundleInAppStore("a.b");
    EXPECT_TRUE(outcome.answered) << "the US storefront answered";
    EXPECT_FALSE(outcome.failure.isEmpty());
    EXPECT_FALSE(outcome.match);

    // From here on one time-out second lasts 20 ms, until TearDown restores it.
    detail::setHttpTimeoutSecondForTesting(std::chrono::milliseconds(20));
    m_store.reply("ru", { -1, {} });
    m_store.reply("us", { -1, {} });
    const auto started = std::chrono::steady_clock::now();
    outcome = lookUpBundleInAppStore("a.b");
    // At full one-second units the two time-outs alone would pass this bound, so staying under it
    // shows that the shortened unit was used.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "15 shortened seconds each";
    EXPECT_FALSE(outcome.answered);
    EXPECT_FALSE(outcome.failure.isEmpty());
}

// The whole way from the dialog: a typed bundle identifier that the
// catalogue does not carry.
class BundleLookupWindow : public InstallByIdTest {
protected:
    // Fails the test if the dialog still reports a running look-up after kWorkWaitMs.
    void finishLookUp()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !access().bundleLookupRunning(); }, kestrun::test::kWorkWaitMs));
    }

    // The fixture's own fake, so the dialog's look-ups reach it through the environment variable
    // it sets.
    FakeAppStore m_store;
};

// The identifier is typed in lower case while the reply spells it with capitals. The match still
// counts, and the appended row takes the reply's spelling and name.
TEST_F(BundleLookupWindow, FindsTheStoreIdAndInstallsAsIfItWasTyped)
{
    m_store.reply("ru", { 200, results({ item("org.videolan.VLC-iOS", "650377962", "VLC media player") }) });
    openDialog();
    type(QStringLiteral("org.videolan.vlc-ios"));
    access().installByStoreId();
    // Right after the call the look-up runs in the background, and the install button is disabled
    // with a searching caption.
    EXPECT_TRUE(access().bundleLookupRunning());
    EXPECT_EQ(status(), QStringLiteral("Ищу org.videolan.vlc-ios в App Store…"));
    EXPECT_EQ(access().installByIdInstall()->text(), QStringLiteral("Ищу в App Store…"));
    EXPECT_FALSE(access().installByIdInstall()->isEnabled());
    access().installByStoreId(); // ignored while the look-up runs
    finishLookUp();
    // A single recorded request shows that the second call started no look-up of its own.
    EXPECT_EQ(m_store.requests().size(), 1u);
    // The found app is appended as the last row of the shown catalogue, and the button caption
    // returns to the install word.
    ASSERT_EQ(access().shownCatalog().size(), 3u);
    EXPECT_EQ(access().shownCatalog().back().name, "VLC media player");
    EXPECT_EQ(access().shownCatalog().back().bundleId, "org.videolan.VLC-iOS") << "as the App Store spells it";
    EXPECT_EQ(status(), QStringLiteral("App Store подтвердил: VLC media player · org.videolan.VLC-iOS"));
    EXPECT_EQ(access().installByIdInstall()->text(), QStringLiteral("Установить"));
}

// Nothing is scripted, so both storefronts answer with empty lists. The status asks for a link
// instead and is coloured with the theme's accent.
TEST_F(BundleLookupWindow, SaysWhenTheAppStoreHasNoSuchApp)
{
    openDialog();
    type(QStringLiteral("com.example.nothing"));
    access().installByStoreId();
    finishLookUp();
    EXPECT_EQ(status(),
        QStringLiteral("В App Store нет приложения с Bundle ID com.example.nothing. Вставьте ссылку на него."));
    EXPECT_EQ(access().manualInstallStatus()->styleSheet(),
        ui::styled(QStringLiteral("color:%accent%;background:transparent;")));

    // Now both storefronts fail with HTTP errors, and the status wraps the last storefront's
    // failure, the 502, in its own words.
    m_store.reply("ru", { 500, {} });
    m_store.reply("us", { 502, {} });
    type(QStringLiteral("com.example.nothing"));
    access().installByStoreId();
    finishLookUp();
    EXPECT_EQ(status(), QStringLiteral("Не удалось спросить App Store: App Store ответил кодом 502."));
}

// Two halves: an answer that arrives after the dialog closed is still used, and one that arrives
// while an install runs is thrown away.
TEST_F(BundleLookupWindow, TheAnswerOutlivesTheDialogButNotAnotherInstall)
{
    m_store.reply("ru", { 200, results({ item("org.videolan.vlc-ios", "650377962", "VLC") }) });
    openDialog();
    type(QStringLiteral("org.videolan.vlc-ios"));
    access().installByStoreId();
    // Closing the dialog before the answer comes must not cancel the look-up.
    access().installByIdDialog()->close();
    finishLookUp();
    EXPECT_EQ(access().shownCatalog().size(), 3u) << "the answer still starts the install";

    m_store.reply("ru", { 200, results({ item("com.example.other", "777777", "Other") }) });
    openDialog();
    type(QStringLiteral("com.example.other"));
    // The bundle identifier is put on the table with Store ID 0, so the catalogue knows the
    // identifier but cannot supply a number.
    access().appendExternalApp(0, QStringLiteral("No Store ID"), "com.example.other");
    access().installByStoreId(); // a row without a Store ID is never matched, so Apple is asked
    EXPECT_TRUE(access().bundleLookupRunning());
    // The flag is raised while the look-up is still out, so its answer lands during an install.
    access().installRunning() = true;
    finishLookUp();
    // Four is the count after the first half plus the hand-added row; no row came from this
    // answer.
    EXPECT_EQ(access().shownCatalog().size(), 4u) << "dropped while an install runs";
    access().installRunning() = false;
    // After the flag is cleared, updateInstallAvailability recomputes the button's state from the
    // flags.
    access().updateInstallAvailability();
    EXPECT_TRUE(access().installByIdInstall()->isEnabled()) << "and the button works again";
}

} // namespace
} // namespace kestrun::test
