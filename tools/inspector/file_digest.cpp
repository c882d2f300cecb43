/*
 * Hashes a ByteSource with SHA-256 from offset 0 in 1 MiB positional reads, stopping at the end of
 * the source or at a byte limit, and reports how many bytes the digest covers.
 */
#include "tools/inspector/file_digest.h"

#include "platform/sha256.h"

#include <algorithm>
#include <vector>

namespace kestrun::inspector {
namespace {

constexpr std::size_t kPiece = 1024 * 1024;

} // namespace

std::optional<FileDigest> sha256OfSource(ByteSource& source, std::uint64_t limit)
{
    Sha256 hasher;
    std::vector<char> buffer(kPiece);
    FileDigest digest;
    while (digest.bytes < limit) {
        // Each read asks for at most what is left of the limit: with a limit of 2,500,000 the
        // third read asks for 402,848 bytes, so bytes never passes limit.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, limit - digest.bytes));
        const std::int64_t got = source.readAt(digest.bytes, buffer.data(), want);
        if (got < 0)
            return std::nullopt;
        // A zero read ends the source; a short read just continues at the new offset.
        if (got == 0)
            break;
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
        digest.bytes += static_cast<std::uint64_t>(got);
    }
    digest.sha256 = hasher.finishHex();
    return digest;
}

} // namespace kestrun::inspector
