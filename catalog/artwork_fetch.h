#pragma once

#include <QtGlobal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::ui {

// One artwork job: the Store IDs without an icon, in table order, and the
// misses as they were when the job started.
struct ArtworkFetch {
    std::vector<qint64> storeIds;
    std::map<qint64, qint64> misses;
    // Seconds since the epoch, for the misses this job records.
    std::function<qint64()> now;
    // The compiled-in icon address of a Store ID, if any.
    std::function<std::optional<std::string>(qint64)> curatedUrl;
    // Told of each icon as soon as it is in the cache.
    std::function<void(qint64)> iconArrived;
};

// Fetches the icons into the artwork cache: compiled-in addresses first,
// then Apple's lookup storefront by storefront in batches of 100. Store IDs
// nobody had an icon for are remembered as misses. Blocking, for a
// background thread; touches only files.
void runArtworkFetch(const ArtworkFetch& fetch);

} // namespace kestrun::ui
