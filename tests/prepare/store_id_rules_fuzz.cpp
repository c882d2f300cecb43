// The Store ID rules on any pasted bytes: they never read past the text,
// and what one rule finds the others agree with.

#include "prepare/store_id_lookup.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun::ui;
    const std::string input(reinterpret_cast<const char*>(data), size);

    const long long storeId = storeIdentifierFromInput(input);
    if (storeId < 0)
        std::abort();
    // The number found stands in the text as written, leading zeros aside.
    if (storeId > 0 && input.find(std::to_string(storeId)) == std::string::npos)
        std::abort();

    const StoreIdResolution unchecked = resolveStoreId(input, {}, false, false);
    if ((unchecked.status == 4) != (storeId > 0) || unchecked.storeId != storeId)
        std::abort();
    kestrun::RecommendedApp row;
    row.storeId = storeId;
    row.bundleId = "com.example.app";
    const StoreIdResolution checked = resolveStoreId(input, { row }, true, false);
    if (storeId > 0 && (checked.status != 0 || checked.rowIndex != 0))
        std::abort();
    if (storeId == 0 && (checked.status < 1 || checked.status > 3 || checked.rowIndex != -1))
        std::abort();

    const std::string bundleId = bundleIdentifierFromInput(input);
    if (!bundleId.empty()
        && (storeId != 0 || !validBundleIdentifier(bundleId) || bundleId.find('.') == std::string::npos
            || input.find(bundleId) == std::string::npos))
        std::abort();

    if (validExternalVersionId(input)) {
        for (const char c : input) {
            if (!(c >= '0' && c <= '9') && c != ' ' && !(c >= '\t' && c <= '\r'))
                std::abort();
        }
    }
    return 0;
}
