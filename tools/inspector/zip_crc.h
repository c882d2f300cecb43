#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrun::inspector {

// zlib's crc32() of `size` more bytes after `crc`: the CRC-32 that ZIP
// archives give. Where the processor multiplies without carries (x86-64
// with PCLMULQDQ) long runs are folded 64 bytes at a time, about three times
// as fast as zlib, so that reading stored data for their CRC stays small
// beside hashing the file.
std::uint32_t updateZipCrc(std::uint32_t crc, const char* bytes, std::size_t size);

} // namespace kestrun::inspector
