#pragma once

#include <chrono>

namespace kestrun::test {

// The processor time the calling thread has used. Unlike the wall clock it
// does not grow while a busy machine runs other work, so a bound on the work
// of a parser holds on any machine.
std::chrono::nanoseconds threadTime();

} // namespace kestrun::test
