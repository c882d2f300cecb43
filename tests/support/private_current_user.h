#pragma once

namespace kestrun::test {

// On Windows gives this process a private HKEY_CURRENT_USER, once, for the
// rest of its run; elsewhere does nothing.
void usePrivateCurrentUser();

} // namespace kestrun::test
