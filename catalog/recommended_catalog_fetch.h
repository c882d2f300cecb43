#pragma once

#include "catalog/recommended_apps.h"

#include <string>
#include <vector>

namespace kestrun {

// One fetch of the recommended catalogue: the rows, or the Russian reason
// there are none.
struct RecommendedCatalogFetch {
    std::vector<RecommendedApp> rows;
    std::string failure; // empty on success
};

// GETs "/v1/catalog/recommended" from the service server and reads it only
// after the strict check. Blocking; run it on a background thread.
RecommendedCatalogFetch fetchRecommendedCatalog();

} // namespace kestrun
