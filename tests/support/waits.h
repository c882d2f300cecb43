#pragma once

namespace kestrun::test {

// How long a test waits for work it expects to end: only a bound on a hang,
// never a goal. A busy machine, and Wine on one, starts processes and paints
// windows seconds late, so a shorter bound fails for no fault.
inline constexpr int kWorkWaitMs = 60000;

} // namespace kestrun::test
