#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun {

// SHA-256 (FIPS 180-4) fed piece by piece, for hashing a file while it is
// read. finish() returns the digest and starts the hasher afresh.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

    Digest finish();
    // The digest as 64 lower-case hexadecimal characters.
    std::string finishHex();

    static std::string toHex(const Digest& digest);

private:
    using BlockFunction = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

    BlockFunction m_blocks;
    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_pending {};
    std::size_t m_pendingSize = 0;
    std::uint64_t m_totalSize = 0;
};

// The digest of bytes as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view bytes);

// The digest of a file's content (path in UTF-8), or "" when the file cannot
// be opened or a read fails part-way: a partial digest would pass for a
// valid one.
std::string sha256FileHex(const std::string& path);

// The block function behind every digest. The fastest one this processor
// runs is chosen at start; tests pin each in turn to prove they agree.
enum class Sha256Engine {
    Portable,
    ShaExtensions, // x86-64 SHA-NI
};

bool isSha256EngineAvailable(Sha256Engine engine);
Sha256Engine sha256Engine();
// Hashers made afterwards use the engine. False, and no change, when this
// processor cannot run it.
bool useSha256Engine(Sha256Engine engine);

} // namespace kestrun
