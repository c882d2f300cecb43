/*
 * Checks parseAppleAccountReply and safeText against ipatool output. The tests cover which reply
 * kind and message each output and exit code map to, the account fields of a signed-in reply,
 * Russian advice and failure classification, detail text taken from raw output, hiding of secrets,
 * cleaning and cutting of long texts, and moving a damaged cookie jar aside. The fixture gives
 * each test its own IsolatedFolders, so the cookie-jar test writes under that instead of any
 * shared location.
 */
#include "account/apple_account_reply.h"

#include "account/ipatool_advice.h"
#include "account/ipatool_cookie_jar.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace kestrun::ui {
namespace {

using Op = AppleAccountOperation;

// These are the exact messages the parser gives for fixed outcomes; the tests compare whole
// strings, so any wording change must be made here too.
const QString kSessionFound = QStringLiteral("Сеанс Apple Account найден в ipatool.");
const QString kSignedIn = QStringLiteral("Вход в Apple Account выполнен.");
const QString kNotSignedIn = QStringLiteral("Вход в Apple Account не выполнен.");
const QString kSignedOut = QStringLiteral("Вы вышли из Apple Account на этом компьютере.");
const QString kCode = QStringLiteral(
    "Apple прислала код. Введите шесть цифр, пароль повторять не нужно. Код приходит только на верный пароль. Нет "
    "кода за две минуты: пароль набран с ошибкой, введите его заново.");
const QString kIncomplete = QStringLiteral(
    "Apple запросила код проверки, но ответ пришёл неполным. Введите пароль и нажмите «Войти» ещё раз, затем "
    "введите код, который придёт на iPhone.");
const QString kWentWrong = QStringLiteral(
    "Apple не приняла вход. Если вводили код, проверьте цифры и нажмите «Подтвердить код» ещё раз. Если код "
    "устарел, нажмите «Ввести пароль заново», и Apple пришлёт новый.");
const QString kNotConfirmed = QStringLiteral("ipatool не подтвердил результат операции. Повторите проверку сеанса.");

// This is the message for a failed exit with no readable JSON, with the exit code filled in.
QString exitText(int code)
{
    return QStringLiteral("ipatool завершил операцию с ошибкой (код %1). Повторите попытку.").arg(code);
}

class AppleAccountReplyTest : public ::testing::Test {
protected:
    test::IsolatedFolders m_folders;
};

// By the cases, kind 0 is a found or new session, 1 is not signed in or signed out, 2 is a code
// request, and 3 is any other failure or unconfirmed result.
TEST_F(AppleAccountReplyTest, TheFirstMatchingRuleDecides)
{
    struct Case {
        const char* name;
        Op operation;
        QByteArray output;
        int exitCode;
        int kind;
        QString message;
    };
    // 315 'a' plus "@b.cd" is 320 units; the "x" appended below makes the e-mail 321 units, which
    // the parser rejects.
    const QString longEmail = QString(315, QLatin1Char('a')) + QStringLiteral("@b.cd");
    // A code request next to a broken fragment or a non-boolean success becomes kind 3 with
    // kIncomplete, not kind 2. "Something went wrong" gets its advice only at sign-in.
    const Case cases[] = {
        {"check finds a session", Op::Info, R"({"success":true,"email":"  user@example.org ","name":"Анна"})", 0, 0,
         kSessionFound},
        {"sign-in succeeds", Op::Login, "log line\n{\"success\":true,\"email\":\"user@example.org\"}\n", 0, 0, kSignedIn},
        {"e-mail of 321 units", Op::Info,
         QByteArray(R"({"success":true,"email":")") + longEmail.toUtf8() + "x\"}", 0, 3, kNotConfirmed},
        {"e-mail without an at sign", Op::Info, R"({"success":true,"email":"user.example.org"})", 0, 3, kNotConfirmed},
        {"e-mail with a line break", Op::Info, R"({"success":true,"email":"a@b.c\nd"})", 0, 3, kNotConfirmed},
        {"sign-out", Op::Revoke, R"({"success":true,"email":"whatever"})", 0, 1, kSignedOut},
        {"sign-out without any e-mail", Op::Revoke, R"({"success":true})", 0, 1, kSignedOut},
        {"code asked in error", Op::Login, R"({"error":"2FA code is required","success":false})", 1, 2, kCode},
        {"code asked in message", Op::Login, R"({"level":"error","message":"Auth Code Is Required"})", 1, 2, kCode},
        {"code asked, plain line beside", Op::Login, "oops\n{\"message\":\"2fa code is required\"}", 1, 2, kCode},
        {"code asked, broken fragment beside", Op::Login,
         "{\"message\":\"2fa code is required\"}\n{broken: yes}", 1, 3, kIncomplete},
        {"code asked, success not a boolean", Op::Login,
         R"({"message":"2fa code is required","success":"false"})", 1, 3, kIncomplete},
        {"code text in a check", Op::Info, R"({"error":"2fa code is required"})", 1, 3,
         QString::fromStdString(humanize("2fa code is required"))},
        {"no keychain entry", Op::Info, R"({"error":"Item could not be found","success":false})", 1, 1, kNotSignedIn},
        {"no keychain entry on sign-out", Op::Revoke,
         R"({"level":"error","message":"the specified item could not be found in the keyring"})", 1, 1, kNotSignedIn},
        {"keychain line and another failure", Op::Info,
         "{\"error\":\"item could not be found\"}\n{\"error\":\"boom\"}", 1, 3, QStringLiteral("boom")},
        {"keychain line, broken fragment beside", Op::Info, "{\"error\":\"item could not be found\"}\n{x}", 1, 3,
         QStringLiteral("item could not be found")},
        {"empty error and success", Op::Info, R"({"error":"","success":true,"email":"a@b.c"})", 0, 0, kSessionFound},
        {"level in capitals", Op::Info, R"({"level":"ERROR","success":true,"email":"a@b.c"})", 0, 0, kSessionFound},
        {"error as a number", Op::Info, R"({"error":42,"message":"numeric failure"})", 0, 3,
         QStringLiteral("numeric failure")},
        {"success false", Op::Info, R"({"success":false,"message":"nope"})", 0, 3, QStringLiteral("nope")},
        {"error null", Op::Info, R"({"error":null,"success":true,"email":"a@b.c"})", 0, 0, kSessionFound},
        {"fatal level", Op::Info, R"({"level":"fatal","message":"stop"})", 0, 3, QStringLiteral("stop")},
        {"no JSON, exit 2", Op::Info, "panic: something\n", 2, 3, exitText(2)},
        {"no JSON, exit 0", Op::Info, "", 0, 3, kNotConfirmed},
        {"exit code with a success line", Op::Info, R"({"success":true,"email":"a@b.c","message":"half"})", 1, 3,
         QStringLiteral("half")},
        {"unreadable success", Op::Info, R"({"success":1,"email":"a@b.c","message":"odd"})", 0, 3,
         QStringLiteral("odd")},
        {"something went wrong at sign-in", Op::Login, R"({"error":"Something went wrong"})", 1, 3, kWentWrong},
        {"something went wrong at a check", Op::Info, R"({"error":"Something went wrong"})", 1, 3,
         QStringLiteral("Something went wrong")},
    };
    // Each check carries the case name, and EXPECT lets every row run after one fails, so a
    // failure names the row that broke.
    for (const Case& c : cases) {
        // The empty last argument means there are no secrets to hide.
        const AppleAccountReply reply = parseAppleAccountReply(c.operation, c.output, c.exitCode, {});
        EXPECT_EQ(reply.kind, c.kind) << c.name;
        EXPECT_EQ(reply.message, c.message) << c.name;
    }
}

TEST_F(AppleAccountReplyTest, ASignedInReplyCarriesTheAccount)
{
    // Each of the 250 Cyrillic letters is one UTF-16 unit, so the cut to 200 below counts units.
    const QString longName(250, QChar(0x0416));
    const QByteArray output = QByteArray(R"({"success":true,"email":" user@example.org ","name":")")
        + longName.toUtf8() + "\"}";
    const AppleAccountReply reply = parseAppleAccountReply(Op::Info, output, 0, {});
    // The blanks around the e-mail are trimmed.
    EXPECT_EQ(reply.email, QStringLiteral("user@example.org"));
    // The name is kept only up to its first 200 units.
    EXPECT_EQ(reply.name, longName.left(200));
    EXPECT_FALSE(reply.channelRefused);
    EXPECT_EQ(reply.failDetail, QString());
}

TEST_F(AppleAccountReplyTest, AdviceReplacesAKnownFailure)
{
    // The advice table knows this error: the message becomes humanize's Russian advice while
    // failDetail keeps the raw error text.
    const QByteArray output = R"({"error":"MZFinance.BadLogin: Did Not Complete Verification"})";
    const AppleAccountReply reply = parseAppleAccountReply(Op::Login, output, 1, {QStringLiteral("hunter22")});
    EXPECT_EQ(reply.kind, 3);
    EXPECT_EQ(reply.message, QString::fromStdString(humanize(output.toStdString())));
    EXPECT_TRUE(reply.message.startsWith(QStringLiteral("Код не подошёл"))) << "the Russian advice is shown";
    EXPECT_EQ(reply.failCategory, QStringLiteral("code_rejected"));
    EXPECT_EQ(reply.failDetail, QStringLiteral("MZFinance.BadLogin: Did Not Complete Verification"));

    const AppleAccountReply unknown = parseAppleAccountReply(Op::Login, R"({"error":"Quantum flux"})", 1, {});
    EXPECT_EQ(unknown.message, QStringLiteral("Quantum flux")) << "without advice the detail itself";
}

TEST_F(AppleAccountReplyTest, OnlyAFailedSignInIsClassified)
{
    // The same refusal text is parsed under two operations, to show that classification depends on
    // the operation.
    const QByteArray refusal
        = R"j({"error":"authentication request failed after 3 attempts (http 204, http 403, http 204)"})j";
    // During a check, no category, no detail and no channel flag is set.
    const AppleAccountReply check = parseAppleAccountReply(Op::Info, refusal, 1, {});
    EXPECT_FALSE(check.channelRefused);
    EXPECT_EQ(check.failCategory, QString());
    EXPECT_EQ(check.failDetail, QString());

    // At sign-in, the same text marks the channel refused, with category sign_in_limited.
    const AppleAccountReply login = parseAppleAccountReply(Op::Login, refusal, 1, {});
    EXPECT_TRUE(login.channelRefused);
    EXPECT_FALSE(login.channelUnreachable) << "never both";
    EXPECT_EQ(login.failCategory, QStringLiteral("sign_in_limited"));

    // A failed dial through a proxy is the unreachable case, and the two channel flags exclude
    // each other.
    const AppleAccountReply unreachable = parseAppleAccountReply(
        Op::Login, R"({"error":"proxyconnect tcp: dial tcp 127.0.0.1:9: connect: connection refused"})", 1, {});
    EXPECT_TRUE(unreachable.channelUnreachable);
    EXPECT_FALSE(unreachable.channelRefused);
}

TEST_F(AppleAccountReplyTest, ADetailComesFromTheRawOutputWhenThereIsNoJson)
{
    // With no JSON line, the message falls back to the exit-code text, and the detail is cut from
    // the start of the raw output to at most 300 units.
    const QByteArray output = "panic: runtime error at 0xdead\n" + QByteArray(3000, 'x');
    const AppleAccountReply reply = parseAppleAccountReply(Op::Login, output, 2, {});
    EXPECT_EQ(reply.message, exitText(2));
    EXPECT_TRUE(reply.failDetail.startsWith(QStringLiteral("panic: runtime error"))) << reply.failDetail.toStdString();
    EXPECT_LE(reply.failDetail.size(), 300);
}

TEST_F(AppleAccountReplyTest, HidesEverySecretInEveryForm)
{
    // The password holds a quote, a blank, a non-ASCII letter and a slash, so its percent-encoded
    // and JSON-escaped forms each differ from the plain one and each must be caught.
    const QString password = QStringLiteral("pa\"ss wörd/1");
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(password));
    const QString escaped = QStringLiteral("pa\\\"ss wörd/1");
    const QString text = QStringLiteral("plain %1, url %2, json %3.").arg(password, encoded, escaped);
    EXPECT_EQ(safeText(text, {password}),
              QStringLiteral("plain [скрыто], url [скрыто], json [скрыто]."));

    // The longer secret goes first, so a secret that holds another is hidden whole.
    EXPECT_EQ(safeText(QStringLiteral("code 123456 in 1234567"), {QStringLiteral("123456"), QStringLiteral("1234567")}),
              QStringLiteral("code [скрыто] in [скрыто]"));
    // Empty secrets leave the text unchanged.
    EXPECT_EQ(safeText(QStringLiteral("nothing"), {QString(), QString()}), QStringLiteral("nothing"));
}

// Every non-empty secret is hidden, however short: a one-character password
// is still the password.
TEST_F(AppleAccountReplyTest, ShortSecretsAreHiddenInTheDetailToo)
{
    // These are a two-character and a one-character secret.
    const QList<QString> secrets{QStringLiteral("Q7"), QStringLiteral("x")};
    const QByteArray output = R"({"error":"bad password Q7 for x"})";
    const AppleAccountReply reply = parseAppleAccountReply(Op::Login, output, 1, secrets);
    EXPECT_FALSE(reply.message.contains(QStringLiteral("Q7")));
    EXPECT_FALSE(reply.failDetail.contains(QStringLiteral("Q7"))) << reply.failDetail.toStdString();
    // The leading blank aims the check at the standalone secret "x".
    EXPECT_FALSE(reply.failDetail.contains(QStringLiteral(" x"))) << reply.failDetail.toStdString();
    EXPECT_TRUE(reply.failDetail.contains(QStringLiteral("[скрыто]"))) << reply.failDetail.toStdString();
}

TEST_F(AppleAccountReplyTest, CleansControlCharactersAndCutsLongTexts)
{
    // ESC and a blank would open an announcer: the lone ESC here stands before a letter that cannot follow it.
    const QString text = QStringLiteral("\x1b[31mred\x1b[0m lone\x1bж esc\ttab\nline\rcr\x85" "c1\u200bzw");
    // Colour sequences are removed whole. A lone ESC, a carriage return and U+0085 each become a
    // blank, while tab, line feed and the zero-width space stay.
    EXPECT_EQ(safeText(text, {}), QStringLiteral("red lone ж esc\ttab\nline cr c1\u200bzw"));
    // The two leading blanks are trimmed before the cut: 2002 units go in, and 1600 letters come
    // out.
    EXPECT_EQ(safeText(QStringLiteral("  ") + QString(2000, QLatin1Char('a')), {}).size(), 1600);
    // The three carriage returns become blanks and are then trimmed, leaving 1598.
    EXPECT_EQ(safeText(QString(1598, QLatin1Char('a')) + QStringLiteral("\r\r\r"), {}).size(), 1598);

    // A 2000-unit error message is cut the same way, to 1600.
    const QByteArray longError = QByteArray(R"({"error":")") + QByteArray(2000, 'e') + "\"}";
    EXPECT_EQ(parseAppleAccountReply(Op::Info, longError, 1, {}).message.size(), 1600);
}

TEST_F(AppleAccountReplyTest, ADamagedCookieJarIsMovedAside)
{
    const std::string jar = ipatoolCookieJarPath();
    ASSERT_FALSE(jar.empty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(jar)).absolutePath()));
    // The jar is written with well-formed content, so moving it aside is triggered by the error
    // text alone, not by the file's content.
    ASSERT_TRUE(test::writeFileBytes(jar, "[]")) << "even a jar that looks fine";

    // The error reports a cookie-jar load failure and contains the secret pw1.
    const QByteArray output = R"({"error":"failed to create cookie jar: cannot load cookies: secret pw1"})";
    const AppleAccountReply reply = parseAppleAccountReply(Op::Login, output, 1, {QStringLiteral("pw1")});
    EXPECT_EQ(reply.kind, 3);
    EXPECT_FALSE(reply.message.isEmpty());
    EXPECT_TRUE(reply.message.startsWith(QStringLiteral("Файл сеанса ipatool"))) << "the Russian advice";
    EXPECT_FALSE(reply.failDetail.contains(QStringLiteral("pw1")));
    // The jar is moved, not deleted: its old path is empty, and one file matching
    // cookies.unreadable-* appears in the same folder.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(jar)));
    EXPECT_EQ(QDir(QFileInfo(QString::fromStdString(jar)).absolutePath())
                  .entryList({QStringLiteral("cookies.unreadable-*")})
                  .size(),
              1);
}

} // namespace
} // namespace kestrun::ui
