#pragma once

#include <string>

namespace kestrun {

// ipatool's cookie file, in ".ipatool" of the user's profile folder; empty
// when the profile folder is unknown.
std::string ipatoolCookieJarPath();

// Moves the cookie file aside under a dated name when it looks unreadable
// (always when force is set), so that the next ipatool call starts without
// it. The new path, or empty when nothing was moved. This build judges no
// cookie file yet: nothing is ever moved.
std::string quarantineUnreadableIpatoolCookieJar(const std::string& path, bool force);

} // namespace kestrun
