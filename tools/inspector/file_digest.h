#pragma once

#include "tools/inspector/byte_source.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrun::inspector {

struct FileDigest {
    std::string sha256; // 64 lower-case hexadecimal digits
    std::uint64_t bytes = 0; // how many bytes the digest covers
};

// The SHA-256 of everything the source holds from offset 0 to its end, read
// in 1 MiB pieces. Reading stops after `limit` bytes at the latest: bytes
// counts past a file that grows. No value when a read fails.
std::optional<FileDigest> sha256OfSource(ByteSource& source, std::uint64_t limit);

} // namespace kestrun::inspector
