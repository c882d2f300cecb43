#pragma once

namespace kestrun::test {

// True in a Windows test program that runs under Wine, where a test adapts
// or skips what Wine cannot stand in for (and says why); false elsewhere.
bool runningUnderWine();

// Why a test that runs the program's unpack commands skips under Wine.
inline constexpr const char* kWineCannotUnpack
    = "Wine cannot unpack as Windows does: its powershell.exe is a stub that exits 0 without running the "
      "command, and it has no tar.exe";

} // namespace kestrun::test
