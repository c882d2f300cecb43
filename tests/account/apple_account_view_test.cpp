#include "account/apple_account_view.h"

#include "tests/account/apple_account_session_test_access.h"
#include "tests/app/apple_account_view_test_access.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/qt_printers.h"
#include "ui/application_style.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrun::ui {
namespace {

using Access = AppleAccountViewTestAccess;

const std::string kSignedIn = R"(out {"success":true,"email":"user@example.org","name":"Анна"})" "\n";
const std::string kCodeRequired = "out {\"error\":\"2FA code is required\",\"success\":false}\nexit 1\n";
const std::string kRefused = "out {\"error\":\"Rate limited authentication\"}\nexit 1\n";
const std::string kWrongPassword
    = "out {\"error\":\"Your Apple ID or password was entered incorrectly.\"}\nexit 1\n";
const std::string kLocked = "out {\"error\":\"This Apple ID has been locked for security reasons.\"}\nexit 1\n";
// A failure that names no cause: only the pause itself can be told.
const std::string kUncategorised = "out {\"error\":\"Something went wrong\"}\nexit 1\n";
const std::string kReachedApple
    = "out {\"error\":\"sign-in request failed: net/http: timeout awaiting headers\"}\nexit 1\n";
const std::string kWrongCode
    = "out {\"error\":\"MZFinance.BadLogin: Did Not Complete Verification\"}\nexit 1\n";
const std::string kCodeFormat = "out {\"error\":\"2FA code must contain exactly six digits\"}\nexit 1\n";
const std::string kProxyDropped
    = "out {\"error\":\"proxyconnect tcp: dial tcp 127.0.0.1:9: connect: connection refused\"}\nexit 1\n";

const QString kCodeHeadline = QStringLiteral("Apple прислала код. Введите шесть цифр, пароль повторять не нужно");
const QString kAgain = QStringLiteral("Можно повторить вход");
const QString kAgainHelp = QStringLiteral("Нажмите «Войти» один раз и дождитесь ответа.");

class AppleAccountViewTest : public ::testing::Test {
protected:
    AppleAccountViewTest()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_folders.roaming()));
        m_ipatool = QString::fromStdString(m_tools.install("ipatool"));
        m_view = std::make_unique<AppleAccountView>();
        m_view->setIpatoolPath(m_ipatool);
        m_view->setKeychainPassphrase(QStringLiteral("keychain-pass-phrase"));
        Access::setClock(*m_view, [this] { return m_now; });
        AppleAccountSessionTestAccess::networkRetryPauseMs(Access::session(*m_view)) = 10;
        m_view->resize(640, 980);
        m_view->show();
        m_view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
        recordSignals();
    }

    ~AppleAccountViewTest() override
    {
        for (QMessageBox* box : m_view->findChildren<QMessageBox*>())
            box->close();
    }

    template <typename T> T* child(const char* name) const
    {
        T* widget = m_view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* email() const { return child<QLineEdit>("appleAccountEmail"); }
    QLineEdit* password() const { return child<QLineEdit>("appleAccountPassword"); }
    QLineEdit* code() const { return child<QLineEdit>("appleAccountCode"); }
    QPushButton* loginButton() const { return child<QPushButton>("appleAccountLogin"); }
    QPushButton* cancelButton() const { return child<QPushButton>("appleAccountCancel"); }
    QPushButton* restartButton() const { return child<QPushButton>("appleAccountRestart"); }
    QLabel* identity() const { return child<QLabel>("appleAccountIdentity"); }
    QFrame* memo() const { return child<QFrame>("appleAccountMemo"); }
    QFrame* busyNote() const { return child<QFrame>("appleBusyNote"); }
    QPushButton* closeButton() const
    {
        for (QPushButton* button : m_view->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Закрыть"))
                return button;
        }
        ADD_FAILURE() << "no close button";
        return nullptr;
    }
    QString status() const { return Access::statusText(*m_view); }
    QString statusHelp() const { return Access::statusHelp(*m_view); }
    bool statusIn(const QString& token) const
    {
        return Access::statusSheet(*m_view) == styled(QStringLiteral("color:%1;").arg(token));
    }

    // The channel answers at once: direct, or through the given proxy.
    void answerChannel(const QString& proxy = QString(), bool direct = false)
    {
        m_view->setChannelProvider([this, proxy, direct](bool codeStep, const QString& appleId) {
            m_channelRequests.emplace_back(codeStep, appleId);
            m_view->proceedLogin(proxy, direct);
        });
    }
    // The channel is asked and answers only when the test says so.
    void holdChannel()
    {
        m_view->setChannelProvider([this](bool codeStep, const QString& appleId) {
            m_channelRequests.emplace_back(codeStep, appleId);
        });
    }

    void typePasswordStep(const QString& address, const QString& secret)
    {
        email()->clear();
        QTest::keyClicks(email(), address);
        QTest::keyClicks(password(), secret);
    }
    void signIn(const QString& address = QStringLiteral("user@example.org"),
                const QString& secret = QStringLiteral("pass-word"))
    {
        typePasswordStep(address, secret);
        QTest::mouseClick(loginButton(), Qt::LeftButton);
        waitIdle();
    }
    void enterCode(const QString& digits)
    {
        QTest::keyClicks(code(), digits);
        QTest::keyClick(code(), Qt::Key_Return);
        waitIdle();
    }
    void waitIdle()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_view->isBusy(); }, kestrun::test::kWorkWaitMs));
    }

    void scenario(const std::string& text) { m_tools.setScenario("logenv HTTPS_PROXY\n" + text); }
    std::vector<test::FakeCall> calls() const { return m_tools.calls(); }

    void advance(qint64 milliseconds)
    {
        m_now = m_now.addMSecs(milliseconds);
        Access::tickCooldown(*m_view);
    }

    QMessageBox* memoBox() const
    {
        for (QMessageBox* box : m_view->findChildren<QMessageBox*>()) {
            if (box->isVisible() && box->windowTitle() == QStringLiteral("Работайте с одного Apple ID"))
                return box;
        }
        return nullptr;
    }

    void recordSignals()
    {
        const auto record = [this](const char* name) { return [this, name] { m_signals.emplace_back(name); }; };
        QObject::connect(m_view.get(), &AppleAccountView::loginSucceeded, m_view.get(), record("loginSucceeded"));
        QObject::connect(m_view.get(), &AppleAccountView::signedInByLogin, m_view.get(), record("signedInByLogin"));
        QObject::connect(m_view.get(), &AppleAccountView::accountChanged, m_view.get(),
                [this](bool signedIn, const QString& address) {
                    m_signals.push_back((signedIn ? "accountChanged:" : "accountChanged-:") + address.toStdString());
                });
        QObject::connect(m_view.get(), &AppleAccountView::loginFailed, m_view.get(),
                [this](const QString& category, const QString&) {
                    m_signals.push_back("loginFailed:" + category.toStdString());
                });
        QObject::connect(m_view.get(), &AppleAccountView::loginChannelRefused, m_view.get(), record("loginChannelRefused"));
        QObject::connect(m_view.get(), &AppleAccountView::loginChannelUnreachable, m_view.get(),
                record("loginChannelUnreachable"));
        QObject::connect(m_view.get(), &AppleAccountView::loginChannelDropped, m_view.get(), record("loginChannelDropped"));
        QObject::connect(m_view.get(), &AppleAccountView::loginDirectRefused, m_view.get(), record("loginDirectRefused"));
    }

    test::IsolatedFolders m_folders;
    test::FakeTools m_tools;
    QString m_ipatool;
    QDateTime m_now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    std::unique_ptr<AppleAccountView> m_view;
    std::vector<std::pair<bool, QString>> m_channelRequests;
    std::vector<std::string> m_signals;
};

TEST_F(AppleAccountViewTest, WaitsForIpatoolBeforeAnything)
{
    AppleAccountView view;
    view.show();
    EXPECT_EQ(Access::statusText(view), QStringLiteral("Добавьте ipatool в настройке, чтобы войти."));
    for (const char* name : {"appleAccountEmail", "appleAccountPassword", "appleAccountLogin", "appleAccountRefresh",
                             "appleAccountRevoke", "appleAccountReveal"})
        EXPECT_FALSE(view.findChild<QWidget*>(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("appleAccountIdentity"))->text(),
              QStringLiteral("Сеанс ещё не проверен."));
    view.setIpatoolPath(QStringLiteral(" "));
    EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("appleAccountLogin"))->isEnabled())
        << "any path that is not empty counts";
    EXPECT_EQ(Access::statusText(view), QStringLiteral("Добавьте ipatool в настройке, чтобы войти."))
        << "the text stays until another replaces it";
}

TEST_F(AppleAccountViewTest, RefusesInputThatCannotSignIn)
{
    answerChannel();
    struct Case {
        const char* name;
        QString address;
        QString secret;
    };
    const Case cases[] = {
        {"no dot after the at sign", QStringLiteral("user@example"), QStringLiteral("pw")},
        {"blank inside", QStringLiteral("us er@example.org"), QStringLiteral("pw")},
        {"no password", QStringLiteral("user@example.org"), QString()},
        {"no at sign", QStringLiteral("example.org"), QStringLiteral("pw")},
    };
    for (const Case& c : cases) {
        typePasswordStep(c.address, c.secret);
        QTest::keyClick(password(), Qt::Key_Return);
        EXPECT_EQ(status(), QStringLiteral("Введите почту Apple Account и пароль.")) << c.name;
        EXPECT_TRUE(statusIn(QStringLiteral("%warning%"))) << c.name;
        EXPECT_EQ(password()->text(), QString()) << c.name << ": the password is gone at once";
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(m_channelRequests.empty());

    scenario("[ipatool auth login]\n" + kSignedIn);
    typePasswordStep(QStringLiteral("  user@example.org  "), QStringLiteral("pw"));
    QTest::mouseClick(loginButton(), Qt::LeftButton);
    waitIdle();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].arguments[3], "user@example.org") << "blanks around the address are trimmed";
}

TEST_F(AppleAccountViewTest, SignsInWithThePasswordAndThenTheCode)
{
    answerChannel();
    scenario("[ipatool auth login] calls=1\n" + kCodeRequired + "[ipatool auth login]\n" + kSignedIn);
    signIn();

    EXPECT_EQ(status(), kCodeHeadline);
    EXPECT_EQ(statusHelp(), QStringLiteral("Код приходит только на верный пароль. Нет кода за две минуты: пароль "
                                           "набран с ошибкой, введите его заново."));
    EXPECT_TRUE(code()->isVisible());
    EXPECT_FALSE(password()->isVisible());
    EXPECT_TRUE(restartButton()->isVisible());
    EXPECT_TRUE(email()->isReadOnly());
    EXPECT_EQ(loginButton()->text(), QStringLiteral("Подтвердить код"));
    EXPECT_TRUE(code()->hasFocus());
    EXPECT_TRUE(Access::codeTimerRunning(*m_view));
    EXPECT_EQ(Access::codeTimerInterval(*m_view), 600000);
    EXPECT_EQ(identity()->text(), QStringLiteral("Состояние сеанса не подтверждено."));

    m_signals.clear();
    QTest::keyClicks(code(), QStringLiteral("12345"));
    QTest::keyClick(code(), Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Код состоит из шести цифр"));
    EXPECT_TRUE(code()->hasFocus());
    EXPECT_EQ(code()->text(), QString());
    EXPECT_EQ(calls().size(), 1u);

    enterCode(QStringLiteral("123456"));
    const auto all = calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].arguments[5], "pass-word") << "the password of the first step goes with the code";
    EXPECT_EQ(std::vector<std::string>(all[1].arguments.begin() + 9, all[1].arguments.begin() + 11),
              (std::vector<std::string>{"--auth-code", "123456"}));
    ASSERT_EQ(m_channelRequests.size(), 2u);
    EXPECT_EQ(m_channelRequests[0], std::make_pair(false, QStringLiteral("user@example.org")));
    EXPECT_EQ(m_channelRequests[1], std::make_pair(true, QStringLiteral("user@example.org")));

    EXPECT_EQ(status(), QStringLiteral("Вход выполнен: user@example.org"));
    EXPECT_TRUE(statusIn(QStringLiteral("%success%")));
    EXPECT_EQ(identity()->text(), QStringLiteral("Анна\nuser@example.org"));
    EXPECT_TRUE(memo()->isVisible());
    EXPECT_FALSE(code()->isVisible());
    EXPECT_EQ(email()->text(), QStringLiteral("user@example.org"));
    EXPECT_EQ(m_signals, (std::vector<std::string>{"loginSucceeded", "accountChanged:user@example.org",
                                                   "signedInByLogin"}));

    // The one-time memo: once per Windows account.
    QMessageBox* box = memoBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Работайте с одного Apple ID"));
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().at(0)->text(), QStringLiteral("Понятно"));
    EXPECT_TRUE(QSettings(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"))
                    .value(QStringLiteral("appleAccount/oneAppleIdShown"))
                    .toBool());
    box->buttons().at(0)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(memoBox(), nullptr);

    m_signals.clear();
    scenario("[ipatool auth login]\n" + kSignedIn);
    signIn();
    EXPECT_EQ(memoBox(), nullptr) << "not a second time";
    EXPECT_EQ(m_signals.back(), "signedInByLogin");
}

TEST_F(AppleAccountViewTest, ShowsARunningSignInAndCancelsIt)
{
    answerChannel();
    scenario("[ipatool auth login]\nsleep 10000\n" + kSignedIn);
    QSignalSpy busy(m_view.get(), &AppleAccountView::busyChanged);
    typePasswordStep(QStringLiteral("user@example.org"), QStringLiteral("pw"));
    QTest::mouseClick(loginButton(), Qt::LeftButton);
    ASSERT_TRUE(m_view->isBusy());
    EXPECT_EQ(status(), QStringLiteral("Выполняется операция Apple Account…"));
    EXPECT_TRUE(statusIn(QStringLiteral("%muted%")));
    EXPECT_TRUE(busyNote()->isVisible());
    EXPECT_TRUE(cancelButton()->isVisible());
    EXPECT_FALSE(closeButton()->isEnabled());
    EXPECT_FALSE(email()->isEnabled());
    EXPECT_FALSE(loginButton()->isEnabled());
    EXPECT_GE(busy.size(), 1);

    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    waitIdle();
    EXPECT_EQ(status(), QStringLiteral("Операция отменена"));
    EXPECT_FALSE(busyNote()->isVisible());
    EXPECT_FALSE(cancelButton()->isVisible());
    EXPECT_TRUE(closeButton()->isEnabled());
    EXPECT_FALSE(busy.last().at(0).toBool());
    EXPECT_EQ(m_signals.front(), "loginFailed:") << "a cancelled run counts like any failure";
}

TEST_F(AppleAccountViewTest, CancelsTheWaitForTheChannel)
{
    holdChannel();
    typePasswordStep(QStringLiteral("user@example.org"), QStringLiteral("pw"));
    QTest::mouseClick(loginButton(), Qt::LeftButton);
    EXPECT_TRUE(m_view->isBusy());
    EXPECT_TRUE(m_view->isAwaitingChannel());
    EXPECT_EQ(status(), QStringLiteral("Подключаю защищённый канал для входа…"));
    EXPECT_FALSE(busyNote()->isVisible()) << "the note is for a running sign-in";
    EXPECT_FALSE(closeButton()->isEnabled());
    EXPECT_TRUE(cancelButton()->isVisible());

    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(m_view->isBusy());
    EXPECT_EQ(status(), QStringLiteral("Вход отменён."));
    m_view->proceedLogin(QStringLiteral("http://127.0.0.1:1"), false);
    QTest::qWait(50);
    EXPECT_TRUE(calls().empty()) << "a late answer starts nothing";
    EXPECT_EQ(Access::failureCount(*m_view), 0);
}

TEST_F(AppleAccountViewTest, PausesLongerAfterEachFailure)
{
    answerChannel();
    scenario("[ipatool auth login]\n" + kUncategorised);
    signIn();
    EXPECT_EQ(m_signals, (std::vector<std::string>{"loginFailed:", "accountChanged-:"}));
    EXPECT_FALSE(loginButton()->isEnabled());
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 30);
    EXPECT_TRUE(Access::cooldownTicking(*m_view));
    EXPECT_NE(status(), QString()) << "the reply stays until the first tick";

    advance(1000);
    EXPECT_EQ(status(), QStringLiteral("Повторить вход можно через 29 с"));
    EXPECT_TRUE(statusIn(QStringLiteral("%warning%")));
    EXPECT_EQ(statusHelp(), QStringLiteral("Apple закрывает вход и перестаёт присылать код именно из-за частых "
                                           "попыток. Дайте ей паузу и войдите один раз."));

    // Return in the password field during the pause only shows the notice.
    password()->setEnabled(true);
    QTest::keyClicks(password(), QStringLiteral("pw"));
    QTest::keyClick(password(), Qt::Key_Return);
    EXPECT_EQ(calls().size(), 1u);

    advance(28600); // 0.4 s left: whole seconds count
    EXPECT_TRUE(loginButton()->isEnabled());
    advance(400);
    EXPECT_EQ(status(), kAgain);
    EXPECT_EQ(statusHelp(), kAgainHelp);
    EXPECT_TRUE(statusIn(QStringLiteral("%muted%")));
    EXPECT_FALSE(Access::cooldownTicking(*m_view));

    signIn();
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 300) << "the second failure";
    advance(300 * 1000 - 125 * 1000);
    EXPECT_EQ(status(), QStringLiteral("Повторить вход можно через 2 мин 05 с"));
    advance(65 * 1000);
    EXPECT_EQ(status(), QStringLiteral("Повторить вход можно через 1 мин 00 с"));
    advance(1000);
    EXPECT_EQ(status(), QStringLiteral("Повторить вход можно через 59 с"));
    advance(60 * 1000);

    signIn();
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 900) << "the third and later";
    advance(900 * 1000);
    signIn();
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 900);

    // A session found by a check resets the count.
    advance(900 * 1000);
    scenario("[ipatool auth info]\n" + kSignedIn + "[ipatool auth login]\n" + kUncategorised);
    m_view->prepareForOpen();
    waitIdle();
    EXPECT_EQ(Access::failureCount(*m_view), 0);
    signIn();
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 30);
}

TEST_F(AppleAccountViewTest, AFailureThatMayHaveReachedAppleHoldsItsNotice)
{
    answerChannel();
    scenario("[ipatool auth login]\n" + kReachedApple);
    signIn();
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 120);
    EXPECT_EQ(m_signals.front(), "loginFailed:timeout_after_send");
    const QString shown = status();
    advance(1000);
    EXPECT_EQ(status(), shown) << "the reply's advice stays as the held notice";
    EXPECT_TRUE(statusHelp().endsWith(QStringLiteral("Повторить можно через 1 мин 59 с.")))
        << statusHelp().toStdString();
}

// The pause after a wrong password or a locked account keeps naming the
// cause: blaming Apple's limits would have the user wait and type the same
// password again.
TEST_F(AppleAccountViewTest, AWrongPasswordOrALockedAccountIsNamedThroughThePause)
{
    struct Case {
        std::string reply;
        std::string category;
        QString reason;
    };
    const Case cases[] = {
        {kWrongPassword, "password_rejected", QStringLiteral("Your Apple ID or password was entered incorrectly.")},
        {kLocked, "locked", QStringLiteral("This Apple ID has been locked for security reasons.")},
    };
    answerChannel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        m_signals.clear();
        scenario("[ipatool auth login]\n" + c.reply);
        signIn();
        EXPECT_EQ(m_signals.front(), "loginFailed:" + c.category);
        const int pause = Access::cooldownSecondsLeft(*m_view);
        EXPECT_GT(pause, 1);
        EXPECT_EQ(status(), c.reason);

        for (const int left : {pause - 1, pause / 2, 1}) {
            advance(1000 * (Access::cooldownSecondsLeft(*m_view) - left));
            ASSERT_EQ(status(), c.reason) << left << " s left";
            EXPECT_TRUE(statusIn(QStringLiteral("%warning%")));
            const QString time = left < 60 ? QStringLiteral("%1 с").arg(left)
                                           : QStringLiteral("%1 мин %2 с").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
            EXPECT_TRUE(statusHelp().endsWith(QStringLiteral("Повторить можно через %1.").arg(time)))
                << statusHelp().toStdString();
            EXPECT_FALSE(statusHelp().contains(QStringLiteral("частых попыток"))) << statusHelp().toStdString();
        }
        advance(1000);
        EXPECT_EQ(status(), kAgain);
        EXPECT_FALSE(Access::cooldownTicking(*m_view));
    }
}

TEST_F(AppleAccountViewTest, AWrongCodeKeepsTheCodeStep)
{
    answerChannel();
    scenario("[ipatool auth login] calls=1\n" + kCodeRequired + "[ipatool auth login]\n" + kWrongCode);
    signIn();
    enterCode(QStringLiteral("111111"));
    EXPECT_TRUE(code()->isVisible()) << "the code step stays for another code";
    EXPECT_EQ(m_signals.back(), "accountChanged-:");
    EXPECT_EQ(m_signals.at(m_signals.size() - 2), "loginFailed:code_rejected");
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 30);
    const QString held = status();
    advance(1000);
    EXPECT_EQ(status(), held);
    EXPECT_TRUE(statusHelp().endsWith(QStringLiteral("Повторить можно через 29 с."))) << statusHelp().toStdString();

    // Leaving the code step drops its notice at once.
    QTest::mouseClick(restartButton(), Qt::LeftButton);
    EXPECT_EQ(status(), QStringLiteral("Введите пароль ещё раз, и Apple пришлёт новый код."));
    EXPECT_TRUE(password()->hasFocus());
    advance(1000);
    EXPECT_EQ(status(), QStringLiteral("Повторить вход можно через 28 с"));
}

TEST_F(AppleAccountViewTest, IpatoolsComplaintAboutTheCodesFormNeitherCountsNorPauses)
{
    answerChannel();
    scenario("[ipatool auth login] calls=1\n" + kCodeRequired + "[ipatool auth login]\n" + kCodeFormat);
    signIn();
    m_signals.clear();
    enterCode(QStringLiteral("222222"));
    EXPECT_EQ(Access::failureCount(*m_view), 0);
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 0);
    EXPECT_TRUE(code()->hasFocus());
    EXPECT_EQ(m_signals, (std::vector<std::string>{"accountChanged-:"}));
}

TEST_F(AppleAccountViewTest, ARefusedChannelIsChangedOnceThenTheAttemptPauses)
{
    holdChannel();
    scenario("[ipatool auth login]\n" + kRefused);
    typePasswordStep(QStringLiteral("user@example.org"), QStringLiteral("pw"));
    QTest::mouseClick(loginButton(), Qt::LeftButton);
    ASSERT_EQ(m_channelRequests.size(), 1u);
    m_view->proceedLogin(QStringLiteral("socks5://first:1"), false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_channelRequests.size() == 2u; }, kestrun::test::kWorkWaitMs));
    EXPECT_EQ(m_channelRequests[1], std::make_pair(false, QStringLiteral("user@example.org")));
    EXPECT_EQ(status(), QStringLiteral("Адрес защищённого канала не подошёл, меняю и повторяю вход…"));
    EXPECT_TRUE(m_view->isBusy());
    EXPECT_EQ(m_signals, (std::vector<std::string>{"loginChannelRefused"})) << "no account change in between";

    m_view->proceedLogin(QStringLiteral("socks5://second:2"), false);
    waitIdle();
    EXPECT_EQ(m_channelRequests.size(), 2u) << "one change per press of «Войти»";
    const auto all = calls();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].environment.at("HTTPS_PROXY"), "socks5://first:1");
    EXPECT_EQ(all[1].environment.at("HTTPS_PROXY"), "socks5://second:2");
    EXPECT_EQ(all[1].arguments[5], "pw") << "the same password, kept for the change";
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 120);
    EXPECT_EQ(status(), QStringLiteral("Apple не приняла вход. Подождите полчаса и войдите один раз"));
    EXPECT_TRUE(statusHelp().contains(QStringLiteral("ни с одного из двух адресов"))) << statusHelp().toStdString();
    EXPECT_TRUE(statusHelp().endsWith(QStringLiteral("Повторить можно через 2 мин 00 с, но надёжнее подождать "
                                                     "полчаса.")))
        << statusHelp().toStdString();
}

TEST_F(AppleAccountViewTest, CancellingTheChangeAfterARefusalPausesLong)
{
    holdChannel();
    scenario("[ipatool auth login]\n" + kRefused);
    typePasswordStep(QStringLiteral("user@example.org"), QStringLiteral("pw"));
    QTest::mouseClick(loginButton(), Qt::LeftButton);
    m_view->proceedLogin(QStringLiteral("http://first:1"), false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_channelRequests.size() == 2u; }, kestrun::test::kWorkWaitMs));
    QTest::qWait(20);
    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(m_view->isBusy());
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 120);
    EXPECT_TRUE(statusHelp().contains(QStringLiteral("Вход отменён."))) << statusHelp().toStdString();
    EXPECT_EQ(Access::failureCount(*m_view), 1);

    // A re-lease that brings no proxy ends the same way.
    advance(120 * 1000);
    m_channelRequests.clear();
    typePasswordStep(QStringLiteral("user@example.org"), QStringLiteral("pw"));
    QTest::mouseClick(loginButton(), Qt::LeftButton);
    m_view->proceedLogin(QStringLiteral("http://first:1"), false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_channelRequests.size() == 2u; }, kestrun::test::kWorkWaitMs));
    m_view->proceedLogin(QString(), false);
    EXPECT_FALSE(m_view->isBusy());
    EXPECT_TRUE(statusHelp().contains(QStringLiteral("Нет связи с защищённым каналом «Кеструна»")))
        << statusHelp().toStdString();
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 300);
}

TEST_F(AppleAccountViewTest, ADirectSignInThatAppleRefusesLeadsToTheChannel)
{
    answerChannel(QString(), true);
    scenario("[ipatool auth login]\nout {\"error\":\"no usable authentication response\"}\nexit 1\n");
    signIn();
    EXPECT_EQ(m_signals.front(), "loginDirectRefused");
    EXPECT_EQ(Access::failureCount(*m_view), 0);
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 0);
    EXPECT_TRUE(loginButton()->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("Вход напрямую в Apple не прошёл. Попробуйте ещё раз: подключим защищённый "
                                       "канал «Кеструна»"));
}

TEST_F(AppleAccountViewTest, AChannelLostAtTheCodeStepStartsOver)
{
    answerChannel(QStringLiteral("http://127.0.0.1:9"));
    scenario("[ipatool auth login] calls=1\n" + kCodeRequired + "[ipatool auth login]\n" + kProxyDropped);
    signIn();
    m_signals.clear();
    enterCode(QStringLiteral("333333"));
    EXPECT_EQ(m_signals.front(), "loginChannelDropped");
    EXPECT_FALSE(code()->isVisible());
    EXPECT_TRUE(password()->isVisible());
    EXPECT_EQ(status(), QStringLiteral("Связь с защищённым каналом оборвалась на шаге кода"));
    EXPECT_EQ(Access::cooldownSecondsLeft(*m_view), 0);
}

TEST_F(AppleAccountViewTest, AFreshSignInIsAskedForUntilOneSucceeds)
{
    answerChannel();
    scenario("[ipatool auth info] calls=1\nsleep 300\n" + kSignedIn
             + "[ipatool auth info]\nout {\"error\":\"item could not be found\",\"success\":false}\nexit 1\n"
               "[ipatool auth revoke]\nout {\"success\":true}\n"
               "[ipatool auth login]\n"
             + kSignedIn);
    m_view->prepareForOpen();
    ASSERT_TRUE(m_view->isBusy());
    m_view->forgetSessionAfterSignInRefusal();
    waitIdle();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return calls().size() == 2u && !m_view->isBusy(); }, kestrun::test::kWorkWaitMs));
    EXPECT_EQ(calls()[1].arguments[1], "revoke") << "the sign-out waits for the check";
    EXPECT_EQ(m_signals.front(), "accountChanged-:") << "a session found during the removal does not count";
    EXPECT_EQ(status(), QStringLiteral("Apple просит заново подтвердить вход"));
    EXPECT_EQ(identity()->text(), QStringLiteral("Вход в Apple Account не выполнен."));

    QTest::mouseClick(child<QPushButton>("appleAccountRefresh"), Qt::LeftButton);
    waitIdle();
    EXPECT_EQ(status(), QStringLiteral("Apple просит заново подтвердить вход")) << "every signed-out reply says it";

    signIn();
    EXPECT_EQ(status(), QStringLiteral("Вход выполнен: user@example.org"));
    Access::session(*m_view).revoke();
    waitIdle();
    EXPECT_EQ(status(), QStringLiteral("Вы вышли из Apple Account на этом компьютере."));
}

// Signed in, the page shows the account and the way out, not the sign-in
// form; signed out, the form and no way out; a found session alone wears the
// success colour.
TEST_F(AppleAccountViewTest, ThePageFollowsTheAccountState)
{
    const auto title = [this] { return child<QLabel>("appleAccountTitle")->text(); };
    QPushButton* revoke = child<QPushButton>("appleAccountRevoke");
    scenario("[ipatool auth info] calls=1\n" + kSignedIn + "[ipatool auth revoke]\nout {\"success\":true}\n"
             + "[ipatool auth info] calls=3\nout {\"error\":\"item could not be found\",\"success\":false}\nexit 1\n"
             + "[ipatool auth info]\nexit 7\n");

    m_view->prepareForOpen();
    waitIdle();
    EXPECT_EQ(identity()->text(), QStringLiteral("Анна\nuser@example.org"));
    EXPECT_EQ(title(), QStringLiteral("Apple Account"));
    EXPECT_FALSE(email()->isVisible());
    EXPECT_FALSE(password()->isVisible());
    EXPECT_FALSE(loginButton()->isVisible());
    EXPECT_TRUE(revoke->isVisible());
    EXPECT_TRUE(statusIn(QStringLiteral("%success%")));

    Access::session(*m_view).revoke();
    waitIdle();
    EXPECT_EQ(identity()->text(), QStringLiteral("Вход в Apple Account не выполнен."));
    EXPECT_EQ(title(), QStringLiteral("Вход в Apple Account"));
    EXPECT_TRUE(email()->isVisible());
    EXPECT_TRUE(password()->isVisible());
    EXPECT_TRUE(loginButton()->isVisible());
    EXPECT_FALSE(revoke->isVisible()) << "nothing to sign out of";
    EXPECT_FALSE(statusIn(QStringLiteral("%success%"))) << status().toStdString();

    QTest::mouseClick(child<QPushButton>("appleAccountRefresh"), Qt::LeftButton);
    waitIdle();
    EXPECT_EQ(identity()->text(), QStringLiteral("Вход в Apple Account не выполнен."));
    EXPECT_TRUE(statusIn(QStringLiteral("%muted%"))) << status().toStdString();
    EXPECT_FALSE(revoke->isVisible());

    QTest::mouseClick(child<QPushButton>("appleAccountRefresh"), Qt::LeftButton);
    waitIdle();
    EXPECT_EQ(identity()->text(), QStringLiteral("Состояние сеанса не подтверждено."));
    EXPECT_TRUE(statusIn(QStringLiteral("%warning%")));
    EXPECT_TRUE(revoke->isVisible()) << "a session in doubt can still be removed";
    EXPECT_TRUE(email()->isVisible());
}

// Answers the next modal box, once it is up, with the button that answer picks.
void answerNextBox(std::function<void(QMessageBox*)> answer)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer = std::move(answer)] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(box);
        }
    });
    timer->start(10);
}

TEST_F(AppleAccountViewTest, SigningOutAsksFirst)
{
    scenario("[ipatool auth revoke]\nout {\"success\":true}\n");
    QString question;
    answerNextBox([&](QMessageBox* box) {
        question = box->text() + QLatin1Char('|') + box->informativeText();
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Выйти из Apple Account?"));
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Всё равно выйти"));
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QTest::mouseClick(child<QPushButton>("appleAccountRevoke"), Qt::LeftButton);
    EXPECT_TRUE(question.startsWith(QStringLiteral("Выйти из Apple Account? Выходите, только если меняете аккаунт|")));
    EXPECT_FALSE(m_view->isBusy());
    QTest::qWait(30);
    EXPECT_TRUE(calls().empty()) << "Esc signs nothing out";

    answerNextBox([](QMessageBox* box) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("Остаться"))
                button->click();
        }
    });
    QTest::mouseClick(child<QPushButton>("appleAccountRevoke"), Qt::LeftButton);
    EXPECT_TRUE(calls().empty());

    answerNextBox([](QMessageBox* box) { box->defaultButton()->click(); });
    QTest::mouseClick(child<QPushButton>("appleAccountRevoke"), Qt::LeftButton);
    waitIdle();
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].arguments[1], "revoke");
    EXPECT_EQ(status(), QStringLiteral("Вы вышли из Apple Account на этом компьютере."));
    EXPECT_EQ(identity()->text(), QStringLiteral("Вход в Apple Account не выполнен."));
}

TEST_F(AppleAccountViewTest, TheCodeStepExpiresOnlyWhileIdle)
{
    answerChannel();
    scenario("[ipatool auth login]\n" + kCodeRequired
             + "[ipatool auth info]\nsleep 300\nout {\"error\":\"item could not be found\"}\nexit 1\n");
    signIn();
    ASSERT_TRUE(code()->isVisible());
    QTest::mouseClick(child<QPushButton>("appleAccountRefresh"), Qt::LeftButton);
    ASSERT_TRUE(m_view->isBusy());
    Access::expireCodeStep(*m_view);
    waitIdle();
    EXPECT_TRUE(code()->isVisible()) << "a time-out during a run is not repeated";

    Access::expireCodeStep(*m_view);
    EXPECT_FALSE(code()->isVisible());
    EXPECT_EQ(status(), QStringLiteral("Время на ввод кода вышло. Введите пароль ещё раз"));
    EXPECT_EQ(statusHelp(), QStringLiteral("Apple пришлёт новый код."));
    EXPECT_EQ(loginButton()->text(), QStringLiteral("Войти"));
}

TEST_F(AppleAccountViewTest, BlockingClearsTheSecretsAndTheCodeStep)
{
    answerChannel();
    scenario("[ipatool auth login]\n" + kCodeRequired);
    signIn();
    QTest::keyClicks(code(), QStringLiteral("12"));
    m_view->setInteractionBlocked(true);
    EXPECT_EQ(code()->text(), QString());
    EXPECT_FALSE(code()->isVisible());
    bool hintShown = false;
    for (QLabel* label : m_view->findChildren<QLabel*>())
        hintShown |= label->text() == QStringLiteral("Сменить Apple ID можно после конца установки") && label->isVisible();
    EXPECT_TRUE(hintShown);
    EXPECT_FALSE(email()->isEnabled());
    EXPECT_FALSE(loginButton()->isEnabled());
    EXPECT_TRUE(closeButton()->isEnabled());
    m_view->prepareForOpen();
    EXPECT_FALSE(m_view->isBusy()) << "no check while blocked";

    m_view->setInteractionBlocked(false);
    EXPECT_TRUE(email()->isEnabled());
    for (QLabel* label : m_view->findChildren<QLabel*>())
        EXPECT_FALSE(label->text() == QStringLiteral("Сменить Apple ID можно после конца установки")
                     && label->isVisible());
}

TEST_F(AppleAccountViewTest, TheEyeShowsAndHidesThePassword)
{
    auto* reveal = child<QToolButton>("appleAccountReveal");
    EXPECT_EQ(password()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(reveal->toolTip(), QStringLiteral("Показать пароль"));
    QTest::mouseClick(reveal, Qt::LeftButton);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(reveal->toolTip(), QStringLiteral("Скрыть пароль"));
    QTest::keyClicks(password(), QStringLiteral("secret"));
    QTest::mouseClick(closeButton(), Qt::LeftButton);
    EXPECT_EQ(password()->text(), QString()) << "closing clears the password and hides it again";
    EXPECT_EQ(password()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(reveal->isChecked());
}

TEST_F(AppleAccountViewTest, TheChannelNoteSaysHowTheSignInGoes)
{
    EXPECT_EQ(Access::channelNote(*m_view), QStringLiteral("«Кеструн» не хранит ваш пароль"));
    m_view->setChannelInUse(true);
    EXPECT_EQ(Access::channelNote(*m_view),
              QStringLiteral("Вход идёт через защищённый канал, «Кеструн» пароль не хранит"));
    EXPECT_TRUE(Access::channelHelp(*m_view).contains(QStringLiteral("защищённый канал «Кеструна»")));
}

// The page in the states a person meets, in both themes, saved for a person
// to look at.
TEST(AppleAccountViewPicture, StatesInBothThemes)
{
    test::IsolatedFolders folders;
    test::FakeTools tools;
    const QString ipatool = QString::fromStdString(tools.install("ipatool"));
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KESTRUN_ARTIFACTS_DIR)));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folders.roaming()));
    QSettings(QStringLiteral("Kestrun"), QStringLiteral("Kestrun"))
        .setValue(QStringLiteral("appleAccount/oneAppleIdShown"), true);

    struct State {
        const char* name;
        std::string scenario;
        std::function<void(AppleAccountView&)> reach;
    };
    const auto pressSignIn = [](AppleAccountView& view) {
        view.findChild<QLineEdit*>(QStringLiteral("appleAccountEmail"))->setText(QStringLiteral("anna@icloud.com"));
        view.findChild<QLineEdit*>(QStringLiteral("appleAccountPassword"))->setText(QStringLiteral("pw"));
        view.findChild<QPushButton*>(QStringLiteral("appleAccountLogin"))->click();
    };
    const auto signIn = [&](AppleAccountView& view) {
        pressSignIn(view);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isBusy(); }, kestrun::test::kWorkWaitMs));
    };
    const State states[] = {
        {"signed-out", "[ipatool]\nout {\"error\":\"item could not be found\"}\nexit 1\n",
         [](AppleAccountView& view) {
             view.prepareForOpen();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isBusy(); }, kestrun::test::kWorkWaitMs));
         }},
        {"busy", "[ipatool]\nsleep 10000\n", pressSignIn},
        {"code", "[ipatool]\n" + kCodeRequired, signIn},
        {"cooldown", "[ipatool]\n" + kWrongPassword,
         [&](AppleAccountView& view) {
             signIn(view);
             Access::tickCooldown(view);
         }},
        {"signed-in", "[ipatool]\n" + kSignedIn,
         [&](AppleAccountView& view) {
             view.setChannelInUse(true);
             signIn(view);
         }},
    };
    for (const bool dark : {false, true}) {
        applyKestrunStyle(app, dark);
        for (const State& state : states) {
            tools.setScenario(state.scenario);
            AppleAccountView view;
            view.setIpatoolPath(ipatool);
            view.setChannelProvider([&view](bool, const QString&) { view.proceedLogin(QString(), false); });
            view.resize(760, 900);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            state.reach(view);
            QCoreApplication::processEvents();
            const QImage image = view.grab().toImage();
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.pixelColor(3, 3).rgb(), QColor::fromString(activeTheme().canvas).rgb()) << state.name;
            const QString path = QStringLiteral(KESTRUN_ARTIFACTS_DIR "/apple-account-%1-%2.png")
                                     .arg(QString::fromLatin1(state.name),
                                          dark ? QStringLiteral("dark") : QStringLiteral("light"));
            EXPECT_TRUE(image.save(path)) << path.toStdString();
            Access::session(view).cancel();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isBusy(); }, kestrun::test::kWorkWaitMs));
        }
    }
    applyKestrunStyle(app, false);
}

} // namespace
} // namespace kestrun::ui
