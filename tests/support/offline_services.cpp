/*
 * Forms the address from a port where nothing listens first, since members start in declaration
 * order, then points the three service variables at it.
 */
#include "tests/support/offline_services.h"

#include "tests/support/loopback_server.h"

namespace kestrun::test {

OfflineServices::OfflineServices()
    : m_address("http://127.0.0.1:" + std::to_string(unusedLoopbackPort()))
    , m_service("KESTRUN_SERVICE_URL", m_address)
    , m_lookup("KESTRUN_APPSTORE_LOOKUP_URL", m_address)
    , m_artwork("KESTRUN_ARTWORK_URL", m_address)
{
}

} // namespace kestrun::test
