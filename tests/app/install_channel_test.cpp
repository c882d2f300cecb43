// A download that Apple refuses from this computer is retried once through
// a proxy leased from a loopback service server, and the lease is
// confirmed with how that second preparation ended.

#include "account/ipatool_advice.h"
#include "prepare/ipa_cache.h"
#include "tests/app/fake_service.h"
#include "tests/app/install_road_fixture.h"
#include "tests/support/waits.h"

namespace kestrun::test {
namespace {

// Each test queues the fake service's answer to the lease request, scripts ipatool so the first
// download of the road is refused, runs one install road and then reads what happened: the
// HTTPS_PROXY each download ran with, the lease and confirmation bodies the service received, and
// the boxes the road showed. The fixture points the app at the fake service through an environment
// variable and answers every install question with cancel. The later tests cover a lease the
// service cannot give, a background start that is refused, the channel switched off, and a refusal
// inside the install-all queue.
const std::string kDirectRefusal = "err {\"error\":\"no usable authentication response\"}\\n\nexit 1\n";
// The proxy URL the leases hand out; a retry through the channel must run with exactly this as its
// HTTPS_PROXY.
const std::string kProxy = "http://127.0.0.1:3128";

class InstallChannelTest : public InstallRoadTest {
protected:
    void SetUp() override
    {
        InstallRoadTest::SetUp();
        // The channel flag is asserted only once the login config is reported known, which the
        // wait allows to happen some time after the base SetUp.
        ASSERT_TRUE(QTest::qWaitFor([this] { return access().appleLoginConfigKnown(); }, kestrun::test::kWorkWaitMs));
        ASSERT_TRUE(access().appleLoginChannelEnabled());
        // Confirming no answer from the user ends each road at the confirmation.
        setEnvironmentVariable("KESTRUN_MESSAGE_BOX_ANSWER", "Отмена");
    }

    // ipatool: the first download is refused as a direct request, the next
    // one does what `then` says; every run logs the proxy it was given.
    void refusedThen(const std::string& then)
    {
        // earlier + 1 is the number the next ipatool call will have, so the refusal is tied to the
        // first download this test starts, whatever the fixture ran before it.
        const std::size_t earlier = callsOf("ipatool").size();
        m_tools.setScenario("logenv HTTPS_PROXY\n[ipatool download] calls=" + std::to_string(earlier + 1) + "\n"
            + kDirectRefusal + then + goIosAppsSection("ios apps", {}));
    }

    // The proxies the downloads ran with ("" for none).
    std::vector<std::string> downloadProxies() const
    {
        std::vector<std::string> proxies;
        for (const FakeCall& call : callsOf("ipatool")) {
            if (!call.arguments.empty() && call.arguments[0] == "download") {
                const auto found = call.environment.find("HTTPS_PROXY");
                // A download run without HTTPS_PROXY in its environment is recorded as an empty
                // string, so a direct try followed by a proxied one reads { "", kProxy }.
                proxies.push_back(found == call.environment.end() ? std::string() : found->second);
            }
        }
        return proxies;
    }

    // Waits up to kWorkWaitMs for at least expected confirmation requests; a failed wait is
    // recorded, yet the bodies are still returned so the comparison shows what did arrive.
    std::vector<std::string> confirmations(std::size_t expected)
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return m_service.requests(kAppleLoginConfirmPath).size() >= expected; }, kestrun::test::kWorkWaitMs));
        // The short extra wait lets a second, unexpected confirmation arrive before the bodies are
        // read, so a test comparing the whole list also catches a duplicate.
        QTest::qWait(50);
        return m_service.bodies(kAppleLoginConfirmPath);
    }

    // Declared before m_serviceUrl because that member's initializer calls m_service.url(), and
    // members are built in declaration order.
    FakeService m_service;
    // Sends the app's lease and confirmation requests to the fake service.
    ScopedEnv m_serviceUrl { "KESTRUN_SERVICE_URL", m_service.url() };
};

TEST_F(InstallChannelTest, ARefusedDownloadIsRetriedOnceThroughTheLeasedProxy)
{
    // A lease with id D1 and kProxy; the first download is refused, the second runs the normal
    // download section.
    m_service.queueLease(200, leaseAnswer("D1", kProxy));
    refusedThen(downloadSection("ipatool download"));
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });

    // The lease request says a direct retry is supported and names the account only by the hash of
    // the signed-in Apple ID.
    EXPECT_EQ(m_service.bodies(kAppleLoginLeasePath),
        std::vector<std::string> { R"({"supports_direct":true,"account_hash":")"
            + appleAccountHash(kSignedInAppleId.toStdString()) + R"("})" });
    EXPECT_EQ(downloadProxies(), (std::vector<std::string> { "", kProxy }));
    EXPECT_TRUE(boxes.has("question", "Установить Polycam на iPhone?")) << testing::PrintToString(boxes);
    // One box only: the road's install question; the first refusal never reached the user.
    EXPECT_EQ(boxes.count(), 1u) << "the refusal itself is not shown";
    EXPECT_EQ(confirmations(1), std::vector<std::string> { R"({"lease_id":"D1","success":true})" });
    // Once confirmed, the window holds no lease any more.
    EXPECT_FALSE(access().downloadLease());
    EXPECT_FALSE(cacheContents().empty()) << "the retry kept its copy, as the first preparation would have";
}

TEST_F(InstallChannelTest, ADirectLeaseRefusedAgainEndsTheRoad)
{
    // A direct lease: an empty proxy URL and direct true, so the retry runs with no HTTPS_PROXY at
    // all.
    m_service.queueLease(200, R"({"lease_id":"D2","proxy_url":"","direct":true})");
    refusedThen("[ipatool download]\n" + kDirectRefusal);
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });

    EXPECT_EQ(downloadProxies(), (std::vector<std::string> { "", "" })) << "no third try";
    // The second refusal does not ask the service for another lease.
    EXPECT_EQ(m_service.requests(kAppleLoginLeasePath).size(), 1u);
    const std::vector<std::string> confirmed = confirmations(1);
    ASSERT_EQ(confirmed.size(), 1u);
    // rfind at position 0 checks that the body starts with this prefix: a direct lease refused
    // again is confirmed as channel_refused.
    EXPECT_EQ(confirmed[0].rfind(R"({"lease_id":"D2","success":false,"reason":"channel_refused")", 0), 0u)
        << confirmed[0];
    EXPECT_NE(confirmed[0].find("no usable authentication response"), std::string::npos) << "with the detail";
    EXPECT_TRUE(boxes.has("warning", "Не удалось подготовить приложение")) << testing::PrintToString(boxes);
    EXPECT_FALSE(access().downloadLease());
}

TEST_F(InstallChannelTest, AFailureThroughTheProxyIsConfirmedWithoutAReason)
{
    m_service.queueLease(200, leaseAnswer("D3", kProxy));
    refusedThen("[ipatool download]\n" + kDirectRefusal);
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });

    EXPECT_EQ(downloadProxies(), (std::vector<std::string> { "", kProxy }));
    const std::vector<std::string> confirmed = confirmations(1);
    ASSERT_EQ(confirmed.size(), 1u);
    // Through a proxy the body goes from success straight to fail_detail, so a refused proxied
    // retry is confirmed with no reason field.
    EXPECT_EQ(confirmed[0].rfind(R"({"lease_id":"D3","success":false,"fail_detail":)", 0), 0u) << confirmed[0];
    EXPECT_TRUE(boxes.has("warning", "Не удалось подготовить приложение"));
}

TEST_F(InstallChannelTest, WithoutALeaseTheUserIsAskedToSignInAgain)
{
    // A 500 answer gives no lease, so no retry can run and the road falls back to asking for a
    // fresh sign-in.
    m_service.queueLease(500, "{}");
    refusedThen("");
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });

    EXPECT_EQ(boxes.text("Нужно заново войти в Apple ID"), freshAppleSignInAdvice()) << testing::PrintToString(boxes);
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_EQ(downloadProxies().size(), 1u);
    EXPECT_EQ(status(), QStringLiteral("Apple переспросила вход при скачивании. Повторяю через защищённый канал…"));
    // The pause gives a late confirmation time to show; with no lease there is nothing to confirm.
    QTest::qWait(100);
    EXPECT_TRUE(m_service.requests(kAppleLoginConfirmPath).empty());
    EXPECT_TRUE(access().installSelectedButton()->isEnabled()) << "the road is free again";
}

TEST_F(InstallChannelTest, AChannelRequestThatCannotStartFreesTheRoad)
{
    refusedThen("");
    // Once the download runs, the next thread the window asks for is the lease's.
    const RoadBoxes boxes = runRoad([this] {
        pressInstall(0);
        // Background starts are refused only once the preparation exists, so the download itself
        // still starts and only the lease request after it fails to start.
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return access().preparationSession() != nullptr; }, kestrun::test::kWorkWaitMs));
        access().backgroundStartRefused() = true;
    });
    // Cleared outside the road so the rest of the test and the teardown can start threads again.
    access().backgroundStartRefused() = false;

    EXPECT_EQ(boxes.text("Нужно заново войти в Apple ID"), freshAppleSignInAdvice()) << testing::PrintToString(boxes);
    // The lease request never started, so the service saw none.
    EXPECT_TRUE(m_service.requests(kAppleLoginLeasePath).empty());
    EXPECT_TRUE(access().installSelectedButton()->isEnabled())
        << access().installSelectedButton()->toolTip().toStdString();
}

TEST_F(InstallChannelTest, WithTheChannelOffTheRefusalIsShown)
{
    // With the channel off, the refusal ends the road as a failed preparation and no lease is
    // asked for.
    access().appleLoginChannelEnabled() = false;
    refusedThen("");
    const RoadBoxes boxes = runRoad([this] { pressInstall(0); });
    EXPECT_TRUE(boxes.has("warning", "Не удалось подготовить приложение")) << testing::PrintToString(boxes);
    EXPECT_TRUE(m_service.requests(kAppleLoginLeasePath).empty());
}

TEST_F(InstallChannelTest, AQueueItemWithoutALeaseStopsTheQueue)
{
    // Accepting the queue's question lets the queue start its first app.
    setEnvironmentVariable("KESTRUN_MESSAGE_BOX_ANSWER", "Установить");
    m_service.queueLease(500, "{}");
    refusedThen("");
    // Two queueable apps; the refusal on the first decides whether the second is ever downloaded.
    access().showCloudApps({ { kPolycam, "Polycam", "1.6", true, kPolycamStoreId },
                               { "com.facebook.Facebook", "Facebook", "400.0", true, 284882215 } },
        QString(), 2, QString());
    const RoadBoxes boxes = runQueue([this] { access().startInstallAllCloudApps(); });
    // Every next app would ask Apple again under the same Apple ID: the
    // queue stops, sums up, then offers the fresh sign-in; the road itself
    // shows nothing.
    ASSERT_EQ(boxes.count(), 3u) << testing::PrintToString(boxes);
    // The three boxes come in this order: the queue's question, its summary, then the sign-in
    // advice.
    EXPECT_EQ(boxes.lines[0], "question\tУстановить всё\tУстановить все с облачком (2)?");
    EXPECT_EQ(boxes.lines[1], "information\tУстановить всё\tОчередь остановлена: поставлено 0 из 2");
    EXPECT_EQ(boxes.text("Нужно заново войти в Apple ID"), freshAppleSignInAdvice());
    EXPECT_EQ(downloadProxies().size(), 1u) << "Facebook was never downloaded";
    EXPECT_EQ(access().cloudQueueFailed(), 1);
    EXPECT_TRUE(access().cloudQueue().empty());
    EXPECT_TRUE(access().cloudQueueSignInText().isEmpty()) << "handed to the sign-in box";
    // The stop-after-current flag goes with the stopped queue.
    EXPECT_FALSE(access().cloudQueueStopAfterCurrent());
}

} // namespace
} // namespace kestrun::test
