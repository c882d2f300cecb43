#include "catalog/artwork_fetch.h"

#include "catalog/app_artwork.h"
#include "platform/http.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <set>

namespace kestrun::ui {
namespace {

constexpr std::size_t kLookupBatch = 100;
constexpr int kLookupTimeoutSeconds = 20;
constexpr int kDownloadTimeoutSeconds = 30;

// Downloads one icon beside its place and moves it in only when it is a
// whole answer of a sane size that decodes as a picture of a sane size.
bool downloadIcon(qint64 storeId, const std::string& url)
{
    const QString target = artworkCachePath(storeId);
    const QString part = target + QStringLiteral(".part");
    HttpResponse response;
    try {
        response = downloadToFile(url, part.toStdString(), {}, kDownloadTimeoutSeconds, kArtworkFileLimit);
    } catch (...) {
        response.error = "download failed";
    }
    const qint64 size = QFileInfo(part).size();
    if (!response.error.empty() || response.status != 200 || size < 1 || size > kArtworkFileLimit
        || readArtworkImage(part).isNull()) {
        QFile::remove(part);
        return false;
    }
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        return false;
    }
    return true;
}

// The icons a storefront names; nothing when it gave no readable answer.
std::optional<std::map<qint64, std::string>> lookUp(const std::vector<qint64>& batch, const std::string& storefront)
{
    try {
        const HttpResponse response = getJson(artworkLookupUrl(batch, storefront), {}, kLookupTimeoutSeconds);
        if (!response.error.empty() || response.status != 200)
            return std::nullopt;
        const QByteArray body = QByteArray::fromStdString(response.body);
        if (!QJsonDocument::fromJson(body).isObject())
            return std::nullopt;
        return parseArtworkLookup(body);
    } catch (...) {
    }
    return std::nullopt;
}

// The Store IDs whose icon did not arrive, in their order. Those that a
// storefront gave no answer for, or whose icon did not come, join `unsure`.
std::vector<qint64> lookUpAll(const std::vector<qint64>& storeIds, const std::string& storefront,
    const std::function<void(qint64)>& iconArrived, std::set<qint64>& unsure)
{
    std::vector<qint64> kept;
    for (std::size_t start = 0; start < storeIds.size(); start += kLookupBatch) {
        const std::vector<qint64> batch(storeIds.begin() + static_cast<std::ptrdiff_t>(start),
            storeIds.begin() + static_cast<std::ptrdiff_t>(std::min(start + kLookupBatch, storeIds.size())));
        const std::optional<std::map<qint64, std::string>> icons = lookUp(batch, storefront);
        for (const qint64 storeId : batch) {
            if (!icons) {
                unsure.insert(storeId);
                kept.push_back(storeId);
                continue;
            }
            const auto icon = icons->find(storeId);
            if (icon == icons->end()) {
                kept.push_back(storeId);
            } else if (downloadIcon(storeId, icon->second)) {
                iconArrived(storeId);
            } else {
                unsure.insert(storeId);
                kept.push_back(storeId);
            }
        }
    }
    return kept;
}

} // namespace

void runArtworkFetch(const ArtworkFetch& fetch)
{
    QDir().mkpath(artworkCacheDirectory());

    std::vector<qint64> remaining;
    for (const qint64 storeId : fetch.storeIds) {
        const std::optional<std::string> url = fetch.curatedUrl ? fetch.curatedUrl(storeId) : std::nullopt;
        if (url && downloadIcon(storeId, *url))
            fetch.iconArrived(storeId);
        else
            remaining.push_back(storeId);
    }
    // A miss is known only when every storefront answered without the app: a
    // network failure or an icon that did not come says nothing about it.
    std::set<qint64> unsure;
    for (const std::string& storefront : artworkStorefronts()) {
        if (remaining.empty())
            break;
        remaining = lookUpAll(remaining, storefront, fetch.iconArrived, unsure);
    }

    std::map<qint64, qint64> misses = fetch.misses;
    const qint64 now = fetch.now();
    for (const qint64 storeId : remaining) {
        if (!unsure.count(storeId))
            misses[storeId] = now;
    }
    std::erase_if(misses, [](const auto& miss) { return QFile::exists(artworkCachePath(miss.first)); });
    saveArtworkMisses(misses);
}

} // namespace kestrun::ui
