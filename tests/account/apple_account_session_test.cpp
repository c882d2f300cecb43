#include "account/apple_account_session.h"

#include "account/ipatool_cookie_jar.h"
#include "tests/account/apple_account_session_test_access.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kestrun::ui {
namespace {

using Access = AppleAccountSessionTestAccess;

const std::string kSuccess = R"(out {"success":true,"email":"user@example.org","name":"User"})" "\n";
const QString kCancelled = QStringLiteral("Операция отменена. Проверьте сеанс перед следующей установкой.");
const QString kTimedOut = QStringLiteral(
    "Время ожидания ipatool истекло. Проверьте интернет и повторите попытку: серверы Apple из России иногда "
    "отвечают долго.");

class AppleAccountSessionTest : public ::testing::Test {
protected:
    AppleAccountSessionTest()
    {
        m_ipatool = QString::fromStdString(m_tools.install("ipatool"));
        m_session.setExecutable(m_ipatool);
        m_session.setKeychainPassphrase(QStringLiteral("keychain-pass-phrase"));
        Access::networkRetryPauseMs(m_session) = 20;
    }

    // The reply of the call that has just been started.
    AppleAccountReply waitForReply(int timeoutMs = 20000)
    {
        if (m_completed.isEmpty()) {
            EXPECT_TRUE(m_completed.wait(timeoutMs));
        }
        EXPECT_EQ(m_completed.size(), 1);
        const AppleAccountReply reply = m_completed.isEmpty()
            ? AppleAccountReply()
            : m_completed.takeFirst().at(0).value<AppleAccountReply>();
        m_completed.clear();
        return reply;
    }

    std::vector<test::FakeCall> ipatoolCalls() const { return m_tools.calls(); }

    std::string jarPath() const { return ipatoolCookieJarPath(); }
    void makeJar(const std::string& content)
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(jarPath())).absolutePath());
        ASSERT_TRUE(test::writeFileBytes(jarPath(), content));
    }

    test::IsolatedFolders m_folders;
    test::FakeTools m_tools;
    QString m_ipatool;
    AppleAccountSession m_session;
    QSignalSpy m_completed {&m_session, &AppleAccountSession::completed};
    QSignalSpy m_busy {&m_session, &AppleAccountSession::busyChanged};
};

TEST_F(AppleAccountSessionTest, ChecksTheSession)
{
    m_tools.setScenario("[ipatool auth info]\n" + kSuccess);
    ASSERT_TRUE(m_session.refresh());
    EXPECT_TRUE(m_session.isBusy());
    const AppleAccountReply reply = waitForReply();
    EXPECT_EQ(reply.kind, 0);
    EXPECT_EQ(reply.email, QStringLiteral("user@example.org"));
    EXPECT_EQ(reply.name, QStringLiteral("User"));
    EXPECT_FALSE(m_session.isBusy());
    ASSERT_EQ(m_busy.size(), 2);
    EXPECT_TRUE(m_busy.at(0).at(0).toBool());
    EXPECT_FALSE(m_busy.at(1).at(0).toBool());

    const auto calls = ipatoolCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"auth", "info", "--format", "json", "--keychain-passphrase",
                                        "keychain-pass-phrase"}));
}

TEST_F(AppleAccountSessionTest, SignsInThroughTheProxyWithItsEnvironment)
{
    const test::ScopedEnv noProxy("NO_PROXY", "example.org");
    const test::ScopedEnv lowerNoProxy("no_proxy", "example.org");
    m_tools.setScenario("logenv HTTPS_PROXY HTTP_PROXY https_proxy http_proxy NO_PROXY no_proxy\n"
                        "[ipatool auth login]\n"
                        + kSuccess);
    makeJar("[]");
    m_session.setLoginProxy(QStringLiteral("  socks5://user:proxy-secret@127.0.0.1:1080 "));
    ASSERT_TRUE(m_session.login(QStringLiteral("user@example.org"), QStringLiteral("pass word"), QString()));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(jarPath()))) << "the password step starts without cookies";
    EXPECT_EQ(waitForReply().kind, 0);

    const auto calls = ipatoolCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"auth", "login", "--email", "user@example.org", "--password", "pass word",
                                        "--format", "json", "--non-interactive", "--keychain-passphrase",
                                        "keychain-pass-phrase"}));
    const std::string proxy = "socks5://user:proxy-secret@127.0.0.1:1080";
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy"}) {
        ASSERT_TRUE(calls[0].environment.count(name)) << name;
        EXPECT_EQ(calls[0].environment.at(name), proxy) << name;
    }
    EXPECT_FALSE(calls[0].environment.count("NO_PROXY"));
    EXPECT_FALSE(calls[0].environment.count("no_proxy"));
}

TEST_F(AppleAccountSessionTest, TheCodeStepKeepsTheCookiesAndGoesDirectWithoutAProxy)
{
    const test::ScopedEnv inherited("HTTPS_PROXY", "http://inherited:1");
    m_tools.setScenario("logenv HTTPS_PROXY\n[ipatool auth login]\n" + kSuccess);
    makeJar("[]");
    ASSERT_TRUE(m_session.login(QStringLiteral("user@example.org"), QStringLiteral("pw"), QStringLiteral("123456")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(jarPath())));
    waitForReply();
    const auto calls = ipatoolCalls();
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<std::string> tail(calls[0].arguments.begin() + 9, calls[0].arguments.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--auth-code", "123456", "--keychain-passphrase", "keychain-pass-phrase"}));
    EXPECT_EQ(calls[0].environment.at("HTTPS_PROXY"), "http://inherited:1") << "a direct sign-in inherits";
}

TEST_F(AppleAccountSessionTest, SignsOut)
{
    m_tools.setScenario("[ipatool auth revoke]\nout {\"success\":true}\n");
    ASSERT_TRUE(m_session.revoke());
    const AppleAccountReply reply = waitForReply();
    EXPECT_EQ(reply.kind, 1);
    EXPECT_EQ(ipatoolCalls().at(0).arguments,
              (std::vector<std::string>{"auth", "revoke", "--format", "json", "--non-interactive",
                                        "--keychain-passphrase", "keychain-pass-phrase"}));
}

TEST_F(AppleAccountSessionTest, RunsOneCallAtATime)
{
    m_tools.setScenario("[ipatool auth info]\nsleep 300\n" + kSuccess);
    ASSERT_TRUE(m_session.refresh());
    EXPECT_FALSE(m_session.refresh());
    EXPECT_FALSE(m_session.login(QStringLiteral("a@b.c"), QStringLiteral("p"), QString()));
    EXPECT_FALSE(m_session.revoke());
    m_session.setExecutable(QStringLiteral("/elsewhere"));
    m_session.setKeychainPassphrase(QStringLiteral("other"));
    m_session.setLoginProxy(QStringLiteral("http://other"));
    EXPECT_EQ(waitForReply().kind, 0);
    EXPECT_EQ(m_busy.size(), 2) << "the refused calls signal nothing";

    m_tools.setScenario("logenv HTTPS_PROXY\n[ipatool]\n" + kSuccess);
    ASSERT_TRUE(m_session.login(QStringLiteral("a@b.c"), QStringLiteral("p"), QString()));
    waitForReply();
    const auto calls = ipatoolCalls();
    ASSERT_EQ(calls.size(), 2u) << "still the same ipatool";
    EXPECT_EQ(calls[1].arguments.back(), "keychain-pass-phrase");
    EXPECT_EQ(calls[1].environment.count("HTTPS_PROXY"), 0u);
}

TEST_F(AppleAccountSessionTest, WithoutIpatoolOnlyTheReplyComes)
{
    AppleAccountSession session;
    QSignalSpy completed(&session, &AppleAccountSession::completed);
    QSignalSpy busy(&session, &AppleAccountSession::busyChanged);
    EXPECT_FALSE(session.login(QStringLiteral("a@b.c"), QStringLiteral("p"), QString()));
    ASSERT_EQ(completed.size(), 1);
    const auto reply = completed.at(0).at(0).value<AppleAccountReply>();
    EXPECT_EQ(reply.kind, 3);
    EXPECT_EQ(reply.message, QStringLiteral("ipatool не найден. Сначала добавьте утилиту в разделе настройки."));
    EXPECT_EQ(reply.failDetail, QString());
    EXPECT_EQ(busy.size(), 0);
}

TEST_F(AppleAccountSessionTest, NeverRunsIpatoolWithoutThePassPhrase)
{
    makeJar("[]");
    m_session.setKeychainPassphrase(QString());
    QSignalSpy busy(&m_session, &AppleAccountSession::busyChanged);
    const std::function<bool()> calls[] = {
        [this] { return m_session.refresh(); },
        [this] { return m_session.login(QStringLiteral("a@b.c"), QStringLiteral("p"), QString()); },
        [this] { return m_session.revoke(); },
    };
    for (const auto& call : calls) {
        EXPECT_FALSE(call());
        const AppleAccountReply reply = waitForReply(0);
        EXPECT_EQ(reply.kind, 3);
        EXPECT_EQ(reply.message,
            QStringLiteral("Нет ключа хранилища входа Apple Account, поэтому ipatool не запускается."));
    }
    EXPECT_TRUE(ipatoolCalls().empty());
    EXPECT_EQ(busy.size(), 0);
    EXPECT_EQ(test::readFileBytes(jarPath()), "[]") << "a sign-in that never runs keeps the cookies";
}

TEST_F(AppleAccountSessionTest, ACancelWhileStartingRunsNothing)
{
    makeJar("damaged{");
    QObject::connect(&m_session, &AppleAccountSession::busyChanged, &m_session, [this](bool busy) {
        if (busy)
            m_session.cancel();
    });
    EXPECT_FALSE(m_session.refresh());
    const AppleAccountReply reply = waitForReply(0);
    EXPECT_EQ(reply.message, kCancelled);
    EXPECT_TRUE(ipatoolCalls().empty());
    EXPECT_EQ(test::readFileBytes(jarPath()), "damaged{") << "the jar was not looked at";
    EXPECT_FALSE(m_session.isBusy());
}

TEST_F(AppleAccountSessionTest, MovesADamagedJarAsideBeforeACall)
{
    makeJar("\x01binary");
    m_tools.setScenario("[ipatool]\n" + kSuccess);
    ASSERT_TRUE(m_session.refresh());
    waitForReply();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(jarPath())));
}

TEST_F(AppleAccountSessionTest, RepeatsANetworkFailureTwice)
{
    m_tools.setScenario("[ipatool auth info]\nout {\"error\":\"dial tcp: lookup buy.itunes.apple.com\"}\nexit 1\n");
    ASSERT_TRUE(m_session.refresh());
    const AppleAccountReply reply = waitForReply();
    EXPECT_EQ(reply.kind, 3);
    EXPECT_EQ(ipatoolCalls().size(), 3u) << "the first run and two repeats";
    EXPECT_EQ(m_busy.size(), 2) << "one call from outside";

    m_tools.setScenario("[ipatool auth login] calls=1-2\nout tls handshake timeout\nexit 1\n"
                        "[ipatool auth login]\n"
                        + kSuccess);
    ASSERT_TRUE(m_session.login(QStringLiteral("a@b.c"), QStringLiteral("p"), QString()));
    EXPECT_EQ(waitForReply().kind, 0) << "the third run's reply";
}

TEST_F(AppleAccountSessionTest, RepeatsNothingElse)
{
    struct Case {
        const char* name;
        std::string scenario;
        bool login;
        bool revoke;
    };
    const Case cases[] = {
        {"proxy refused", "out proxyconnect tcp: dial tcp 127.0.0.1:1: connection refused\nexit 1\n", true, false},
        {"socks refused", "out socks connect tcp 127.0.0.1:1: dial tcp: refused\nexit 1\n", true, false},
        {"sign-out", "out dial tcp: i/o timeout\nexit 1\n", false, true},
        {"crash", "out dial tcp: i/o timeout\nkill\n", false, false},
        {"other failure", "out {\"error\":\"Your Account Is Locked\"}\nexit 1\n", true, false},
        {"ipatool's own attempts",
            "out {\"error\":\"authentication request failed after 3 attempts (http 204, transport error): "
            "dial tcp 17.32.194.1:443: i/o timeout\"}\nexit 1\n",
            true, false},
        {"all empty answers",
            "out {\"error\":\"authentication request failed after 3 attempts (http 204, http 204, http 204)\"}\n"
            "exit 1\n",
            true, false},
        {"attempts on a check", "out authentication request failed after 2 attempts (transport error)\nexit 1\n",
            false, false},
    };
    for (const Case& c : cases) {
        test::FakeTools tools;
        m_session.setExecutable(QString::fromStdString(tools.install("ipatool")));
        tools.setScenario("[ipatool]\n" + c.scenario);
        ASSERT_TRUE(c.revoke ? m_session.revoke()
                    : c.login ? m_session.login(QStringLiteral("a@b.c"), QStringLiteral("p"), QString())
                              : m_session.refresh())
            << c.name;
        EXPECT_EQ(waitForReply().kind, 3) << c.name;
        EXPECT_EQ(tools.calls().size(), 1u) << c.name;
    }
}

TEST_F(AppleAccountSessionTest, ACrashIsReportedAsSuch)
{
    m_tools.setScenario("[ipatool]\nout half a line\nkill\n");
    ASSERT_TRUE(m_session.refresh());
    EXPECT_EQ(waitForReply().message, QStringLiteral("ipatool неожиданно завершился. Повторите попытку."));
}

TEST_F(AppleAccountSessionTest, AToolThatCannotStartIsReported)
{
    m_session.setExecutable(QString::fromStdString(m_folders.root() + "/missing/ipatool"));
    m_session.refresh();
    const AppleAccountReply reply = waitForReply();
    EXPECT_EQ(reply.message, QStringLiteral("Не удалось запустить ipatool. Проверьте утилиту в разделе настройки."));
    EXPECT_FALSE(m_session.isBusy());
}

TEST_F(AppleAccountSessionTest, ACancelDuringThePauseStartsNoRepeat)
{
    // Long enough that the test's own steps, slow on a busy machine, fall in it.
    Access::networkRetryPauseMs(m_session) = 3000;
    m_tools.setScenario("[ipatool]\nout dial tcp: connection reset\nexit 1\n");
    ASSERT_TRUE(m_session.login(QStringLiteral("a@b.c"), QStringLiteral("p"), QString()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ipatoolCalls().size() == 1u && Access::output(m_session).isEmpty(); }, test::kWorkWaitMs));
    QTest::qWait(50);
    ASSERT_TRUE(m_completed.isEmpty()) << "in the pause";
    m_session.cancel();
    const AppleAccountReply reply = waitForReply();
    EXPECT_EQ(reply.message, kCancelled);
    EXPECT_FALSE(reply.failDetail.isEmpty()) << "a failed sign-in carries a detail, stop texts included";
    EXPECT_EQ(ipatoolCalls().size(), 1u);
}

TEST_F(AppleAccountSessionTest, TheTimeOutCountsFromTheFirstStart)
{
    // The repeat starts after a pause of 2 s and hangs; by then 2 s of the
    // time-out are spent, however long the starts take.
    const int timeoutMs = 120000;
    Access::timeoutMs(m_session) = timeoutMs;
    Access::networkRetryPauseMs(m_session) = 2000;
    // Read to the millisecond: a coarse timer of two minutes rounds its end.
    Access::timeoutTimer(m_session).setTimerType(Qt::PreciseTimer);
    m_tools.setScenario("[ipatool] calls=1\nout tls handshake timeout\nexit 1\n"
                        "[ipatool]\nhang\n");
    ASSERT_TRUE(m_session.refresh());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ipatoolCalls().size() == 2u; }, test::kWorkWaitMs));
    // The pause is a coarse timer, which may end up to 5 % early.
    EXPECT_LE(Access::timeoutTimer(m_session).remainingTime(), timeoutMs - 1900)
        << "the repeat did not get a time-out of its own";
    EXPECT_TRUE(m_completed.isEmpty());

    // The time-out's end, brought forward: the hanging repeat is stopped.
    Access::timeoutTimer(m_session).start(0);
    const AppleAccountReply reply = waitForReply();
    EXPECT_EQ(reply.message, kTimedOut);
    EXPECT_EQ(reply.failDetail, QString()) << "only a sign-in carries a detail";
    EXPECT_EQ(ipatoolCalls().size(), 2u);
}

TEST_F(AppleAccountSessionTest, CapsTheOutput)
{
    const std::string head = R"({"success":true,"email":"user@example.org","pad":")";
    const std::string tail = "\"}";
    const long long fill = 131072 - static_cast<long long>(head.size() + tail.size());
    for (const long long extra : {0LL, 1LL}) {
        test::FakeTools tools;
        m_session.setExecutable(QString::fromStdString(tools.install("ipatool")));
        tools.setScenario("[ipatool]\nout " + head + "\nrepeat " + std::to_string(fill + extra) + " out x\nout " + tail
                          + "\n");
        ASSERT_TRUE(m_session.refresh());
        const AppleAccountReply reply = waitForReply();
        if (extra == 0)
            EXPECT_EQ(reply.kind, 0) << "exactly 131072 bytes are read";
        else
            EXPECT_EQ(reply.message, QStringLiteral("ipatool вернул слишком большой ответ. Повторите попытку."));
    }
}

TEST_F(AppleAccountSessionTest, MasksAndForgetsTheSecrets)
{
    m_tools.setScenario("[ipatool auth login]\n"
                        "out {\"error\":\"bad credentials pass-123 code 654321 key keychain-pass-phrase via "
                        "http://u:proxy-pw@127.0.0.1:3128\"}\n"
                        "exit 1\n");
    m_session.setLoginProxy(QStringLiteral("http://u:proxy-pw@127.0.0.1:3128"));
    ASSERT_TRUE(m_session.login(QStringLiteral("a@b.c"), QStringLiteral("pass-123"), QStringLiteral("654321")));
    const AppleAccountReply reply = waitForReply();
    for (const QString& text : {reply.message, reply.failDetail}) {
        for (const char* secret : {"pass-123", "654321", "keychain-pass-phrase", "proxy-pw", "127.0.0.1:3128"})
            EXPECT_FALSE(text.contains(QString::fromLatin1(secret))) << secret << " in " << text.toStdString();
    }
    EXPECT_TRUE(Access::output(m_session).isEmpty());
    EXPECT_TRUE(Access::secrets(m_session).isEmpty());
    EXPECT_TRUE(Access::arguments(m_session).isEmpty());
    EXPECT_TRUE(Access::processArguments(m_session).isEmpty());
}

// The secrets are blanked where they lie, in the copies handed to QProcess
// too, while the caller's own strings and the session's pass phrase stay.
TEST_F(AppleAccountSessionTest, BlanksTheSecretsItHandedOnButNotTheCallers)
{
    m_tools.setScenario("[ipatool auth login]\n" + kSuccess + "[ipatool auth revoke]\nout {\"success\":true}\n");
    const QString password = QString::fromLatin1("pass-123");
    ASSERT_TRUE(m_session.login(QStringLiteral("a@b.c"), password, QString()));
    // What QProcess holds shares its buffers with the session.
    const QStringList handedOn = Access::processArguments(m_session);
    ASSERT_TRUE(handedOn.contains(password));
    EXPECT_EQ(waitForReply().kind, 0);

    for (const QString& argument : handedOn) {
        for (const char* secret : {"pass-123", "keychain-pass-phrase"})
            EXPECT_FALSE(argument.contains(QString::fromLatin1(secret))) << secret;
    }
    EXPECT_EQ(password, QStringLiteral("pass-123"));

    ASSERT_TRUE(m_session.revoke());
    EXPECT_EQ(waitForReply().kind, 1);
    const std::vector<test::FakeCall> calls = ipatoolCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(std::find(calls[1].arguments.begin(), calls[1].arguments.end(), "keychain-pass-phrase"),
        calls[1].arguments.end())
        << "the next call still has the pass phrase";
}

TEST(LoginProxyEnvironment, PointsEveryProxyVariableAtTheChannel)
{
    const test::ScopedEnv noProxy("NO_PROXY", "localhost");
    const QProcessEnvironment direct = loginProxyEnvironment(QStringLiteral("  "));
    EXPECT_EQ(direct.value(QStringLiteral("NO_PROXY")), QString()) << "inherits, adds nothing";
    EXPECT_TRUE(direct.inheritsFromParent());

    const QProcessEnvironment proxied = loginProxyEnvironment(QStringLiteral(" http://h:1 "));
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy"})
        EXPECT_EQ(proxied.value(QString::fromLatin1(name)), QStringLiteral("http://h:1")) << name;
    EXPECT_FALSE(proxied.contains(QStringLiteral("NO_PROXY")));
    EXPECT_FALSE(proxied.contains(QStringLiteral("no_proxy")));
    EXPECT_TRUE(proxied.contains(QStringLiteral("PATH")));
}

} // namespace
} // namespace kestrun::ui
