/*
 * Looks up which App Store item carries a bundle identifier, through the lookup service at
 * appStoreLookupBaseUrl, and picks the matching item out of the JSON reply. lookUpBundleInAppStore
 * asks each storefront in turn and records the latest failure and whether any storefront replied
 * with 200. It hands each 200 body to bundleLookupMatch and stops at the first match.
 * bundleLookupMatch refuses bodies that jsonHasUniqueObjectKeys rejects, then takes the first
 * object whose bundleId equals the wanted one in any letter case and whose trackId is usable.
 */
#include "prepare/app_store_lookup.h"

#include "platform/http.h"
#include "platform/json_structure.h"
#include "platform/service_addresses.h"
#include "prepare/whole_characters.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <exception>

namespace kestrun::ui {
namespace {

constexpr int kTimeoutSeconds = 15;
constexpr double kLargestTrackId = 9007199254740991.0; // 2^53 - 1, exact in a double
constexpr qsizetype kNameLimit = 120;

// entity=software and limit=1 ask for a single software item; the storefront and the identifier
// are pasted in as they stand.
std::string lookupUrl(const std::string& storefront, const std::string& bundleId)
{
    // The identifier holds only ASCII letters, digits, '.' and '-': nothing to encode.
    return appStoreLookupBaseUrl() + "/lookup?entity=software&limit=1&country=" + storefront + "&bundleId=" + bundleId;
}

} // namespace

std::optional<BundleLookupMatch> bundleLookupMatch(const std::string& body, const std::string& bundleId)
{
    const QByteArray bytes = QByteArray::fromStdString(body);
    // Refusing the body before parsing means Qt's own pick among repeated keys never decides the
    // result.
    if (bytes.isEmpty() || !detail::jsonHasUniqueObjectKeys(bytes))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonValue results = document.object().value(QStringLiteral("results"));
    // Unparsable JSON gives a null document, whose object() is empty, so results is not an array
    // and this check refuses it.
    if (!document.isObject() || !results.isArray())
        return std::nullopt;
    const QString wanted = QString::fromStdString(bundleId);
    for (const QJsonValue& element : results.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject item = element.toObject();
        const QString itemBundleId = item.value(QStringLiteral("bundleId")).toString();
        if (itemBundleId.isEmpty() || itemBundleId.compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        const QJsonValue trackId = item.value(QStringLiteral("trackId"));
        if (!trackId.isDouble())
            continue;
        const double id = trackId.toDouble();
        // Example: 284882215 passes, while 0 and 1.5 are skipped. Above 2^53 - 1 a double no
        // longer holds every whole number, so the cast to int64 could name the wrong item.
        if (!(id >= 1 && id <= kLargestTrackId && std::floor(id) == id))
            continue;
        BundleLookupMatch match;
        match.storeId = static_cast<std::int64_t>(id);
        // Stored as the item spells it, which may differ in case from the identifier asked for.
        match.bundleId = itemBundleId.toStdString();
        match.name = leftWholeCharacters(item.value(QStringLiteral("trackName")).toString().simplified(), kNameLimit);
        return match;
    }
    return std::nullopt;
}

BundleLookupOutcome lookUpBundleInAppStore(const std::string& bundleId)
{
    BundleLookupOutcome outcome;
    // "ru" is tried first; a 200 reply without a match goes on to "us", and a match in "ru" ends
    // the loop.
    for (const char* storefront : { "ru", "us" }) {
        try {
            const HttpResponse response = getJson(lookupUrl(storefront, bundleId), {}, kTimeoutSeconds);
            if (!response.error.empty()) {
                // failure is overwritten on each failure and never cleared, so it holds the last
                // failing storefront's text even when another one answered.
                outcome.failure = QString::fromStdString(response.error);
                continue;
            }
            if (response.status != 200) {
                outcome.failure = QStringLiteral("App Store ответил кодом %1.").arg(response.status);
                continue;
            }
            // Set before the body is read, so a 200 reply whose parsing throws still counts as
            // answered.
            outcome.answered = true;
            outcome.match = bundleLookupMatch(response.body, bundleId);
            if (outcome.match)
                break;
        } catch (const std::exception& error) {
            // A 200 reply that broke the reader still counts as answered.
            outcome.failure = QString::fromStdString(error.what());
        }
    }
    return outcome;
}

} // namespace kestrun::ui
