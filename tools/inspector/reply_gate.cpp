/*
 * Shares one State between the gate and every deadline thread, so the main run and a timer can
 * race to answer. An atomic exchange lets only the first caller write, and a timer ends the
 * process only when its late reply won.
 */
#include "tools/inspector/reply_gate.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace kestrun::inspector {

struct ReplyGate::State {
    std::FILE* out = nullptr;
    std::atomic<bool> delivered { false };

    bool deliver(const std::string& reply)
    {
        // exchange returns the earlier value, so of any number of concurrent callers exactly one
        // sees false and writes.
        if (delivered.exchange(true))
            return false;
        std::fwrite(reply.data(), 1, reply.size(), out);
        std::fflush(out);
        return true;
    }
};

ReplyGate::ReplyGate(std::FILE* out)
    : m_state(std::make_shared<State>())
{
    m_state->out = out;
}

bool ReplyGate::deliver(const std::string& reply)
{
    return m_state->deliver(reply);
}

void ReplyGate::armDeadline(std::chrono::milliseconds after, std::string lateReply, int exitCode)
{
    // Detached: the process ends with main, whatever the watch is doing.
    std::thread([state = m_state, after, lateReply = std::move(lateReply), exitCode] {
        std::this_thread::sleep_for(after);
        if (state->deliver(lateReply))
            std::_Exit(exitCode);
    }).detach();
}

} // namespace kestrun::inspector
