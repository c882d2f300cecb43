#pragma once

namespace kestrun::ui {

// Keeps QRegularExpression off PCRE2's JIT on Windows. A thread that runs a
// JIT match gets Qt's thread_local JIT stack; with the MinGW runtime its
// destructor, run as the thread ends, finds garbage where the stack was and
// crashes inside the thread's exit. That leaves the runtime's thread-key lock
// held, and the process then hangs as it ends. Call first thing in main,
// before any regular expression is compiled.
void keepRegularExpressionsOffTheJit();

} // namespace kestrun::ui
