#pragma once

namespace kestrun::ui {

// Keeps QRegularExpression off its JIT in a MinGW build, for the whole
// process. Called once at the start, before any pattern is compiled; does
// nothing elsewhere.
void keepRegularExpressionsOffTheJit();

} // namespace kestrun::ui
