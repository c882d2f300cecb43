// Any bytes as an IPA: the archive reader and the property-list readers
// behind it end cleanly, within the bounds they promise.

#include "tools/inspector/app_identity.h"
#include "tools/inspector/ipa_archive.h"
#include "tools/inspector/memory_byte_source.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun::inspector;
    MemoryByteSource source(std::string_view(reinterpret_cast<const char*>(data), size));
    const IpaArchiveContents contents = readIpaArchive(source);
    if (!contents.errorCode.empty())
        return 0;
    if (contents.appInfo.size() > kMaxPropertyListEntry
        || (contents.storeMetadata && contents.storeMetadata->size() > kMaxPropertyListEntry))
        std::abort();
    if (contents.storeMetadata)
        parseStoreMetadata(*contents.storeMetadata);
    parseAppInfo(contents.appInfo);
    return 0;
}
