#pragma once

#include "platform/download_progress.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrun {

// Reads the progress of one tool run from its output chunks as they arrive
// and reports each new value once. A line split across chunks is read when
// its second half arrives.
class ProgressTracker {
public:
    // The progress now shown when it differs from the value last returned.
    std::optional<DownloadProgress> feed(std::string_view chunk);

    // The most recent output, at most kBufferLimit bytes.
    const std::string& buffer() const { return m_buffer; }
    const std::optional<DownloadProgress>& last() const { return m_last; }

    // Past the limit only the last kKeptTail bytes stay, so a run's whole
    // output is never parsed again and again.
    static constexpr std::size_t kBufferLimit = 16384;
    static constexpr std::size_t kKeptTail = 8192;

private:
    std::string m_buffer;
    std::optional<DownloadProgress> m_last;
};

} // namespace kestrun
