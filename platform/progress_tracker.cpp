#include "platform/progress_tracker.h"

namespace kestrun {

std::optional<DownloadProgress> ProgressTracker::feed(std::string_view chunk)
{
    // The same as appending and then keeping the tail, without first copying
    // a large chunk whole.
    if (m_buffer.size() + chunk.size() <= kBufferLimit) {
        m_buffer += chunk;
    } else if (chunk.size() >= kKeptTail) {
        m_buffer.assign(chunk.substr(chunk.size() - kKeptTail));
    } else {
        m_buffer.erase(0, m_buffer.size() - (kKeptTail - chunk.size()));
        m_buffer += chunk;
    }
    std::optional<DownloadProgress> progress = parseDownloadProgress(m_buffer);
    if (!progress || (m_last && *progress == *m_last))
        return std::nullopt;
    m_last = progress;
    return progress;
}

} // namespace kestrun
