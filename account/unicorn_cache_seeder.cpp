#include "account/unicorn_cache_seeder.h"

namespace kestrun::ui {

UnicornSeedResult seedUnicornCache(const QString& /*toolsDirectory*/, const QString& /*cacheRoot*/)
{
    return UnicornSeedResult();
}

} // namespace kestrun::ui
