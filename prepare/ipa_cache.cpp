#include "prepare/ipa_cache.h"

namespace kestrun {

void trimCache(long long /*limitBytes*/)
{
}

} // namespace kestrun
