// The sign-in channel end to end: the window asks a loopback service server
// for its configuration and for leases, the Apple Account page signs in
// with the fake ipatool through the leased proxy, and every lease is
// confirmed with how it ended.

#include "account/apple_login_channel.h"
#include "tests/app/apple_account_view_test_access.h"
#include "tests/app/fake_service.h"
#include "tests/app/window_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/waits.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>

namespace kestrun::ui {
namespace {

using test::FakeService;
using test::leaseAnswer;
using test::ScopedEnv;
using test::WindowTest;

// Fake ipatool replies: "out" lines are printed and "exit 1" fails the run. kSignedIn succeeds;
// the others fail with a code request, a rate limit, a rejected verification and a refused proxy
// connection.
const std::string kSignedIn = R"(out {"success":true,"email":"user@example.org"})"
                              "\n";
const std::string kCodeRequired = "out {\"error\":\"2FA code is required\",\"success\":false}\nexit 1\n";
const std::string kRefused = "out {\"error\":\"Rate limited authentication\"}\nexit 1\n";
const std::string kWrongCode = "out {\"error\":\"MZFinance.BadLogin: Did Not Complete Verification\"}\nexit 1\n";
const std::string kProxyDown
    = "out {\"error\":\"proxyconnect tcp: dial tcp 127.0.0.1:9: connect: connection refused\"}\nexit 1\n";

// Uses the same hash function as the view, so expected lease bodies match what it sends.
std::string hashOf(const std::string& appleId)
{
    return appleAccountHash(appleId);
}

// m_service is declared before m_serviceUrl, so its url() is valid when the environment override
// is built, and the override is undone before the service goes away.
class SignInChannelTest : public WindowTest {
protected:
    SignInChannelTest()
        : m_serviceUrl("KESTRUN_SERVICE_URL", m_service.url())
    {
        installRequiredTools();
        // The session check reports no session, so every window opens signed out.
        m_tools.setScenario("[ipatool auth info]\nout {\"error\":\"item could not be found\"}\nexit 1\n");
    }

    void openWindow()
    {
        // Tool calls are counted first, so the wait below only considers calls made after this
        // window was created.
        const std::size_t callsBefore = m_tools.calls().size();
        m_window = makeWindow();
        m_window->show();
        m_access = std::make_unique<MainWindowTestAccess>(*m_window);
        // The window checks the ipatool session as it opens. Another tool's
        // call (a late one of the window before, under a slow Wine) is no
        // sign that the check ran.
        const auto checked = [&] {
            const std::vector<test::FakeCall> calls = m_tools.calls();
            // std::min keeps the start iterator in range should the call list be shorter than the
            // count taken earlier.
            return std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(std::min(callsBefore, calls.size())),
                calls.end(), [](const test::FakeCall& call) {
                    return call.tool == "ipatool" && call.arguments.size() > 1 && call.arguments[1] == "info";
                });
        };
        ASSERT_TRUE(test::waitFor([&] { return checked() && !view().isBusy(); }, kestrun::test::kWorkWaitMs,
            [this] { return test::windowWork(*m_access); }));
        // The view's clock is pinned only after the window settles. passCooldown later moves this
        // fixed instant forward.
        Access::setClock(view(), [this] { return m_viewNow; });
    }

    void waitForConfig()
    {
        // Sign-ins meant to use a lease wait here, so the view decides with the service
        // configuration already known.
        ASSERT_TRUE(test::waitFor([this] { return m_access->appleLoginConfigKnown(); }, kestrun::test::kWorkWaitMs,
            [this] { return test::windowWork(*m_access); }));
    }

    AppleAccountView& view() { return *m_access->appleAccountView(); }
    template <typename T> T* child(const char* name) { return view().findChild<T*>(QString::fromLatin1(name)); }

    // ipatool answers the sign-in runs in turn; every run logs its proxy.
    void ipatoolSignIn(const std::string& sections)
    {
        // logenv makes every run record HTTPS_PROXY for loginProxies. The auth info section keeps
        // the session check reporting no session, and the given login sections follow.
        m_tools.setScenario("logenv HTTPS_PROXY\n[ipatool auth info]\nout {\"error\":\"item could not be found\"}\n"
                            "exit 1\n"
            + sections);
    }

    void pressSignIn(const QString& appleId = QStringLiteral("user@example.org"))
    {
        // Fields are filled only while the email is editable; when it is read-only the click
        // reuses what the view already holds. No wait follows, so tests can act while the request
        // is pending.
        m_window->setFocus();
        auto* email = child<QLineEdit>("appleAccountEmail");
        if (!email->isReadOnly()) {
            email->setText(appleId);
            child<QLineEdit>("appleAccountPassword")->setText(QStringLiteral("pass-word"));
        }
        child<QPushButton>("appleAccountLogin")->click();
    }
    void signIn(const QString& appleId = QStringLiteral("user@example.org"))
    {
        pressSignIn(appleId);
        waitIdle();
    }
    void enterCode(const QString& digits)
    {
        // Typing a code and pressing the same login button sends the code step.
        child<QLineEdit>("appleAccountCode")->setText(digits);
        child<QPushButton>("appleAccountLogin")->click();
        waitIdle();
    }
    // A sign-in through lease L1 whose first code Apple rejects; ipatool's
    // next sign-in run does what thenRun says, and a later lease is L2.
    void rejectTheFirstCode(const std::string& thenRun)
    {
        m_service.queueLease(200, leaseAnswer("L1", "http://127.0.0.1:3128"));
        m_service.queueLease(200, leaseAnswer("L2", "http://127.0.0.1:3129"));
        // Counting the session check as run 1, run 2 asks for a code, run 3 has its code rejected,
        // and any later login run does thenRun.
        ipatoolSignIn("[ipatool auth login] calls=2\n" + kCodeRequired + "[ipatool auth login] calls=3\n" + kWrongCode
            + "[ipatool auth login]\n" + thenRun);
        openWindow();
        waitForConfig();
        signIn();
        enterCode(QStringLiteral("111111"));
    }
    void waitIdle()
    {
        // Pumps the window's pending work while waiting, so the view's busy state can clear.
        ASSERT_TRUE(test::waitFor([this] { return !view().isBusy(); }, kestrun::test::kWorkWaitMs,
            [this] { return test::windowWork(*m_access); }));
    }
    // The sign-in runs of ipatool, with the proxy each one got ("" for none).
    std::vector<std::string> loginProxies() const
    {
        std::vector<std::string> proxies;
        for (const test::FakeCall& call : m_tools.calls()) {
            if (call.tool == "ipatool" && call.arguments.size() > 1 && call.arguments[1] == "login") {
                const auto found = call.environment.find("HTTPS_PROXY");
                // A run without HTTPS_PROXY records "", which marks a direct sign-in.
                proxies.push_back(found == call.environment.end() ? std::string() : found->second);
            }
        }
        return proxies;
    }
    void waitForConfirms(std::size_t count)
    {
        // Waits for at least count confirmations, waits 50 ms more to catch any extra one, then
        // requires exactly count.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m_service.requests(kAppleLoginConfirmPath).size() >= count; }, kestrun::test::kWorkWaitMs))
            << "confirmations: " << m_service.requests(kAppleLoginConfirmPath).size();
        QTest::qWait(50);
        EXPECT_EQ(m_service.requests(kAppleLoginConfirmPath).size(), count) << "no more than these";
    }
    void passCooldown()
    {
        // Moves the view's clock an hour ahead and ticks it, so the view's cooldown has run out
        // before the next press.
        m_viewNow = m_viewNow.addSecs(3600);
        AppleAccountViewTestAccess::tickCooldown(view());
    }

    using Access = AppleAccountViewTestAccess;

    FakeService m_service;
    ScopedEnv m_serviceUrl;
    // A fixed instant keeps the view's time arithmetic independent of the wall clock.
    QDateTime m_viewNow = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MainWindowTestAccess> m_access;
};

TEST_F(SignInChannelTest, SignsInThroughALeaseAndConfirmsIt)
{
    m_service.queueLease(200, leaseAnswer("L1", "socks5://u:p@127.0.0.1:1080"));
    ipatoolSignIn("[ipatool auth login]\n" + kSignedIn);
    openWindow();
    waitForConfig();
    EXPECT_EQ(
        Access::channelNote(view()), QStringLiteral("Вход идёт через защищённый канал, «Кеструн» пароль не хранит"));

    // The address is typed with spaces and capitals, yet the lease body carries the hash of the
    // trimmed lower-case form. The proxy URL, credentials included, reaches ipatool unchanged.
    signIn(QStringLiteral("  User@Example.org "));
    EXPECT_EQ(loginProxies(), (std::vector<std::string> { "socks5://u:p@127.0.0.1:1080" }));
    EXPECT_EQ(m_service.bodies(kAppleLoginLeasePath),
        (std::vector<std::string> {
            "{\"supports_direct\":true,\"account_hash\":\"" + hashOf("user@example.org") + "\"}" }));
    waitForConfirms(1);
    EXPECT_EQ(
        m_service.bodies(kAppleLoginConfirmPath), (std::vector<std::string> { R"({"lease_id":"L1","success":true})" }));
    // A confirmed lease is released, so none stays held.
    EXPECT_FALSE(m_access->appleLoginLease().has_value());
    EXPECT_EQ(m_service.requests(kAppleLoginConfigPath).at(0).method, "GET");
    EXPECT_EQ(m_service.requests(kAppleLoginLeasePath).at(0).method, "POST");
}

TEST_F(SignInChannelTest, TheCodeStepReusesThePasswordStepsLease)
{
    m_service.queueLease(200, leaseAnswer("L1", "http://127.0.0.1:3128"));
    ipatoolSignIn("[ipatool auth login] calls=2\n" + kCodeRequired + "[ipatool auth login]\n" + kSignedIn);
    openWindow();
    waitForConfig();
    signIn();
    ASSERT_TRUE(child<QLineEdit>("appleAccountCode")->isVisible());
    // After a code request the lease stays held and unconfirmed, because the code step still needs
    // it.
    EXPECT_TRUE(m_access->appleLoginLease().has_value()) << "held for the code";
    EXPECT_TRUE(m_service.requests(kAppleLoginConfirmPath).empty());

    enterCode(QStringLiteral("123456"));
    // Both runs use the same proxy from a single lease request. Only the final success is
    // confirmed.
    EXPECT_EQ(loginProxies(), (std::vector<std::string> { "http://127.0.0.1:3128", "http://127.0.0.1:3128" }));
    EXPECT_EQ(m_service.requests(kAppleLoginLeasePath).size(), 1u);
    waitForConfirms(1);
    EXPECT_EQ(m_service.bodies(kAppleLoginConfirmPath).at(0), R"({"lease_id":"L1","success":true})");
}

TEST_F(SignInChannelTest, ARejectedCodeKeepsTheLeaseUntilItEnds)
{
    // The code step fails with kProxyDown after the first code was rejected.
    rejectTheFirstCode(kProxyDown);
    QTest::qWait(50);
    // A rejected code alone does not end the lease, so nothing is confirmed yet.
    EXPECT_TRUE(m_service.requests(kAppleLoginConfirmPath).empty()) << "another code may follow on the same lease";
    EXPECT_TRUE(m_access->appleLoginLease().has_value());

    // The channel then drops at the code step: the lease ends with the
    // rejected code as its category.
    passCooldown();
    enterCode(QStringLiteral("222222"));
    waitForConfirms(1);
    const std::string confirm = m_service.bodies(kAppleLoginConfirmPath).at(0);
    // The failure is filed under the rejected code rather than the dropped channel, and unlike a
    // refused or unreachable lease it carries no "reason" field.
    EXPECT_EQ(
        confirm.rfind(R"({"lease_id":"L1","success":false,"fail_category":"code_rejected","fail_detail":")", 0), 0u)
        << confirm;
    EXPECT_EQ(confirm.find("\"reason\""), std::string::npos) << confirm;
}

TEST_F(SignInChannelTest, ARejectedCodeIsReportedWhenTheNextLeaseReplacesTheHeldOne)
{
    rejectTheFirstCode(kSignedIn);

    // Ten minutes later the held lease is too old for the same Apple ID.
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    m_access->appleLoginClock() = [later] { return later; };
    passCooldown();
    enterCode(QStringLiteral("222222"));
    waitForConfirms(2);
    const std::vector<std::string> confirms = m_service.bodies(kAppleLoginConfirmPath);
    // The stale lease L1 is confirmed as failed with the rejected code before the new lease L2 is
    // confirmed as a success, and the last run uses L2's proxy.
    EXPECT_EQ(
        confirms[0].rfind(R"({"lease_id":"L1","success":false,"fail_category":"code_rejected","fail_detail":)", 0), 0u)
        << confirms[0];
    EXPECT_EQ(confirms[1], R"({"lease_id":"L2","success":true})");
    EXPECT_EQ(loginProxies().back(), "http://127.0.0.1:3129");
}

TEST_F(SignInChannelTest, ARefusedLeaseIsReportedWithTheNextRequestOnly)
{
    m_service.queueLease(200, leaseAnswer("L1", "http://127.0.0.1:3128"));
    m_service.queueLease(200, leaseAnswer("L2", "http://127.0.0.1:3129"));
    m_service.queueLease(200, leaseAnswer("L3", "http://127.0.0.1:3130"));
    // Runs 2 and 3 are refused, so the password step fails through L1, retries once through L2 and
    // stops there.
    ipatoolSignIn("[ipatool auth login] calls=2-3\n" + kRefused + "[ipatool auth login]\n" + kSignedIn);
    openWindow();
    waitForConfig();
    signIn();
    EXPECT_EQ(loginProxies(), (std::vector<std::string> { "http://127.0.0.1:3128", "http://127.0.0.1:3129" }))
        << "one automatic change of address";
    waitForConfirms(2);
    const std::vector<std::string> confirms = m_service.bodies(kAppleLoginConfirmPath);
    for (const char* id : { "L1", "L2" }) {
        const std::string expected = std::string(R"({"lease_id":")") + id
            + R"(","success":false,"reason":"channel_refused","fail_category":"sign_in_limited","fail_detail":")";
        // id[1] - '1' maps "L1" to index 0 and "L2" to index 1, matching the order the
        // confirmations arrived in.
        EXPECT_EQ(confirms[id[1] - '1'].rfind(expected, 0), 0u) << confirms[id[1] - '1'];
    }
    const std::string hash = hashOf("user@example.org");
    std::vector<std::string> leases = m_service.bodies(kAppleLoginLeasePath);
    ASSERT_EQ(leases.size(), 2u);
    // The retry's lease request names the refused lease, and the next sign-in names L2, so each
    // refused lease is reported in exactly one request.
    EXPECT_EQ(leases[1], R"({"supports_direct":true,"account_hash":")" + hash + R"(","refused_lease_id":"L1"})");

    passCooldown();
    signIn();
    leases = m_service.bodies(kAppleLoginLeasePath);
    ASSERT_EQ(leases.size(), 3u);
    EXPECT_EQ(leases[2], R"({"supports_direct":true,"account_hash":")" + hash + R"(","refused_lease_id":"L2"})")
        << "each refused lease is reported once";
    waitForConfirms(3);
    EXPECT_EQ(m_service.bodies(kAppleLoginConfirmPath).at(2), R"({"lease_id":"L3","success":true})");
}

TEST_F(SignInChannelTest, AnUnreachableProxyIsReportedAndReplaced)
{
    // Port 9 on loopback refuses connections, and kProxyDown makes the first run fail the same
    // way.
    m_service.queueLease(200, leaseAnswer("L1", "http://127.0.0.1:9"));
    m_service.queueLease(200, leaseAnswer("L2", "http://127.0.0.1:3129"));
    ipatoolSignIn("[ipatool auth login] calls=2\n" + kProxyDown + "[ipatool auth login]\n" + kSignedIn);
    openWindow();
    waitForConfig();
    signIn();
    EXPECT_EQ(loginProxies(), (std::vector<std::string> { "http://127.0.0.1:9", "http://127.0.0.1:3129" }));
    const std::vector<std::string> leases = m_service.bodies(kAppleLoginLeasePath);
    ASSERT_EQ(leases.size(), 2u);
    // The replacement request names the unreachable lease, and its confirmation gives the reason
    // channel_unreachable with no fail_category.
    EXPECT_NE(leases[1].find(R"("unreachable_lease_id":"L1")"), std::string::npos) << leases[1];
    waitForConfirms(2);
    const std::vector<std::string> confirms = m_service.bodies(kAppleLoginConfirmPath);
    EXPECT_EQ(
        confirms[0].rfind(R"({"lease_id":"L1","success":false,"reason":"channel_unreachable","fail_detail":)", 0), 0u)
        << confirms[0];
    EXPECT_EQ(confirms[1], R"({"lease_id":"L2","success":true})");
    EXPECT_EQ(Access::statusText(view()), QStringLiteral("Вход выполнен: user@example.org"));
}

TEST_F(SignInChannelTest, FallsBackToADirectSignIn)
{
    struct Case {
        const char* name;
        std::function<void(FakeService&)> serve;
        std::size_t leaseRequests;
    };
    // No usable proxy results from a 503, a non-http proxy URL, a lease marked direct, or a
    // configuration with the channel off. The last sends no lease request at all.
    const Case cases[] = {
        { "server error", [](FakeService& s) { s.queueLease(503, "busy"); }, 1 },
        { "unusable answer", [](FakeService& s) { s.queueLease(200, R"({"lease_id":"L1","proxy_url":"ftp://x"})"); },
            1 },
        { "direct lease",
            [](FakeService& s) { s.queueLease(200, R"({"lease_id":"L1","proxy_url":"","direct":true})"); }, 1 },
        { "channel off",
            [](FakeService& s) {
                s.setConfig(R"({"apple_login_proxy_enabled":false,"apple_login_direct_first":false})");
            },
            0 },
    };
    for (const Case& c : cases) {
        // Each case has its own service and an environment override nested over the fixture's, so
        // queued leases and counts never carry over.
        FakeService service;
        ScopedEnv url("KESTRUN_SERVICE_URL", service.url());
        c.serve(service);
        ipatoolSignIn("[ipatool auth login]\n" + kSignedIn);
        openWindow();
        waitForConfig();
        signIn();
        // Tool calls accumulate across cases, so only the newest login run is checked for a direct
        // sign-in.
        EXPECT_EQ(loginProxies().back(), "") << c.name;
        EXPECT_EQ(service.requests(kAppleLoginLeasePath).size(), c.leaseRequests) << c.name;
        EXPECT_EQ(Access::statusText(view()), QStringLiteral("Вход выполнен: user@example.org")) << c.name;
        QTest::qWait(50);
        // Only the direct lease was actually granted, so it alone is confirmed; the other cases
        // hold no lease to return.
        const std::size_t confirms = std::string(c.name) == "direct lease" ? 1u : 0u;
        EXPECT_EQ(service.requests(kAppleLoginConfirmPath).size(), confirms) << c.name;
        // The window is destroyed before the next case's service and override take effect.
        m_window.reset();
    }
}

TEST_F(SignInChannelTest, WithoutTheServerTheSignInGoesDirectOnce)
{
    // Nothing listens on this port, so the configuration never arrives and the sign-in runs
    // directly, exactly once.
    ScopedEnv nowhere("KESTRUN_SERVICE_URL", "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    ipatoolSignIn("[ipatool auth login]\n" + kSignedIn);
    openWindow();
    signIn();
    EXPECT_FALSE(m_access->appleLoginConfigKnown());
    EXPECT_EQ(loginProxies(), (std::vector<std::string> { "" }));
    EXPECT_EQ(Access::channelNote(view()), QStringLiteral("«Кеструн» не хранит ваш пароль"));
}

TEST_F(SignInChannelTest, ALeaseNobodyAwaitsIsReturned)
{
    m_service.queueLease(200, leaseAnswer("L1", "http://127.0.0.1:3128"));
    // holdLeases keeps the lease answer pending, so the cancel click lands while the request is
    // still open.
    m_service.holdLeases();
    ipatoolSignIn("[ipatool auth login]\n" + kSignedIn);
    openWindow();
    waitForConfig();
    pressSignIn();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return m_service.requests(kAppleLoginLeasePath).size() == 1u; }, kestrun::test::kWorkWaitMs));
    child<QPushButton>("appleAccountCancel")->click();
    EXPECT_FALSE(view().isBusy());
    m_service.releaseLeases();
    waitForConfirms(1);
    // The late lease is returned unused as a plain failure with no category, and no ipatool run
    // ever starts.
    EXPECT_EQ(m_service.bodies(kAppleLoginConfirmPath).at(0), R"({"lease_id":"L1","success":false})");
    EXPECT_FALSE(m_access->appleLoginLease().has_value());
    EXPECT_TRUE(loginProxies().empty());
}

TEST_F(SignInChannelTest, OnlyTheNewestAnswerBecomesTheLease)
{
    m_service.answerLeases([](const std::string& body) {
        // The answer depends on whose hash is in the body, so each request gets its own lease even
        // when both are released together.
        const bool first = body.find(hashOf("first@example.org")) != std::string::npos;
        return std::make_pair(200,
            first ? leaseAnswer("L-first", "http://127.0.0.1:3128") : leaseAnswer("L-second", "http://127.0.0.1:3129"));
    });
    m_service.holdLeases();
    ipatoolSignIn("[ipatool auth login]\n" + kSignedIn);
    openWindow();
    waitForConfig();
    pressSignIn(QStringLiteral("first@example.org"));
    child<QPushButton>("appleAccountCancel")->click();
    pressSignIn(QStringLiteral("second@example.org"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return m_service.requests(kAppleLoginLeasePath).size() == 2u; }, kestrun::test::kWorkWaitMs));
    m_service.releaseLeases();
    waitIdle();
    waitForConfirms(2);
    std::vector<std::string> confirms = m_service.bodies(kAppleLoginConfirmPath);
    // Sorted because the two confirmations may arrive in either order. The cancelled request's
    // lease is returned unused, and only the second one's proxy is used.
    std::sort(confirms.begin(), confirms.end());
    EXPECT_EQ(confirms,
        (std::vector<std::string> {
            R"({"lease_id":"L-first","success":false})", R"({"lease_id":"L-second","success":true})" }));
    EXPECT_EQ(loginProxies(), (std::vector<std::string> { "http://127.0.0.1:3129" }));
}

TEST_F(SignInChannelTest, TheConfigurationDecidesWhatTheScreensSay)
{
    // "true" is given as a string, yet the channel still counts as enabled.
    m_service.setConfig(R"({"apple_login_proxy_enabled": "true","apple_login_direct_first":true})");
    openWindow();
    waitForConfig();
    EXPECT_TRUE(m_access->appleLoginChannelEnabled());
    EXPECT_TRUE(m_access->appleLoginDirectFirst());
    // With direct-first on, the account page shows the plain note, while the dashboard label still
    // depends only on whether the proxy channel is enabled.
    EXPECT_EQ(Access::channelNote(view()), QStringLiteral("«Кеструн» не хранит ваш пароль")) << "direct first";
    EXPECT_EQ(m_access->passwordLabel()->text(),
        QStringLiteral("Вход идёт через защищённый канал, «Кеструн» пароль не хранит"))
        << "the dashboard follows the proxy flag alone";
}

} // namespace
} // namespace kestrun::ui
