#include "catalog/artwork_fetch.h"

#include "catalog/app_artwork.h"
#include "platform/http.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace kestrun::ui {
namespace {

constexpr std::size_t kLookupBatch = 100;
constexpr int kLookupTimeoutSeconds = 20;
constexpr int kDownloadTimeoutSeconds = 30;

// Downloads one icon beside its place and moves it in only when it is a
// whole answer of a sane size.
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
    if (!response.error.empty() || response.status != 200 || size < 1 || size > kArtworkFileLimit) {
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

std::map<qint64, std::string> lookUp(const std::vector<qint64>& batch, const std::string& storefront)
{
    try {
        const HttpResponse response = getJson(artworkLookupUrl(batch, storefront), {}, kLookupTimeoutSeconds);
        if (response.error.empty() && response.status == 200)
            return parseArtworkLookup(QByteArray::fromStdString(response.body));
    } catch (...) {
    }
    return {};
}

// The Store IDs whose icon did not arrive, in their order.
std::vector<qint64> lookUpAll(
    const std::vector<qint64>& storeIds, const std::string& storefront, const std::function<void(qint64)>& iconArrived)
{
    std::vector<qint64> kept;
    for (std::size_t start = 0; start < storeIds.size(); start += kLookupBatch) {
        const std::vector<qint64> batch(storeIds.begin() + static_cast<std::ptrdiff_t>(start),
            storeIds.begin() + static_cast<std::ptrdiff_t>(std::min(start + kLookupBatch, storeIds.size())));
        const std::map<qint64, std::string> icons = lookUp(batch, storefront);
        for (const qint64 storeId : batch) {
            const auto icon = icons.find(storeId);
            if (icon != icons.end() && downloadIcon(storeId, icon->second))
                iconArrived(storeId);
            else
                kept.push_back(storeId);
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
    for (const std::string& storefront : artworkStorefronts()) {
        if (remaining.empty())
            break;
        remaining = lookUpAll(remaining, storefront, fetch.iconArrived);
    }

    std::map<qint64, qint64> misses = fetch.misses;
    const qint64 now = fetch.now();
    for (const qint64 storeId : remaining)
        misses[storeId] = now;
    std::erase_if(misses, [](const auto& miss) { return QFile::exists(artworkCachePath(miss.first)); });
    saveArtworkMisses(misses);
}

} // namespace kestrun::ui
