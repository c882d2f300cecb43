#pragma once

#include <string>

namespace kestrun::test {

// A test that hangs is stopped by CTest without a word, and under Wine even
// what it had printed is lost. The hang watch stops it a little earlier
// itself: it prints the test, the wait the test is in, what that wait was
// still waiting for and how long ago the test's thread last came by, then
// the stacks of the process's threads where a debugger is at hand, and ends
// the process with a failure.
//
// Armed only under CTest (KESTRUN_TEST_TIMEOUT, the test's time limit in
// seconds; KESTRUN_HANG_WATCH_SECONDS fires it at that second instead). It
// counts from KESTRUN_TEST_STARTED (seconds since 1970, set by wine-run) when
// given, else from its own start. Call once, first thing in main.
void startHangWatch();

// Written by the wait helpers on the test's thread, read by the watch.
void noteWaitStarted(const std::string& where);
void noteWaitState(const std::string& pending);
void noteWaitEnded();

} // namespace kestrun::test
