/*
 * Fetches the icons that shown catalogue rows lack, in the background, and sets each arrived icon
 * on the matching rows. loadArtwork gathers the Store IDs that have neither a cached file nor a
 * recent miss and hands them to runArtworkFetch in one job. Each arrival is posted to the window,
 * where applyArtwork sets it on column 0. m_artworkJobRunning is cleared by a posted call when the
 * fetch returns, or through the failure callback when the job cannot start or throws.
 */
#include "app/main_window.h"
#include "catalog/artwork_fetch.h"

#include <QFile>
#include <QTableWidget>
#include <set>

namespace kestrun::ui {

// One job at a time fetches the icons that the shown rows lack; rows filled
// while it runs get theirs from the next fill after it.
void MainWindow::loadArtwork()
{
    if (m_artworkJobRunning || m_closing)
        return;
    ArtworkFetch fetch;
    fetch.misses = loadArtworkMisses();
    const qint64 now = m_artworkClock();
    // A Store ID repeated across rows is fetched once: insert's second is false for a repeat.
    std::set<qint64> collected;
    for (const RecommendedApp& app : m_shownCatalog) {
        const qint64 storeId = app.storeId;
        if (storeId <= 0 || !collected.insert(storeId).second || QFile::exists(artworkCachePath(storeId)))
            continue;
        const auto miss = fetch.misses.find(storeId);
        // A recorded miss younger than kArtworkMissLifetimeSeconds is not retried; an older one is
        // tried again.
        if (miss != fetch.misses.end() && now - miss->second < kArtworkMissLifetimeSeconds)
            continue;
        fetch.storeIds.push_back(storeId);
    }
    if (fetch.storeIds.empty())
        return;

    // Set before the job starts, so a fill during the run returns early instead of starting a
    // second job.
    m_artworkJobRunning = true;
    const WindowGuard guard = windowGuard();
    fetch.now = m_artworkClock;
    fetch.curatedUrl = m_curatedArtworkUrl;
    fetch.iconArrived = [guard](qint64 storeId) {
        postToWindow(guard, [storeId](MainWindow& window) { window.applyArtwork(storeId); });
    };
    inBackground(
        [guard, fetch = std::move(fetch)] {
            runArtworkFetch(fetch);
            postToWindow(guard, [](MainWindow& window) { window.m_artworkJobRunning = false; });
        },
        [this] { m_artworkJobRunning = false; });
}

void MainWindow::applyArtwork(qint64 storeId)
{
    if (!m_catalogTable)
        return;
    const QIcon icon = cachedArtworkIcon(storeId);
    if (icon.isNull())
        return;
    // Bounded by both sizes, so neither the list nor the table is read past its end if their
    // lengths differ.
    const int rows = std::min(int(m_shownCatalog.size()), m_catalogTable->rowCount());
    for (int row = 0; row < rows; ++row) {
        if (m_shownCatalog[std::size_t(row)].storeId != storeId)
            continue;
        if (QTableWidgetItem* item = m_catalogTable->item(row, 0))
            item->setIcon(icon);
    }
}

} // namespace kestrun::ui
