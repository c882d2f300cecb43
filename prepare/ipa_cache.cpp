/*
 * Keeps downloaded IPAs as entry files that start with a 32-byte SHA-256 of the rest. It can
 * restore them with a digest check, list them, and trim the oldest by last write time. A store
 * copies the IPA into a ".part" work file behind a zero placeholder, writes the real digest over
 * the placeholder, and renames the work file onto the entry name. A restore reads the digest,
 * copies the rest while hashing, and keeps the output only when the digests match. Stores, clears
 * and trims share one mutex, while restores and listings take none. An empty account's entries
 * live in the base folder; every other account gets one subfolder.
 */
#include "prepare/ipa_cache.h"

#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/sha256.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

namespace kestrun {
namespace {

// 32, taken from the digest array type rather than written out.
constexpr std::size_t kDigestSize = std::tuple_size_v<Sha256::Digest>;
// 1 MiB, the size of the single heap buffer copyStream uses.
constexpr std::size_t kCopyBlock = 1048576;

// Two preparations of one app may end together: their stores would share
// one work file. Stores and trims take turns; restores need no turn, as
// they verify what they copied.
std::mutex& cacheWriteMutex()
{
    // A function-local static, made on first use and shared by every caller.
    static std::mutex mutex;
    return mutex;
}

// Lets the raw digest bytes be passed to stream read and write.
char* asChars(Sha256::Digest& digest)
{
    return reinterpret_cast<char*>(digest.data());
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

enum class CopyEnd {
    Complete,
    ReadFailed, // the input broke off before its end
    WriteFailed, // the output refused bytes, e.g. a full disk
};

// Copies the rest of in to out through one 1 MiB buffer, feeding the hasher
// what it reads. A copy cut short is no copy; which side cut it tells
// whether the input itself is to blame.
CopyEnd copyStream(std::ifstream& in, std::ofstream& out, Sha256& hasher)
{
    // Allocated on the heap, so the 1 MiB block is not on the stack.
    const auto buffer = std::make_unique<char[]>(kCopyBlock);
    for (;;) {
        in.read(buffer.get(), static_cast<std::streamsize>(kCopyBlock));
        const std::streamsize got = in.gcount();
        if (got > 0) {
            // Bytes are hashed only after they are written, so the digest covers exactly what
            // reached the output.
            out.write(buffer.get(), got);
            if (!out)
                return CopyEnd::WriteFailed;
            hasher.update(buffer.get(), static_cast<std::size_t>(got));
        }
        if (in.bad())
            return CopyEnd::ReadFailed;
        // The last read usually fills part of the buffer and sets both eof and fail, which counts
        // as Complete. Example: a 2.5 MiB input ends on the third pass; an input of exactly 1 MiB
        // needs a second read that gets 0 bytes and sets eof. A fail without eof is ReadFailed.
        if (got == 0 || in.eof() || in.fail())
            return in.eof() ? CopyEnd::Complete : CopyEnd::ReadFailed;
    }
}

std::int64_t nowUnixSeconds()
{
    // Seconds since the Unix epoch, the same scale as DirectoryItem::modified in the age check.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void scanCopies(const std::string& folder, std::vector<CacheEntry>& out)
{
    // Only "*.dat" is listed, so ".part" work files are never counted, trimmed or cleared.
    for (const DirectoryItem& item : listDirectory(folder, "*.dat"))
        out.push_back({ joinPath(folder, item.name), item.sizeBytes, item.modified });
}

std::vector<std::string> copyFolders(const std::string& base)
{
    std::vector<std::string> folders;
    // Only direct subfolders are taken; nothing deeper is scanned.
    for (const DirectoryItem& item : listDirectory(base, "*")) {
        if (item.isDirectory)
            folders.push_back(joinPath(base, item.name));
    }
    return folders;
}

// The caller must hold cacheWriteMutex. Every listed entry is removed; the folders stay.
void clearCacheLocked()
{
    for (const CacheEntry& entry : cacheContents())
        removeFile(entry.path);
}

} // namespace

std::string cacheDirectory()
{
    return joinPath(settingsDirectory(), "Приложения");
}

std::string accountFolderName(const std::string& account)
{
    std::size_t begin = 0;
    while (begin < account.size() && isBlank(account[begin]))
        ++begin;
    std::string name;
    for (std::size_t i = begin; i < account.size(); ++i) {
        const char c = account[i];
        if (c == '\n' || c == '\r' || c == '/' || c == ':' || c == '\\')
            name += '_';
        else if (c >= 'A' && c <= 'Z')
            name += static_cast<char>(c - 'A' + 'a');
        else
            name += c;
    }
    while (!name.empty() && isBlank(name.back()))
        name.pop_back();
    // Leading dots go after the trims, so a name cannot be "." or "..". Example: "  ..  " becomes
    // "..", then empty, and so "_" below.
    const std::size_t firstKept = name.find_first_not_of('.');
    name.erase(0, firstKept == std::string::npos ? name.size() : firstKept);
    if (name.empty() && !account.empty())
        return "_";
    return name;
}

std::string cacheDirectory(const std::string& account)
{
    const std::string folder = accountFolderName(account);
    // An empty account gives an empty folder name, and its entries then live in the base folder
    // itself.
    return folder.empty() ? cacheDirectory() : joinPath(cacheDirectory(), folder);
}

std::string cacheFileName(long long storeId, const std::string& externalVersionId, DevicePlatform platform)
{
    std::string kept;
    // Only ASCII letters and digits are kept. Example: store ID 123, build "abc-1" and AppleTv
    // give "123-tvos-abc1.dat"; a build id with none of them gives "123.dat".
    for (const char c : externalVersionId) {
        if (isAsciiLetterOrDigit(c))
            kept += c;
    }
    std::string name = std::to_string(storeId);
    if (platform == DevicePlatform::AppleTv)
        name += "-tvos";
    if (!kept.empty())
        name += "-" + kept;
    return name + ".dat";
}

std::string cachedCopyPath(
    long long storeId, const std::string& externalVersionId, const std::string& account, DevicePlatform platform)
{
    return joinPath(cacheDirectory(account), cacheFileName(storeId, externalVersionId, platform));
}

std::string storeInCache(const std::string& ipaPath, long long storeId, const std::string& externalVersionId,
    const std::string& account, DevicePlatform platform)
{
    // Store IDs below 1 are not kept, which also keeps names such as "0.dat" out of the cache.
    if (storeId < 1)
        return {};
    // The lock is held through the whole store, up to and including the rename, so two stores
    // never share the ".part" file.
    const std::lock_guard lock(cacheWriteMutex());
    const std::string base = cacheDirectory();
    const std::string folder = cacheDirectory(account);
    // The base folder is made first, then the account's folder when it differs from the base.
    if (!createPrivateDirectory(base) || (folder != base && !createPrivateDirectory(folder)))
        return {};
    std::ifstream in(nativePath(ipaPath), std::ios::binary);
    if (!in)
        return {};
    const std::string entryPath = joinPath(folder, cacheFileName(storeId, externalVersionId, platform));
    const std::string workPath = entryPath + ".part";
    std::ofstream out(nativePath(workPath), std::ios::binary | std::ios::trunc);
    if (!out)
        return {};
    // The stream is closed before the work file is removed, so the file handle is released first.
    const auto abandon = [&] {
        out.close();
        removeFile(workPath);
        return std::string();
    };
    // Room for the digest, written once the copy has computed it.
    Sha256::Digest digest {};
    // Reserves the first 32 bytes; the real digest is known only after the copy.
    out.write(asChars(digest), kDigestSize);
    Sha256 hasher;
    const bool copied = copyStream(in, out, hasher) == CopyEnd::Complete;
    in.close();
    // A copy cut short on either side leaves no work file behind.
    if (!copied)
        return abandon();
    digest = hasher.finish();
    out.seekp(0);
    out.write(asChars(digest), kDigestSize);
    out.close();
    // Checked after close, so a failure while flushing the last buffered bytes also abandons the
    // store.
    if (!out) {
        removeFile(workPath);
        return {};
    }
    // Any older entry of the same name is removed before the rename.
    removeFile(entryPath);
    std::error_code error;
    // The error_code overload reports failure without throwing.
    std::filesystem::rename(nativePath(workPath), nativePath(entryPath), error);
    if (error) {
        removeFile(workPath);
        return {};
    }
    return entryPath;
}

bool restoreFromCache(long long storeId, const std::string& externalVersionId, const std::string& destination,
    long long maxAgeSeconds, const std::string& account, DevicePlatform platform)
{
    const std::string folder = cacheDirectory(account);
    const std::string name = cacheFileName(storeId, externalVersionId, platform);
    const std::string entryPath = joinPath(folder, name);
    // Example: with 604800 seconds and an entry last written eight days ago, 691200 > 604800, so
    // the entry is removed and false returned.
    if (maxAgeSeconds >= 1) {
        // The name holds no wildcard: the listing is of this entry alone.
        for (const DirectoryItem& item : listDirectory(folder, name)) {
            if (nowUnixSeconds() - item.modified > maxAgeSeconds) {
                removeFile(entryPath);
                return false;
            }
        }
    }
    std::ifstream in(nativePath(entryPath), std::ios::binary);
    if (!in)
        return false;
    Sha256::Digest stored {};
    in.read(asChars(stored), kDigestSize);
    // A file shorter than the digest is not used, but it is left in place.
    if (in.gcount() != static_cast<std::streamsize>(kDigestSize))
        return false;
    // The destination is truncated here and removed again below if the restore fails.
    std::ofstream out(nativePath(destination), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    Sha256 hasher;
    const CopyEnd end = copyStream(in, out, hasher);
    out.close();
    in.close();
    const bool whole = end == CopyEnd::Complete;
    // Success needs a complete read, an output stream still good after close, and matching
    // digests.
    if (whole && out && hasher.finish() == stored)
        return true;
    removeFile(destination);
    // Only an entry read to its end whose digest differs is proven bad; a
    // full or failing destination, or a read that broke off, says nothing
    // about the kept copy.
    if (whole && out)
        removeFile(entryPath);
    return false;
}

std::vector<CacheEntry> cacheContents()
{
    const std::string base = cacheDirectory();
    std::vector<CacheEntry> entries;
    scanCopies(base, entries);
    // Base-folder entries come first, then those of each direct subfolder.
    for (const std::string& folder : copyFolders(base))
        scanCopies(folder, entries);
    return entries;
}

void clearCache()
{
    const std::lock_guard lock(cacheWriteMutex());
    clearCacheLocked();
}

void trimCache(long long limitBytes)
{
    const std::lock_guard lock(cacheWriteMutex());
    // A limit of zero or less clears everything, as clearCache does, under the same lock.
    if (limitBytes <= 0) {
        clearCacheLocked();
        return;
    }
    std::vector<CacheEntry> entries = cacheContents();
    long long total = 0;
    for (const CacheEntry& entry : entries)
        total += entry.sizeBytes;
    if (total <= limitBytes)
        return;
    // Oldest last write first. Example: entries of 8, 6 and 9 GiB with a 20 GiB limit total 23
    // GiB; removing the 8 GiB one leaves 15 GiB and stops.
    std::sort(entries.begin(), entries.end(),
        [](const CacheEntry& left, const CacheEntry& right) { return left.modified < right.modified; });
    for (const CacheEntry& entry : entries) {
        if (total <= limitBytes)
            break;
        // The result of the removal is not checked; the total is lowered either way.
        removeFile(entry.path);
        total -= entry.sizeBytes;
    }
}

} // namespace kestrun
