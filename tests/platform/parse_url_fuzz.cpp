// Addresses come from server replies (artwork links, update manifests), so
// the parser must hold its rules for any bytes: a valid result has a host
// without user information or a port separator, a port above 0, and the
// remaining text unchanged as the path; putting the pieces back together
// gives the input again.

#include "platform/http.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    const kestrun::ParsedUrl parsed = kestrun::parseUrl(url);
    if (!parsed.valid)
        return 0;
    if (parsed.host.empty() || parsed.host.find_first_of("@:/") != std::string::npos || parsed.port == 0
        || parsed.path.empty() || parsed.path.front() != '/')
        std::abort();
    const std::string scheme = parsed.secure ? "https://" : "http://";
    const std::size_t authorityEnd = url.find('/', scheme.size());
    const std::string authority = url.substr(scheme.size(), authorityEnd - scheme.size());
    if (url.compare(0, scheme.size(), scheme) != 0 || authority.compare(0, parsed.host.size(), parsed.host) != 0
        || (authorityEnd == std::string::npos ? parsed.path != "/" : url.substr(authorityEnd) != parsed.path))
        std::abort();
    const std::string portText = authority.substr(parsed.host.size());
    if (!portText.empty() && std::strtoul(portText.c_str() + 1, nullptr, 10) != parsed.port)
        std::abort();
    return 0;
}
