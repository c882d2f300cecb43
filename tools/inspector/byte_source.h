#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrun::inspector {

// Random access to the bytes of an IPA: the open file in the tool, a
// buffer in tests and in the fuzzer.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    virtual std::uint64_t size() const = 0;
    // Reads up to count bytes at offset; fewer only at the end. -1 on a
    // read error.
    virtual std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t count) = 0;
};

// A ByteSource over bytes held elsewhere; they must outlive it.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::string_view bytes)
        : m_bytes(bytes)
    {
    }

    std::uint64_t size() const override { return m_bytes.size(); }
    std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t count) override;

private:
    std::string_view m_bytes;
};

} // namespace kestrun::inspector
