/*
 * Incremental SHA-256. A Sha256 gathers bytes into 64-byte blocks and passes whole blocks to a
 * block function, which is chosen at construction from a process-wide engine setting. update
 * buffers any tail shorter than a block. finish pads the message, emits the big-endian digest and
 * resets the hasher for reuse. sha256Hex and sha256FileHex each drive one hasher, and
 * useSha256Engine affects only hashers built after it.
 */
#include "platform/sha256.h"

#include "platform/files.h"
#include "platform/sha256_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>

namespace kestrun {
namespace {

constexpr std::array<std::uint32_t, 8> kInitialState
    = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };

// About a thousand reads per gigabyte: on a 1 GiB file in the page cache as
// fast as 256 KiB blocks, and faster than `openssl dgst -sha256`.
constexpr std::size_t kReadSize = std::size_t { 1 } << 20;

// A function-local static, so the processor is probed once, on first use, with thread-safe
// initialisation. Relaxed loads and stores suffice because the value publishes no other data with
// it.
std::atomic<Sha256Engine>& activeEngine()
{
    static std::atomic<Sha256Engine> engine { detail::hasSha256Extensions() ? Sha256Engine::ShaExtensions
                                                                            : Sha256Engine::Portable };
    return engine;
}

} // namespace

// The engine is read only here, so a later useSha256Engine call leaves an existing hasher on its
// old block function.
Sha256::Sha256()
    : m_blocks(sha256Engine() == Sha256Engine::ShaExtensions ? detail::sha256BlocksShaExtensions
                                                             : detail::sha256BlocksPortable)
    , m_state(kInitialState)
{
}

void Sha256::update(const void* data, std::size_t size)
{
    if (size == 0)
        return;
    auto bytes = static_cast<const std::uint8_t*>(data);
    m_totalSize += size;
    // Tops up a partly filled block first. Example: with 40 bytes pending and 100 given, it takes
    // 24 and hashes that block. The remaining 76 then give one block below and 12 bytes pending.
    if (m_pendingSize > 0) {
        const std::size_t taken = std::min(size, m_pending.size() - m_pendingSize);
        std::memcpy(m_pending.data() + m_pendingSize, bytes, taken);
        m_pendingSize += taken;
        bytes += taken;
        size -= taken;
        if (m_pendingSize < m_pending.size())
            return;
        m_blocks(m_state.data(), m_pending.data(), 1);
        m_pendingSize = 0;
    }
    const std::size_t blocks = size / 64;
    if (blocks > 0)
        m_blocks(m_state.data(), bytes, blocks);
    m_pendingSize = size % 64;
    if (m_pendingSize > 0)
        std::memcpy(m_pending.data(), bytes + blocks * 64, m_pendingSize);
}

Sha256::Digest Sha256::finish()
{
    // 0x80, zeros up to 56 bytes modulo 64, then the length in bits.
    const std::uint64_t bits = m_totalSize * 8;
    m_pending[m_pendingSize++] = 0x80;
    // No room is left for the eight length bytes. For example, 56 pending bytes become 57 with
    // 0x80, so that block is zero-filled and hashed and the length goes into a second block. With
    // 55 pending, everything fits in one.
    if (m_pendingSize > 56) {
        std::fill(m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingSize), m_pending.end(), 0);
        m_blocks(m_state.data(), m_pending.data(), 1);
        m_pendingSize = 0;
    }
    std::fill(m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingSize), m_pending.begin() + 56, 0);
    for (int i = 0; i < 8; ++i)
        m_pending[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    m_blocks(m_state.data(), m_pending.data(), 1);

    Digest digest;
    for (std::size_t i = 0; i < m_state.size(); ++i) {
        for (std::size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(m_state[i] >> (24 - 8 * j));
    }
    // Resetting lets the same hasher start a new message; the block function is kept.
    m_state = kInitialState;
    m_pendingSize = 0;
    m_totalSize = 0;
    return digest;
}

std::string Sha256::finishHex()
{
    return toHex(finish());
}

std::string Sha256::toHex(const Digest& digest)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

std::string sha256Hex(std::string_view bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}

std::string sha256FileHex(const std::string& path)
{
    std::ifstream file(nativePath(path), std::ios::binary);
    if (!file.good())
        return {};
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadSize);
    Sha256 hash;
    for (;;) {
        file.read(buffer.get(), kReadSize);
        // A short final read still counts, because gcount holds the bytes actually read. An empty
        // file yields the digest of no bytes.
        hash.update(buffer.get(), static_cast<std::size_t>(file.gcount()));
        if (file.bad())
            return {};
        // End of file sets eofbit and failbit, which ends the loop. badbit, checked first, means a
        // read error.
        if (!file.good())
            break;
    }
    return hash.finishHex();
}

bool isSha256EngineAvailable(Sha256Engine engine)
{
    return engine == Sha256Engine::Portable || detail::hasSha256Extensions();
}

Sha256Engine sha256Engine()
{
    return activeEngine().load(std::memory_order_relaxed);
}

bool useSha256Engine(Sha256Engine engine)
{
    if (!isSha256EngineAvailable(engine))
        return false;
    activeEngine().store(engine, std::memory_order_relaxed);
    return true;
}

} // namespace kestrun
