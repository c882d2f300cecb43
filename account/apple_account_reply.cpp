/*
 * Turns the merged output and exit code of one ipatool account call into an AppleAccountReply.
 * parseAppleAccountReply first looks for a report of an unreadable cookie jar. It then folds every
 * JSON object found in the output into one Reading through readLines and picks the reply in a
 * fixed order: a code request on sign-in, a keychain-only failure outside sign-in, a failure or
 * non-zero exit, an unreadable output or one without a success object, a sign-out, and last a
 * signed-in account. Failing branches go through failure(), which also fills the sign-in
 * classification fields. Texts are masked against the call's secrets before terminal cleaning and
 * again after it, then cut.
 */
#include "account/apple_account_reply.h"

#include "account/apple_login_failure.h"
#include "account/ipatool_advice.h"
#include "account/ipatool_cookie_jar.h"
#include "account/ipatool_output.h"
#include "account/secret_masking.h"
#include "platform/json_scanners.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::ui {

namespace {

// Cap in UTF-16 units that safeText applies after all masking.
constexpr qsizetype kLongestText = 1600;
constexpr qsizetype kLongestName = 200;
constexpr qsizetype kLongestEmail = 320;
// How many bytes of raw output stand in for the detail of a failed sign-in when no JSON object was
// found.
constexpr qsizetype kRawDetailBytes = 2048;

const QString kCodeRequired = QStringLiteral(
    "Apple прислала код. Введите шесть цифр, пароль повторять не нужно. Код приходит только на верный пароль. "
    "Нет кода за две минуты: пароль набран с ошибкой, введите его заново.");
// Message for a code request seen in output that also holds an unreadable line.
const QString kIncompleteCodeReply = QStringLiteral(
    "Apple запросила код проверки, но ответ пришёл неполным. Введите пароль и нажмите «Войти» ещё раз, затем "
    "введите код, который придёт на iPhone.");
// Replaces a sign-in detail that contains "something went wrong".
const QString kSomethingWentWrong = QStringLiteral(
    "Apple не приняла вход. Если вводили код, проверьте цифры и нажмите «Подтвердить код» ещё раз. Если код "
    "устарел, нажмите «Ввести пароль заново», и Apple пришлёт новый.");

// Keeps only non-empty secrets, converted to UTF-8 for the std::string masking helpers.
std::vector<std::string> utf8Secrets(const QList<QString>& secrets)
{
    std::vector<std::string> result;
    for (const QString& secret : secrets) {
        if (!secret.isEmpty())
            result.push_back(secret.toStdString());
    }
    return result;
}

// Matches either phrase case-insensitively anywhere in the text, so the same test serves both the
// error field and the message field.
bool codeRequired(const QString& text)
{
    return text.contains(QLatin1String("2fa code is required"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("auth code is required"), Qt::CaseInsensitive);
}

// A present, non-null error decides alone: any non-string value or any non-empty string is a
// failure, while {"error":""} falls through to the next tests. Next comes success:false, then a
// level of error or fatal. For example, {"success":true,"level":"error"} still counts as a
// failure.
bool isFailureObject(const QJsonObject& object)
{
    const QJsonValue error = object.value(QLatin1String("error"));
    if (!error.isUndefined() && !error.isNull())
        return !error.isString() || !error.toString().isEmpty();
    const QJsonValue success = object.value(QLatin1String("success"));
    if (success.isBool() && !success.toBool())
        return true;
    const QString level = object.value(QLatin1String("level")).toString();
    return level == QLatin1String("error") || level == QLatin1String("fatal");
}

// What all the JSON lines of one output say together.
struct Reading {
    // Set as soon as jsonObjectsIn yields any candidate, even one that fails to parse. failure()
    // uses it to choose between lastMessage and raw output.
    bool anyObject = false;
    // Set by a candidate that does not parse as an object, or by a success field that is not a
    // bool. It blocks the code-required reply, the keychain-only reply and any success.
    bool unreadable = false;
    bool codeSeen = false;
    // The last non-empty message, so later lines override earlier ones.
    QString lastMessage;
    bool failureSeen = false;
    // Taken from the last failing object: its error when that converts to a non-empty string, else
    // its message. A non-string error, such as an object, therefore falls back to the message.
    QString failureText;
    // Starts true and is only ever cleared, so it stays true when there are no failures at all;
    // callers test failureSeen first.
    bool keychainOnly = true;
    std::optional<QJsonObject> lastSuccess;
};

Reading readLines(const std::string& output)
{
    Reading reading;
    for (const std::string& text : jsonObjectsIn(output)) {
        reading.anyObject = true;
        const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        if (!document.isObject()) {
            reading.unreadable = true;
            continue;
        }
        const QJsonObject object = document.object();
        const QJsonValue success = object.value(QLatin1String("success"));
        // The object is still read further; only the output as a whole is marked unreadable.
        if (!success.isUndefined() && !success.isBool())
            reading.unreadable = true;
        const QString error = object.value(QLatin1String("error")).toString();
        const QString message = object.value(QLatin1String("message")).toString();
        if (codeRequired(error) || codeRequired(message))
            reading.codeSeen = true;
        if (!message.isEmpty())
            reading.lastMessage = message;
        if (isFailureObject(object)) {
            reading.failureSeen = true;
            reading.failureText = error.isEmpty() ? message : error;
            const QString lower = reading.failureText.toLower();
            // Any failure naming neither missing-item phrase clears keychainOnly for good. For
            // example, a missing keyring item followed by a network error leaves it false.
            if (!lower.contains(QLatin1String("could not be found in the keyring"))
                && !lower.contains(QLatin1String("item could not be found")))
                reading.keychainOnly = false;
        }
        // A later success object replaces an earlier one.
        if (success.isBool() && success.toBool())
            reading.lastSuccess = object;
    }
    return reading;
}

AppleAccountReply failure(AppleAccountOperation operation, const std::string& output, const Reading& reading,
    int exitCode, const QString& detail, bool incompleteCode, const QList<QString>& secrets)
{
    AppleAccountReply reply;
    reply.kind = 3;
    const bool login = operation == AppleAccountOperation::Login;
    // Classification fields are filled only for sign-in, as the header states.
    if (login) {
        QString source = detail;
        if (source.isEmpty()) {
            // With no detail, the source is the last message when any JSON was found. Otherwise it
            // is the first 2048 bytes of raw output, for example an error printed without JSON.
            source = reading.anyObject ? reading.lastMessage
                                       : QString::fromUtf8(output.data(),
                                           std::min<qsizetype>(kRawDetailBytes, static_cast<qsizetype>(output.size())));
            if (source.isEmpty())
                source = reading.lastMessage;
        }
        reply.failDetail = loginFailDetail(source, secrets);
        reply.channelRefused = isChannelRefusal(output);
        // Tested only when not refused, which keeps the two flags exclusive.
        reply.channelUnreachable = !reply.channelRefused && isChannelUnreachable(output);
        reply.failCategory = QString::fromStdString(appleLoginFailCategory(output));
        reply.codeFormatRejected = ipatoolRejectedCodeFormat(output);
        reply.mayHaveReachedApple = loginMayHaveReachedApple(output);
    }
    // The classification above is kept; only the message is replaced.
    if (incompleteCode) {
        reply.message = kIncompleteCodeReply;
        return reply;
    }
    if (!detail.isEmpty()) {
        // The detail is humanized first, falling back to the raw detail when that gives nothing.
        // The result is then masked and cut by safeText.
        QString text = QString::fromStdString(humanize(detail.toStdString()));
        if (text.isEmpty())
            text = detail;
        if (login && text.contains(QLatin1String("something went wrong"), Qt::CaseInsensitive))
            text = kSomethingWentWrong;
        reply.message = safeText(text, secrets);
    }
    if (reply.message.isEmpty()) {
        // Fallback when no text is left. Exit code 1 gives "(код 1)". Exit 0 means the call ended
        // without a usable success.
        reply.message = exitCode != 0
            ? QStringLiteral("ipatool завершил операцию с ошибкой (код %1). Повторите попытку.").arg(exitCode)
            : QStringLiteral("ipatool не подтвердил результат операции. Повторите проверку сеанса.");
    }
    return reply;
}

// Rejects an email that is empty, longer than 320 units, lacks '@', or holds CR or LF. "a@b"
// passes; a value with a line break does not.
bool usableEmail(const QString& email)
{
    return !email.isEmpty() && email.size() <= kLongestEmail && email.contains(QLatin1Char('@'))
        && !email.contains(QLatin1Char('\n')) && !email.contains(QLatin1Char('\r'));
}

} // namespace

QString terminalText(QString text)
{
    // Removes CSI-style sequences such as ESC[31m or ESC[?25l: parameter bytes, then intermediate
    // bytes, then one final byte.
    static const QRegularExpression ansiSequence(QStringLiteral("\\x1b\\[[0-9;?]*[ -/]*[@-~]"));
    text.remove(ansiSequence);
    // A carriage return also becomes a space, since only line feed and tab are kept.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return text.trimmed();
}

QString maskedTerminalText(const QString& text, const std::vector<std::string>& secrets)
{
    // The forms are built once and used for both masking passes.
    const std::vector<std::string> forms = secretForms(secrets);
    const QString cleaned = terminalText(QString::fromStdString(maskForms(text.toStdString(), forms)));
    return QString::fromStdString(maskForms(cleaned.toStdString(), forms));
}

QString safeText(const QString& text, const QList<QString>& secrets)
{
    return maskedTerminalText(text, utf8Secrets(secrets)).left(kLongestText);
}

QString loginFailDetail(const QString& text, const QList<QString>& secrets)
{
    const std::vector<std::string> hidden = utf8Secrets(secrets);
    // The same non-empty secrets reach safeAppleLoginFailDetail, which is applied to text that
    // safeText has already masked and cut.
    return QString::fromStdString(safeAppleLoginFailDetail(safeText(text, secrets).toStdString(), hidden));
}

AppleAccountReply parseAppleAccountReply(
    AppleAccountOperation operation, const QByteArray& output, int exitCode, const QList<QString>& secrets)
{
    const std::string text = output.toStdString();
    const bool login = operation == AppleAccountOperation::Login;

    // A damaged jar is moved aside with true here, against false before each start. The reply
    // keeps the default kind 3.
    if (ipatoolOutputReportsUnreadableJar(text)) {
        quarantineUnreadableIpatoolCookieJar(ipatoolCookieJarPath(), true);
        AppleAccountReply reply;
        reply.message = QString::fromStdString(humanize(text));
        if (login)
            reply.failDetail = loginFailDetail(QString::fromUtf8(output), secrets);
        return reply;
    }

    const Reading reading = readLines(text);
    // Every failure path shares the operation, raw text, reading, exit code and secrets; only the
    // detail and the incomplete-code flag vary.
    const auto fail = [&](const QString& detail, bool incompleteCode = false) {
        return failure(operation, text, reading, exitCode, detail, incompleteCode, secrets);
    };
    // Prefers the last failure's text over the last plain message.
    const QString failureOrMessage = reading.failureSeen ? reading.failureText : reading.lastMessage;

    // Checked before the exit code, so a code request wins even when ipatool exited non-zero.
    if (login && reading.codeSeen) {
        if (!reading.unreadable) {
            AppleAccountReply reply;
            reply.kind = 2;
            reply.message = kCodeRequired;
            return reply;
        }
        return fail(failureOrMessage, true);
    }
    if (!login && reading.failureSeen) {
        // For a session check or sign-out, failures that only name a missing keyring item are
        // reported as kind 1, not signed in, rather than as an error.
        if (!reading.unreadable && reading.keychainOnly) {
            AppleAccountReply reply;
            reply.kind = 1;
            reply.message = QStringLiteral("Вход в Apple Account не выполнен.");
            return reply;
        }
        return fail(reading.failureText);
    }
    if (exitCode != 0 || reading.failureSeen)
        return fail(failureOrMessage);
    // Exit 0 with no failure still needs a readable output that holds a success object.
    if (reading.unreadable || !reading.lastSuccess)
        return fail(reading.lastMessage);
    if (operation == AppleAccountOperation::Revoke) {
        // A sign-out needs no account data from the success object.
        AppleAccountReply reply;
        reply.kind = 1;
        reply.message = QStringLiteral("Вы вышли из Apple Account на этом компьютере.");
        return reply;
    }
    // The email comes from the last success object and is trimmed before the checks.
    const QString email = reading.lastSuccess->value(QLatin1String("email")).toString().trimmed();
    if (!usableEmail(email))
        return fail(reading.lastMessage);
    AppleAccountReply reply;
    reply.kind = 0;
    reply.email = safeText(email, secrets);
    // The name is cut to 200 units after masking and after safeText's 1600-unit cap.
    reply.name = safeText(reading.lastSuccess->value(QLatin1String("name")).toString(), secrets).left(kLongestName);
    reply.message = login ? QStringLiteral("Вход в Apple Account выполнен.")
                          : QStringLiteral("Сеанс Apple Account найден в ipatool.");
    return reply;
}

} // namespace kestrun::ui
