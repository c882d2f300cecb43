/*
 * Resolves each service base address from its environment variable. It falls back to the built-in
 * default when the variable is empty or unset, then strips trailing slashes.
 */
#include "platform/service_addresses.h"

#include "platform/system_paths.h"

namespace kestrun {
namespace {

std::string addressFrom(const char* variable, std::string_view builtIn)
{
    std::string address = environmentVariable(variable);
    if (address.empty())
        address = std::string(builtIn);
    // Every trailing slash is removed, so an override ending in "//" still gives a base to which
    // serviceUrl's path joins with a single slash.
    while (address.ends_with('/'))
        address.pop_back();
    return address;
}

} // namespace

std::string serviceBaseUrl()
{
    return addressFrom("KESTRUN_SERVICE_URL", "https://api.kestrun.app");
}
std::string serviceUrl(std::string_view path)
{
    return serviceBaseUrl() + std::string(path);
}
std::string appStoreLookupBaseUrl()
{
    return addressFrom("KESTRUN_APPSTORE_LOOKUP_URL", "https://itunes.apple.com");
}
std::string artworkBaseUrl()
{
    return addressFrom("KESTRUN_ARTWORK_URL", "https://is1-ssl.mzstatic.com");
}

} // namespace kestrun
