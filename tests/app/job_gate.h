#pragma once

#include <condition_variable>
#include <mutex>

namespace kestrun::test {

// Holds background jobs on their threads until the test lets them go.
class JobGate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace kestrun::test
