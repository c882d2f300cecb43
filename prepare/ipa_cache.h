#pragma once

namespace kestrun {

// Shrinks the cache of downloaded IPA copies to at most limitBytes; 0 or
// less empties it. This build keeps no copies yet, so there is nothing to
// remove.
void trimCache(long long limitBytes);

} // namespace kestrun
