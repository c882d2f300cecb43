#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>
#include <string>
#include <vector>

// App Store icons for the catalogue table: the per-user cache of one PNG per
// Store ID, the memory of Store IDs no storefront had an icon for, the
// lookup request and reply, and the placeholder drawn until an icon arrives.
namespace kestrun::ui {

// A miss is honoured for a week: searched again once this many seconds passed.
inline constexpr qint64 kArtworkMissLifetimeSeconds = 604800;
// Largest icon file accepted.
inline constexpr qint64 kArtworkFileLimit = 2097152;
// Largest icon accepted, in pixels per side: decoding a bigger one would
// cost the window's thread seconds on every fill of the table.
inline constexpr int kArtworkPixelLimit = 1024;

// The folder "artwork" in the per-user application data folder.
QString artworkCacheDirectory();
QString artworkCachePath(qint64 storeId);

// The storefronts asked in turn: ru, us, gb, kz, ae, de, fr, ca, au, jp, tr.
std::vector<std::string> artworkStorefronts();
// The lookup of up to 100 Store IDs in one storefront.
std::string artworkLookupUrl(const std::vector<qint64>& storeIds, const std::string& country);
// The same icon as a 128x128 PNG when the URL names a size, else unchanged.
std::string artworkUrlAt128Png(const std::string& url);
// A compiled-in icon URL for apps the lookup no longer knows.
std::optional<std::string> curatedArtworkUrl(qint64 storeId);
// Store ID to 128x128 icon URL from a lookup reply; empty when unreadable.
std::map<qint64, std::string> parseArtworkLookup(const QByteArray& reply);

// Store ID to the time of its last fruitless search, in seconds since the
// epoch. Missing or broken files read as empty; writing ignores failures.
std::map<qint64, qint64> loadArtworkMisses();
void saveArtworkMisses(const std::map<qint64, qint64>& misses);

// The hue, in [0, 1), of an app's placeholder: one per key.
double placeholderHue(const QString& key);
// The letter a placeholder shows: the name's first, upper-cased; a dot for
// a blank name.
QString placeholderInitial(const QString& name);
// A rounded square in the seed's colour (the name's when the seed is empty)
// holding the name's initial, size by size logical pixels.
QPixmap placeholderArtwork(const QString& name, const std::string& seed, int size);
// The placeholder as an icon painted when shown, at any size; a selected
// row shows it untinted.
QIcon placeholderIcon(const QString& name, const std::string& seed);
// The picture in an icon file, whatever its format, when it decodes and its
// header names a size within kArtworkPixelLimit; null otherwise. The size is
// looked at before anything is decoded.
QImage readArtworkImage(const QString& path);
// The cached icon of the Store ID in the placeholder's rounded shape; null
// when there is no readable icon.
QIcon cachedArtworkIcon(qint64 storeId);
// An icon that a selected table row shows unchanged, not tinted.
QIcon artworkIcon(const QPixmap& pixmap);

} // namespace kestrun::ui
