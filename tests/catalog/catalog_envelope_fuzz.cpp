// Any document, however hostile, is checked in one bounded pass, and one
// that passes reads into rows the install road can trust.

#include "catalog/recommended_apps.h"
#include "catalog/recommended_catalog_envelope.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!kestrun::ui::validateRecommendedCatalogEnvelope(text))
        return 0;
    // Blanks may follow the root; nothing else may.
    if (!kestrun::ui::validateRecommendedCatalogEnvelope(text + " \r\n\t")
        || kestrun::ui::validateRecommendedCatalogEnvelope(text + "x"))
        std::abort();
    for (const kestrun::RecommendedApp& row : kestrun::parseRecommendedApps(text)) {
        if (row.name.empty() || row.storeId <= 0)
            std::abort();
        for (const kestrun::AppVariant& variant : row.variants) {
            if (variant.storeId <= 0)
                std::abort();
        }
    }
    return 0;
}
