#pragma once

#include <cstddef>
#include <cstdint>

// The SHA-256 compression function over whole 64-byte blocks. Both versions
// take the state as eight words a..h and give identical results.
namespace kestrun::detail {

void sha256BlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

// True when the processor has the SHA extensions (and the SSE4.1 they are
// used with); only then may sha256BlocksShaExtensions be called.
bool hasSha256Extensions();
void sha256BlocksShaExtensions(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

} // namespace kestrun::detail
