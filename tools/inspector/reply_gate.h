#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace kestrun::inspector {

// Lets exactly one reply out of the process, and promises one: a run that
// is still stuck (a device that stopped answering) when its deadline comes
// answers with the late reply and ends, before the caller has to kill it.
class ReplyGate {
public:
    explicit ReplyGate(std::FILE* out);

    // Writes and flushes the reply; false when one was already written.
    bool deliver(const std::string& reply);

    // From now on: unless a reply was delivered within `after`, deliver
    // `lateReply` and end the process with `exitCode`.
    void armDeadline(std::chrono::milliseconds after, std::string lateReply, int exitCode);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kestrun::inspector
