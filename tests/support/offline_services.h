#pragma once

#include "tests/support/scoped_env.h"

#include <string>

namespace kestrun::test {

// Points the service server, Apple's lookup service and its artwork host at
// a loopback port where nothing listens, so that a window or a program a
// test starts never reaches the real ones. A test that serves one of them
// sets its variable again.
class OfflineServices {
public:
    OfflineServices();

    // "http://127.0.0.1:PORT", refused at once.
    const std::string& address() const { return m_address; }

private:
    std::string m_address;
    ScopedEnv m_service;
    ScopedEnv m_lookup;
    ScopedEnv m_artwork;
};

} // namespace kestrun::test
