#include "account/ipatool_cookie_jar.h"

namespace kestrun {

std::string ipatoolCookieJarPath()
{
    return {};
}

std::string quarantineUnreadableIpatoolCookieJar(const std::string& /*path*/, bool /*force*/)
{
    return {};
}

} // namespace kestrun
