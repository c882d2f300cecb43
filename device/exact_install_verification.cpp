#include "device/exact_install_verification.h"

#include "platform/json_structure.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QRegularExpression>
#include <optional>
#include <string_view>

namespace kestrun::ui {
namespace {

constexpr std::size_t kMaxOutputBytes = 16 * 1024 * 1024;
constexpr int kMaxDepth = 128;
constexpr qsizetype kMaxBundleUnits = 255;
constexpr qsizetype kMaxVersionUnits = 255;

// go-ios separates its values with these; any other byte between them means
// the stream is not what go-ios writes.
bool isStreamBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The length of the JSON value that opens at `begin`, found by counting
// brackets outside strings (their kinds are left to the parser); 0 when it
// nests deeper than 128 or the output ends before it closes.
std::size_t valueLength(std::string_view text, std::size_t begin)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t at = begin; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return 0;
        } else if ((c == ']' || c == '}') && --depth == 0) {
            return at + 1 - begin;
        }
    }
    return 0;
}

bool optionalString(const QJsonObject& object, QLatin1String key, QString& out)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out = QString();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return out.size() <= kMaxVersionUnits;
}

bool validBundle(const QString& text)
{
    // Compiled here, once, so that the threads that share it only read it.
    static const QRegularExpression pattern = [] {
        QRegularExpression labels(QStringLiteral("\\A[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\z"));
        labels.optimize();
        return labels;
    }();
    return !text.isEmpty() && text.size() <= kMaxBundleUnits && pattern.match(text).hasMatch();
}

bool isAbsentNullOrEmpty(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull() || (value.isString() && value.toString().isEmpty());
}

// A log line of go-ios that reports nothing wrong. One that does, however it
// says so, means the listing after it cannot be trusted.
bool isCleanLogLine(const QJsonObject& object)
{
    const QJsonValue level = object.value(QLatin1String("level"));
    if (!level.isString() || !object.value(QLatin1String("msg")).isString())
        return false;
    const QString severity = level.toString().toLower();
    if (severity == QLatin1String("error") || severity == QLatin1String("fatal") || severity == QLatin1String("panic"))
        return false;
    if (!isAbsentNullOrEmpty(object.value(QLatin1String("err")))
        || !isAbsentNullOrEmpty(object.value(QLatin1String("error"))))
        return false;
    const QJsonValue success = object.value(QLatin1String("success"));
    return success.isUndefined() || (success.isBool() && success.toBool());
}

bool readAppList(const QJsonArray& list, QHash<QString, InstalledApp>& apps)
{
    apps.reserve(list.size());
    for (const QJsonValue element : list) {
        if (!element.isObject())
            return false;
        const QJsonObject object = element.toObject();
        const QJsonValue identifier = object.value(QLatin1String("CFBundleIdentifier"));
        if (!identifier.isString())
            return false;
        const QString bundle = identifier.toString();
        if (!validBundle(bundle) || apps.contains(bundle))
            return false;
        InstalledApp app;
        if (!optionalString(object, QLatin1String("CFBundleShortVersionString"), app.shortVersion)
            || !optionalString(object, QLatin1String("CFBundleVersion"), app.buildVersion))
            return false;
        const QJsonValue demoted = object.value(QLatin1String("IsDemotedApp"));
        if (demoted.isBool())
            app.demoted = demoted.toBool();
        else if (!demoted.isUndefined() && !demoted.isNull())
            return false;
        apps.insert(bundle, app);
    }
    return true;
}

// The identifier as Qt text, or nothing when its bytes are not exact UTF-8
// or it is no bundle identifier.
std::optional<QString> exactBundle(const std::string& bundleId)
{
    const QString text = QString::fromUtf8(bundleId.data(), static_cast<qsizetype>(bundleId.size()));
    const QByteArray again = text.toUtf8();
    if (std::string_view(again.constData(), static_cast<std::size_t>(again.size())) != bundleId || !validBundle(text))
        return std::nullopt;
    return text;
}

} // namespace

InstalledApps parseInstalledApps(const CommandResult& result)
{
    const std::string_view output = result.output;
    if (!result.started || result.exitCode != 0 || !result.error.empty() || output.empty()
        || output.size() > kMaxOutputBytes)
        return {};

    std::size_t at = output.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    bool listSeen = false;
    QHash<QString, InstalledApp> apps;
    for (;;) {
        while (at < output.size() && isStreamBlank(output[at]))
            ++at;
        if (at == output.size())
            break;
        if (output[at] != '[' && output[at] != '{')
            return {};
        const std::size_t length = valueLength(output, at);
        if (length == 0)
            return {};
        const std::string_view value = output.substr(at, length);
        at += length;
        // Each value on its own: the log lines around the list never have to
        // form one document with it.
        if (!detail::jsonHasUniqueObjectKeys(value))
            return {};
        const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray::fromRawData(value.data(), static_cast<qsizetype>(value.size())));
        if (document.isNull())
            return {};
        if (document.isObject()) {
            if (!isCleanLogLine(document.object()))
                return {};
            continue;
        }
        if (listSeen || !readAppList(document.array(), apps))
            return {};
        listSeen = true;
    }
    if (!listSeen)
        return {};
    return InstalledApps { true, std::move(apps) };
}

DeviceOutcome confirmExactInstalledApp(
    const CommandResult& after, const std::string& bundleId, const InstalledApps& before)
{
    const std::optional<QString> bundle = exactBundle(bundleId);
    if (!bundle || !before.ok)
        return DeviceOutcome::NotConfirmed;
    const InstalledApps now = parseInstalledApps(after);
    const auto installed = now.apps.constFind(*bundle);
    if (!now.ok || installed == now.apps.cend() || installed->demoted)
        return DeviceOutcome::NotConfirmed;
    const auto previous = before.apps.constFind(*bundle);
    if (previous == before.apps.cend() || previous->demoted)
        return DeviceOutcome::Confirmed;
    // QString counts a null text equal to an empty one, as wanted here.
    const bool sameBuild
        = previous->shortVersion == installed->shortVersion && previous->buildVersion == installed->buildVersion;
    return sameBuild ? DeviceOutcome::NotConfirmed : DeviceOutcome::Confirmed;
}

bool isDemotedPlaceholder(const CommandResult& listing, const std::string& bundleId)
{
    const InstalledApps apps = parseInstalledApps(listing);
    const auto found = apps.apps.constFind(QString::fromUtf8(bundleId.data(), static_cast<qsizetype>(bundleId.size())));
    return apps.ok && found != apps.apps.cend() && found->demoted;
}

} // namespace kestrun::ui
