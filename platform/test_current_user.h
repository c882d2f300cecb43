#pragma once

namespace kestrun {

// A seam for tests on Windows, where a child started by a test takes its
// per-user folders from the shell and its settings from the registry, neither
// of which the environment can point elsewhere: KESTRUN_TEST_CURRENT_USER
// names a key below HKEY_CURRENT_USER\Software\Kestrun tests that stands in
// for HKEY_CURRENT_USER for the rest of the run. Returns false when the
// variable is set but its key cannot stand in; the program must then stop
// rather than touch the user's own registry. Elsewhere it changes nothing.
bool useTestCurrentUser();

} // namespace kestrun
