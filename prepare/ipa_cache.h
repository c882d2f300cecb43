#pragma once

#include "device/device_info.h"

#include <cstdint>
#include <string>
#include <vector>

// Kept copies of downloaded and inspected IPAs, one folder per Apple
// Account under "Приложения" in the program's per-user folder, so that a
// reinstall of the same build needs no download. An entry file holds the
// IPA's SHA-256 (32 raw bytes) and then the IPA unchanged; a restore checks
// the digest of what it copied, so a damaged entry is never used.
//
// Free functions over the folder tree, safe on any thread. They never throw
// and report no texts: a failed store gives an empty path, a failed restore
// false, removals are fire-and-forget.
namespace kestrun {

// One listed entry file.
struct CacheEntry {
    std::string path; // UTF-8
    std::int64_t sizeBytes = 0;
    std::int64_t modified = 0; // last write, Unix seconds
};

// Size limit of the cache after each store: 20 GiB.
inline constexpr std::int64_t kCacheLimitBytes = 21474836480;
// How long a kept copy of the latest build stays fresh: seven days.
inline constexpr std::int64_t kLatestBuildMaxAgeSeconds = 604800;

// Whether a preparation may use and fill the cache: the install road allows
// it and the user keeps copies.
inline bool shouldCache(bool allowed, bool keepCopies)
{
    return allowed && keepCopies;
}

std::string cacheDirectory();
// The folder name of an Apple Account: leading blanks and dots and trailing
// blanks dropped, path characters and line breaks as "_", ASCII letters in
// lower case. "_" when nothing is left of a non-empty account; empty for an
// empty account, whose entries live in the base folder itself.
std::string accountFolderName(const std::string& account);
std::string cacheDirectory(const std::string& account);
// "<Store ID>[-tvos][-<letters and digits of the build id>].dat"
std::string cacheFileName(long long storeId, const std::string& externalVersionId, DevicePlatform platform);
std::string cachedCopyPath(
    long long storeId, const std::string& externalVersionId, const std::string& account, DevicePlatform platform);

// Keeps the IPA as an entry; the entry path, or empty on any failure. The
// entry name only ever receives a complete file, through a rename.
std::string storeInCache(const std::string& ipaPath, long long storeId, const std::string& externalVersionId,
    const std::string& account, DevicePlatform platform);

// Writes the kept IPA to destination; true only when the copy is complete
// and its digest matches. An entry older than maxAgeSeconds (when 1 or
// more) is removed instead. An entry read to its end whose digest differs
// takes itself and the destination with it; a destination that cannot be
// written (a full disk) or a read that breaks off leaves the entry alone.
bool restoreFromCache(long long storeId, const std::string& externalVersionId, const std::string& destination,
    long long maxAgeSeconds, const std::string& account, DevicePlatform platform);

// Every entry file of the base folder and of its direct subfolders.
std::vector<CacheEntry> cacheContents();
void clearCache();
// Removes the oldest entries until the cache holds at most limitBytes; 0 or
// less removes them all. Folders stay.
void trimCache(long long limitBytes);

} // namespace kestrun
