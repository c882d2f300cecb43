// The strict structure check against a version that keeps keys as UTF-16,
// on any bytes.

#include "platform/json_structure.h"
#include "tests/platform/json_structure_reference.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    if (kestrun::ui::detail::jsonHasUniqueObjectKeys(json) != kestrun::reference::jsonHasUniqueObjectKeys(json))
        std::abort();
    return 0;
}
