#pragma once

#include <string>

namespace kestrun::test {

// On Windows gives this process a private HKEY_CURRENT_USER, once, for the
// rest of its run; elsewhere does nothing.
void usePrivateCurrentUser();

// The name of that key below HKEY_CURRENT_USER\Software\Kestrun tests (the
// program takes it from KESTRUN_TEST_CURRENT_USER); empty elsewhere.
std::string privateCurrentUserName();

} // namespace kestrun::test
