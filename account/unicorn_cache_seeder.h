#pragma once

#include <QString>

namespace kestrun::ui {

// What placing the signing library for ipatool did.
struct UnicornSeedResult {
    bool seeded = false; // this call copied the library into the cache
    bool alreadyCurrent = false; // the cache already held a good copy; nothing was written
    bool replacedDamaged = false; // the cache held another copy, which this call set out to replace
    QString error; // Russian failure text; empty on success and when there was nothing to do
};

// ipatool needs "libunicorn.dll" for sign-in and downloads it at the first
// sign-in unless its cache already holds it. This places the copy from
// toolsDirectory into <cache root>/ipatool/unicorn/<digest>/2.1.4, where the
// cache root is cacheRoot, else the user's local application-data folder,
// else Qt's generic cache folder. Both copies must have the one expected
// SHA-256; the target never holds a half-written file. A tools folder
// without the library is not a failure: ipatool then fetches it itself.
UnicornSeedResult seedUnicornCache(const QString& toolsDirectory, const QString& cacheRoot);

namespace detail {
// The same against another expected digest (lower-case hex), for libraries
// that tests make.
UnicornSeedResult seedUnicornCache(const QString& toolsDirectory, const QString& cacheRoot, const QString& digest);
} // namespace detail

} // namespace kestrun::ui
