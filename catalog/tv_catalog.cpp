#include "catalog/tv_catalog.h"

#include "device/device_info.h"

namespace kestrun {
namespace {

bool isBuildNumber(const std::string& id)
{
    if (id.empty() || id.size() > 19 || id.front() == '0')
        return false;
    for (const char c : id) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

AppleTvInstallPlan planAppleTvInstall(
    const RecommendedApp& app, const std::string& enteredExternalVersionId, const std::string& deviceTvOsVersion)
{
    const std::string words = app.name.empty() ? std::string("приложения") : "«" + app.name + "»";
    const std::string id = enteredExternalVersionId.empty() ? app.tvExternalVersionId : enteredExternalVersionId;
    AppleTvInstallPlan plan;
    if (id.empty()) {
        plan.error = "Для Apple TV нужен номер tvOS-версии " + words
            + " (External Version ID), а найти его автоматически нельзя: для приложений, убранных из App Store, "
              "поиск Apple пуст. Выберите приложение в каталоге Apple TV или введите номер tvOS-версии в поле "
              "«External Version ID».";
        return plan;
    }
    if (!isBuildNumber(id)) {
        plan.error = "Номер tvOS-версии (External Version ID) должен состоять из цифр.";
        return plan;
    }
    if (id == app.tvExternalVersionId && !app.minimumTvOs.empty() && !deviceTvOsVersion.empty()) {
        const std::optional<int> newer = compareOsVersions(app.minimumTvOs, deviceTvOsVersion);
        if (newer && *newer > 0) {
            plan.error = "Версия " + words + " для Apple TV требует tvOS " + app.minimumTvOs
                + " или новее, а на приставке tvOS " + deviceTvOsVersion
                + ". Обновите tvOS в настройках Apple TV (Настройки, Система, Обновление ПО) или выберите другое "
                  "приложение.";
            return plan;
        }
    }
    plan.externalVersionId = id;
    return plan;
}

// The dated builds come with the built-in Apple TV catalogue; until it is
// here no build is known.
std::optional<bool> appleTvBuildAfterCutoff(std::int64_t /*storeId*/, const std::string& /*externalVersionId*/)
{
    return std::nullopt;
}

} // namespace kestrun
