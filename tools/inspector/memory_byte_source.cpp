/*
 * Copies bytes from the viewed span into the caller's buffer and returns the count.
 */
#include "tools/inspector/memory_byte_source.h"

#include <algorithm>
#include <cstring>

namespace kestrun::inspector {

std::int64_t MemoryByteSource::readAt(std::uint64_t offset, char* buffer, std::size_t count)
{
    if (offset >= m_bytes.size())
        return 0;
    // Clipped to what remains: 10 bytes, offset 8, count 5 copies 2.
    const std::size_t available = std::min<std::uint64_t>(count, m_bytes.size() - offset);
    if (available > 0)
        std::memcpy(buffer, m_bytes.data() + offset, available);
    return static_cast<std::int64_t>(available);
}

} // namespace kestrun::inspector
