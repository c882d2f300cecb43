#pragma once

#include "tools/inspector/byte_source.h"

#include <string>
#include <string_view>

namespace kestrun::inspector {

// A ByteSource over bytes held elsewhere; they must outlive it.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::string_view bytes)
        : m_bytes(bytes)
    {
    }
    // A temporary would be gone before the first read.
    explicit MemoryByteSource(std::string&&) = delete;

    std::uint64_t size() const override { return m_bytes.size(); }
    std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t count) override;

private:
    std::string_view m_bytes;
};

} // namespace kestrun::inspector
