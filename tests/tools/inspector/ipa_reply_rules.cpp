#include "tests/tools/inspector/ipa_reply_rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <set>
#include <string>
#include <vector>

namespace kestrun::test {
namespace {

bool matches(const QString& pattern, const QString& text)
{
    return QRegularExpression(pattern).match(text).hasMatch();
}

bool decimal(const QJsonValue& value, qint64& out)
{
    out = 0;
    if (!value.isString() || !matches(QStringLiteral("\\A[1-9][0-9]{0,18}\\z"), value.toString()))
        return false;
    bool ok = false;
    out = value.toString().toLongLong(&ok);
    return ok && out > 0;
}

} // namespace

bool hasUniqueObjectKeys(const QByteArray& json)
{
    std::vector<std::set<std::string>> open; // one set per open object, none for arrays
    std::vector<bool> isObject;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[') {
            isObject.push_back(c == '{');
            if (c == '{')
                open.emplace_back();
        } else if (c == '}' || c == ']') {
            if (isObject.empty())
                return false;
            if (isObject.back())
                open.pop_back();
            isObject.pop_back();
        } else if (c == '"') {
            std::string text;
            for (++i; i < json.size() && json[i] != '"'; ++i) {
                if (json[i] == '\\')
                    text += json[i++];
                text += json[i];
            }
            qsizetype next = i + 1;
            while (next < json.size() && QByteArrayLiteral(" \t\r\n").contains(json[next]))
                ++next;
            const bool isKey = next < json.size() && json[next] == ':';
            if (isKey && (isObject.empty() || !isObject.back() || !open.back().insert(text).second))
                return false;
        }
    }
    return true;
}

IpaReplyVerdict readIpaReply(const QByteArray& reply, int exitCode, const IpaReplyExpectation& expectation)
{
    IpaReplyVerdict verdict;
    if (reply.isEmpty() || reply.size() > 16384 || expectation.storeId < 1)
        return verdict;
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isObject() || !hasUniqueObjectKeys(reply))
        return verdict;
    QJsonObject object = document.object();
    if (!object.value(QStringLiteral("schema_version")).isDouble()
        || object.value(QStringLiteral("schema_version")).toDouble() != 1.0
        || !object.value(QStringLiteral("success")).isBool())
        return verdict;
    if (!object.value(QStringLiteral("success")).toBool()) {
        verdict.acceptedSchema = true;
        const QJsonValue code = object.value(QStringLiteral("error_code"));
        verdict.errorCode = code.isString() && matches(QStringLiteral("\\A[a-z_]{1,32}\\z"), code.toString())
            ? code.toString()
            : QStringLiteral("unknown");
        return verdict;
    }
    if (expectation.appleTv || expectation.platformRequested) {
        const QString wanted = expectation.appleTv ? QStringLiteral("tvos") : QStringLiteral("ios");
        const QJsonValue platform = object.value(QStringLiteral("platform"));
        const QJsonValue minimumOs = object.value(QStringLiteral("minimum_os"));
        if (!platform.isString() || platform.toString() != wanted || !minimumOs.isString())
            return verdict;
        if (!minimumOs.toString().isEmpty()
            && !matches(QStringLiteral("\\A[0-9]{1,4}(?:\\.[0-9]{1,4}){0,3}\\z"), minimumOs.toString()))
            return verdict;
        verdict.platform = platform.toString();
        verdict.minimumOs = minimumOs.toString();
        object.remove(QStringLiteral("platform"));
        object.remove(QStringLiteral("minimum_os"));
    }
    if (exitCode != 0)
        return verdict;
    const QStringList fields { QStringLiteral("schema_version"), QStringLiteral("success"), QStringLiteral("store_id"),
        QStringLiteral("bundle_id"), QStringLiteral("ipa_sha256"), QStringLiteral("ipa_size") };
    if (object.size() != 6 && object.size() != 7)
        return verdict;
    for (const QString& field : fields) {
        if (!object.contains(field))
            return verdict;
    }
    if (object.size() == 7 && !object.contains(QStringLiteral("apple_id")))
        return verdict;
    if (object.contains(QStringLiteral("apple_id"))) {
        const QJsonValue appleId = object.value(QStringLiteral("apple_id"));
        if (!appleId.isString()
            || !matches(QStringLiteral("\\A[\\x21-\\x3f\\x41-\\x7e]{1,64}@[\\x21-\\x3f\\x41-\\x7e]{1,189}\\z"),
                appleId.toString()))
            return verdict;
        verdict.appleId = appleId.toString();
    }
    if (!decimal(object.value(QStringLiteral("store_id")), verdict.storeId) || verdict.storeId != expectation.storeId)
        return verdict;
    if (!decimal(object.value(QStringLiteral("ipa_size")), verdict.ipaSize) || verdict.ipaSize > 17179869184)
        return verdict;
    verdict.bundleId = object.value(QStringLiteral("bundle_id")).toString();
    verdict.sha256 = object.value(QStringLiteral("ipa_sha256")).toString();
    if (verdict.bundleId.size() > 255
        || !matches(QStringLiteral("\\A[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\z"), verdict.bundleId)
        || !matches(QStringLiteral("\\A[a-f0-9]{64}\\z"), verdict.sha256))
        return verdict;
    if (!expectation.bundleId.isEmpty() && expectation.bundleId != verdict.bundleId)
        return verdict;
    verdict.acceptedSchema = true;
    verdict.confirmed = true;
    return verdict;
}

} // namespace kestrun::test
