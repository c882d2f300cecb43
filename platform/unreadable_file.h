#pragma once

#include <ctime>
#include <string>

namespace kestrun {

// Moves a file the program cannot use out of the way, beside itself, as
// "<path>.unreadable-<local time %Y%m%d-%H%M%S>", then with "-2" up to "-99"
// when that name is taken ("-99" is taken even then). Nothing is deleted,
// so what it held can still be looked at. The new path, or empty when the
// rename failed or no time stamp could be made.
std::string moveAsideUnreadable(const std::string& path, std::time_t now);

} // namespace kestrun
