#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace kestrun::test {

// A clock for code that reads the time once per try: each reading is `step`
// later than the one before, from any thread. The tries that fit in a
// deadline then follow from the readings, not from how fast a busy machine
// starts the tools.
inline std::function<std::chrono::steady_clock::time_point()> steppingClock(std::chrono::milliseconds step)
{
    auto readings = std::make_shared<std::atomic<long long>>(0);
    const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    return [readings, origin, step] { return origin + step * readings->fetch_add(1); };
}

} // namespace kestrun::test
