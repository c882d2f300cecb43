/*
 * Compares builds: only a strictly greater candidate counts as newer.
 */
#include "update/update.h"

namespace kestrun {

bool isNewerBuild(std::int64_t candidate, std::int64_t current)
{
    return candidate > current;
}

} // namespace kestrun
