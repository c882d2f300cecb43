// The sign-in channel's readers take any reply: nothing crashes, a lease
// they accept is always usable as it stands, and the request bodies built
// from any ids stay one JSON object without a raw control byte.

#include "account/apple_login_channel.h"
#include "platform/json_structure.h"

#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void requireOneObject(const std::string& body)
{
    require(body.size() >= 2 && body.front() == '{' && body.back() == '}');
    require(kestrun::ui::detail::jsonHasUniqueObjectKeys(body));
    for (const char byte : body)
        require(static_cast<unsigned char>(byte) >= 0x20);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    if (const std::optional<kestrun::AppleLoginLease> lease = kestrun::parseAppleLoginLease(reply)) {
        require(!lease->leaseId.empty());
        require(lease->direct == lease->proxyUrl.empty());
        require(lease->direct || lease->proxyUrl.starts_with("socks5://") || lease->proxyUrl.starts_with("http://")
            || lease->proxyUrl.starts_with("https://"));
    }
    kestrun::parseAppleLoginChannel(reply);

    FuzzedDataProvider provider(data, size);
    const std::string first = provider.ConsumeRandomLengthString(64);
    const std::string second = provider.ConsumeRandomLengthString(64);
    const std::string third = provider.ConsumeRandomLengthString(64);
    const bool success = provider.ConsumeBool();
    const std::string detail = provider.ConsumeRemainingBytesAsString();
    requireOneObject(kestrun::buildAppleLoginLeaseBody(kestrun::appleAccountHash(first), second, third, detail));
    requireOneObject(kestrun::buildAppleLoginConfirmBody(first, success, second, third, detail));
    return 0;
}
