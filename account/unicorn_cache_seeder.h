#pragma once

#include <QString>

namespace kestrun::ui {

// What placing the signing library for ipatool did.
struct UnicornSeedResult {
    bool seeded = false; // this call copied the library into the cache
    bool alreadyCurrent = false; // the cache already held a good copy
    bool replacedDamaged = false; // a damaged copy in the cache was to be replaced
    QString error; // Russian failure text; empty when there is nothing to report
};

// Places "libunicorn.dll" from toolsDirectory where ipatool looks for it: a
// versioned folder under cacheRoot (empty: the user's local application
// data). This build ships no signing library yet, so nothing is placed and
// there is nothing to report.
UnicornSeedResult seedUnicornCache(const QString& toolsDirectory, const QString& cacheRoot);

} // namespace kestrun::ui
