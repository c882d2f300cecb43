/*
 * Turns a check outcome into Russian user text; Rejected and unknown types give empty text, and
 * Newer without a manifest names no version.
 */
#include "update/update_check.h"

namespace kestrun {

std::string explainUpdate(const UpdateCheck& check)
{
    switch (check.type) {
    case UpdateCheck::NotNewer:
        return "Стоит последняя версия.";
    case UpdateCheck::Newer:
        return "Есть новая версия " + (check.manifest ? check.manifest->latest_version : std::string()) + ".";
    case UpdateCheck::NotOffered:
        return "Обновлений пока нет.";
    default:
        return {};
    }
}

} // namespace kestrun
