// Any bytes as the property lists the tool reads: Info.plist, the App
// Store metadata, and an app's metadata as the device hands it over.

#include "tools/inspector/app_identity.h"
#include "tools/inspector/device_apps_listing.h"
#include "tools/inspector/ipa_check_reply.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun::inspector;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const AppInfo info = parseAppInfo(bytes);
    const StoreMetadata metadata = parseStoreMetadata(bytes);
    if (metadata.itemId < 0 || (!metadata.appleId.empty() && !looksLikeAppleAccount(metadata.appleId)))
        std::abort();
    (void)info;

    plist_t node = plist_new_data(bytes.data(), bytes.size());
    if (storeIdFromMetadata(node) < 0)
        std::abort();
    plist_free(node);
    return 0;
}
