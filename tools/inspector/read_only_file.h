#pragma once

#include "tools/inspector/byte_source.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrun::inspector {

// What tells one state of a file from another: which file it is, its size
// and its change times. Two equal identities taken before and after a read
// mean that nobody wrote to the file or put another in its place meanwhile.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // nanoseconds or 100-ns ticks, as the system counts
    std::int64_t changed = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A regular file opened for reading only. On Windows the file is shared
// for reading only, so no one can write to it while it is open.
class ReadOnlyFile final : public ByteSource {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile() override;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // False for a missing file, a folder, a device or pipe, or one that
    // cannot be read. path is UTF-8.
    bool open(const std::string& path);
    bool isOpen() const;

    std::uint64_t size() const override { return m_size; }
    std::int64_t readAt(std::uint64_t offset, char* buffer, std::size_t count) override;

    // The identity of the open file now.
    std::optional<FileIdentity> identity() const;
    // The identity of whatever file stands at the path now.
    static std::optional<FileIdentity> identityAt(const std::string& path);

private:
    void close();

    std::intptr_t m_handle = -1;
    std::uint64_t m_size = 0;
};

} // namespace kestrun::inspector
