#pragma once

#include <cstddef>
#include <cstdint>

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

} // namespace kestrun::inspector
