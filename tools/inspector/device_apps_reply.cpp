/*
 * Turns a device listing result into the tool's one-line JSON reply, its user message and its exit
 * code. deviceAppsReply builds the apps array by hand from appJson pieces and passes it to
 * JsonWriter as raw text after the envelope keys. Any error code, including one raised midway by
 * the size cap, goes through failureReply instead, which always carries an empty apps array.
 */
#include "tools/inspector/device_apps_reply.h"

#include "tools/inspector/json_writer.h"

#include <array>
#include <utility>

namespace kestrun::inspector {
namespace {

// One app as a JSON object; store_id is written as a string and only when positive, so an app
// without a Store ID has no such key rather than a 0.
std::string appJson(const DeviceApp& app)
{
    JsonWriter json;
    json.text("bundle_id", app.bundleId).text("name", app.name).text("short_version", app.shortVersion);
    json.boolean("demoted", app.demoted);
    if (app.storeId > 0)
        json.text("store_id", std::to_string(app.storeId));
    return json.finish();
}

// The message comes from deviceAppsMessage, so a code missing from its table still gets the
// general text rather than nothing.
std::string failureReply(const std::string& errorCode)
{
    return JsonWriter()
               .number("schema_version", 1)
               .boolean("success", false)
               .text("error_code", errorCode)
               .text("message", deviceAppsMessage(errorCode))
               .raw("apps", "[]")
               .finish()
        + "\n";
}

} // namespace

DeviceAppsResult deviceAppsFailure(std::string errorCode)
{
    DeviceAppsResult result;
    result.errorCode = std::move(errorCode);
    return result;
}

std::string deviceAppsMessage(std::string_view errorCode)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kMessages { {
        { "arguments", "Проверка IPA получила неверную командную строку для списка приложений." },
        { "usbmuxd",
            "Служба связи с устройствами Apple не отвечает. Установите и запустите приложение «Устройства "
            "Apple» (или iTunes) и повторите." },
        { "no_device", "Устройство не найдено. Подключите его кабелем, разблокируйте и повторите." },
        { "not_paired", "Устройство не доверяет этому компьютеру. Разблокируйте его, нажмите «Доверять» и повторите." },
        { "locked", "Устройство заблокировано. Разблокируйте его и повторите." },
        { "connection_lost",
            "Связь с устройством не установилась или прервалась. Проверьте кабель, разблокируйте "
            "устройство и повторите." },
        { "timeout", "Устройство не ответило вовремя. Переподключите кабель и повторите." },
        { "old_ios", "Система на устройстве слишком старая: она не сообщает о выгруженных приложениях." },
        { "service", "Устройство не выдало список приложений. Перезагрузите его и повторите." },
        { "too_large", "Список приложений на устройстве слишком велик." },
        { "unavailable", "Эта сборка проверки IPA не читает список приложений на устройстве." },
        { "internal", "Внутренняя ошибка проверки IPA." },
    } };
    // Linear search over the twelve pairs; a code not in the table, an empty one included, falls
    // through to the general message below.
    for (const auto& [code, message] : kMessages) {
        if (code == errorCode)
            return std::string(message);
    }
    return "Не удалось прочитать список приложений на устройстве.";
}

std::string deviceAppsReply(const DeviceAppsResult& result)
{
    if (!result.errorCode.empty())
        return failureReply(result.errorCode);
    std::string apps = "[";
    for (const DeviceApp& app : result.apps) {
        // An entry without a bundle identifier is dropped here, whatever the listing held.
        if (app.bundleId.empty())
            continue;
        // apps starts as "[", so a size above 1 means an object is already in it and a comma must
        // come first.
        if (apps.size() > 1)
            apps += ',';
        apps += appJson(app);
        // The cap is checked after each append, so the first object that pushes the array past 15
        // MiB turns the whole reply into "too_large" instead of a cut-off array.
        if (apps.size() > kMaxDeviceAppsReply)
            return failureReply("too_large");
    }
    apps += ']';
    return JsonWriter().number("schema_version", 1).boolean("success", true).raw("apps", apps).finish() + "\n";
}

int deviceAppsExitCode(const DeviceAppsResult& result)
{
    if (result.errorCode.empty())
        return 0;
    // Only "arguments" maps to 2; every other failure code, "timeout" and "internal" included,
    // maps to 1.
    return result.errorCode == "arguments" ? 2 : 1;
}

} // namespace kestrun::inspector
