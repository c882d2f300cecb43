/*
 * Holds the built-in Apple TV catalogue and the checks made before a tvOS build is installed. A
 * constexpr table is turned into RecommendedApp rows with category "appletv" once, on the first
 * call to appleTvCatalog. planAppleTvInstall chooses the build ID to install, preferring a typed
 * one over the row's. It refuses with a Russian message when the ID is missing or not digits, or
 * when the row's own build needs a newer tvOS than the device runs. appleTvBuildAfterCutoff tells
 * whether a listed build's release date falls after a fixed cutoff.
 */
#include "catalog/tv_catalog.h"

#include "device/device_info.h"

#include <algorithm>
#include <string_view>

namespace kestrun {
namespace {

// The string_view fields point at string literals with static storage, so the table can be
// constexpr and the views never dangle.
struct TvRow {
    std::int64_t storeId;
    std::string_view name;
    std::string_view storeName;
    std::string_view bundleId;
    std::string_view externalVersionId;
    std::string_view version;
    std::string_view minimumTvOs;
    std::string_view date;
    // True when the app is listed in the Russian storefront; appFromRow inverts it into
    // notInRussianStore.
    bool inRussianStore;
};

// Each row names the tvOS build to install, the build's version, the
// oldest tvOS that runs it and its date.
// clang-format off
constexpr TvRow kRows[] = {
    {477718890, "Кинопоиск", "Кинопоиск: фильмы, ТВ, спорт", "ru.kinopoisk", "891719779", "4.53.0", "17.0", "2026-09-24", true},
    {448868000, "Okko", "Okko: кино, сериалы, спорт, ТВ", "ru.more.yotaplay", "883277773", "7.4.0", "17.2", "2026-03-19", false},
    {455705533, "Иви", "Иви: фильмы и сериалы", "ru.ivi", "891324004", "26.9.4", "26.0", "2026-09-21", true},
    {1294366633, "Wink", "Wink Кино - Сериалы и Фильмы", "ru.rt.itv", "891001105", "2026.17.1", "16.0", "2026-09-09", true},
    {1273218458, "START", "START: онлайн-кинотеатр", "ru.start.ios", "891022423", "7.14.0", "16.0", "2026-09-10", true},
    {1334187043, "PREMIER", "PREMIER - Сериалы, фильмы, шоу", "ru.gpmrtv.svod", "851443956", "2.30.0", "11.0", "2022-08-10", false},
    {1451612172, "КИОН", "КИОН – оригинальный кинотеатр", "ru.mts.tvh", "886954606", "3.12.1(17414763)", "17.0", "2026-06-15", true},
    {911254937, "Смотрёшка", "Смотрёшка: Фильмы, Сериалы, ТВ", "tv.lfstrm.smotreshka", "888354165", "1.0.9", "15.0", "2026-07-21", true},
    {966511294, "RUTUBE", "RUTUBE: видео, шоу, трансляции", "ru.rutube.main", "867037435", "11.4.0", "14.0", "2024-07-01", false},
    {1200838800, "24ТВ", "24ТВ: кино, сериалы и мультики", "tv.24h", "874741612", "3.0.3", "15.0", "2025-05-21", true},
    {1460790644, "ТВ Лайт", "Лайт Цифровое ТВ онлайн", "tv.limehd.lite", "862409668", "1.0.5", "10.0", "2023-12-23", true},
    {562888484, "Первый", "Первый", "com.ipspirates.ORT", "845815967", "2.85", "11.0", "2021-12-21", false},
    {720725187, "НТВ", "НТВ — тв, сериалы и шоу онлайн", "com.ntv.iphone", "827769237", "1.2.1", "10.0", "2018-07-05", false},
    {1051293689, "МАТЧ!", "МАТЧ! - смотреть спорт онлайн", "com.ntvplus.matchclub", "841195543", "21.3", "10.0", "2021-04-05", false},
    {609430840, "more.tv", "more.tv – сериалы, фильмы и ТВ", "com.CTCMediaGroup.Videomore", "861533592", "45.0.0", "13.0", "2023-11-17", false},
    {1526501534, "СМОТРИМ", "СМОТРИМ. Россия, ТВ и радио", "com.vgtrk.smotrim", "891974570", "26.39", "18.0", "2026-09-25", true},
    {695094274, "Amediateka", "Amediateka－кино и сериалы в HD", "com.spbtv.ag.tv.Amedia", "891869777", "3.3.5", "18.0", "2026-09-24", true},
    {1412797916, "Триколор Кино и ТВ", "Триколор Кино и ТВ онлайн", "com.gs-labs.tricoloronline", "883968663", "1.32", "16.0", "2026-04-01", true},
    {1056140537, "Попкорн.билайн", "Попкорн.билайн", "com.spbtv.ru.ios", "830819084", "1.0", "11.0", "2019-10-30", true},
    {565967395, "MEGOGO", "MEGOGO: TV, Movies, Audiobooks", "net.megogo.app", "888974067", "5.0.0", "17.0", "2026-09-04", false},
    {871722783, "Большое ТВ", "Большое ТВ: Русские фильмы HD", "info.goodline.bolshoe", "882963343", "2.9", "14.0", "2026-03-05", true},
    {1053164084, "НТВ-ПЛЮС ТВ", "НТВ-ПЛЮС ТВ - сериалы, фильмы", "tv.ntvplus.appntvplustv", "846749738", "2.29", "13.0", "2022-03-19", false},
    {982271817, "VOKA", "VOKA: фильмы и сериалы онлайн", "com.spbtv.voka", "862859336", "1.0.4", "12.0", "2024-01-22", true},
    {1672208961, "OttPlayer", "OttPlayertv", "com.ottplayertv.ottplayertv", "889839858", "5.0.2", "12.1", "2026-08-16", true},
    {544007664, "YouTube", "YouTube", "com.google.ios.youtube", "882130306", "4.54.01", "13.0", "2026-02-10", true},
    {363590051, "Netflix", "Netflix", "com.netflix.Netflix", "890977112", "3.18.0", "17.0", "2026-09-11", false},
    {6470376756, "VK Видео для Apple TV", "VK Video App", "com.vk.vkvideo.tvos", "886769320", "1.72", "17.0", "2026-06-11", false},
    {650377962, "VLC", "VLC media player", "org.videolan.vlc-ios", "883684841", "3.7.2", "11.0", "2026-03-30", true},
    {1136220934, "Infuse", "Infuse", "com.firecore.infuse", "891427690", "8.5.5", "18.5", "2026-09-16", true},
    {383457673, "Plex", "Plex: Find Movies and TV Shows", "com.plexapp.plex", "891058596", "2026.18.0", "16.0", "2026-09-16", true},
    {1451470024, "IPTVX", "IPTVX", "com.mgapps.iptvx", "891417580", "24.1.1", "16.0", "2026-09-16", true},
    {1604098728, "Swiftfin", "Swiftfin", "org.jellyfin.swiftfin", "890165320", "1.6.1", "26.1", "2026-08-24", true},
    {932747118, "Shadowrocket", "Shadowrocket", "com.liguangming.Shadowrocket", "890167358", "2.2.92", "17.0", "2026-09-08", true},
    {6472431552, "Karing", "Karing", "com.nebula.karing", "891116613", "1.2.25.2802", "17.0", "2026-09-11", true},
    {6756943388, "incy", "incy", "llc.itdev.incy", "891632703", "2.6.2", "17.0", "2026-09-21", true},
};
// clang-format on

constexpr std::string_view kCutoffDate = "2026-09-01";

// Copies each view into an owned string. Rows built here have no variants, and every row gets the
// category "appletv".
RecommendedApp appFromRow(const TvRow& row)
{
    RecommendedApp app;
    app.name = row.name;
    app.storeName = row.storeName;
    app.bundleId = row.bundleId;
    app.storeId = row.storeId;
    app.category = "appletv";
    app.tvExternalVersionId = row.externalVersionId;
    app.tvVersion = row.version;
    app.minimumTvOs = row.minimumTvOs;
    app.releaseDate = row.date;
    app.notInRussianStore = !row.inRussianStore;
    return app;
}

} // namespace

bool isExternalVersionId(const std::string& id)
{
    // Accepts 1 to 19 decimal digits with no leading zero: "123" passes, while "0123", "12a" and
    // "" fail.
    return !id.empty() && id.size() <= 19 && id.front() != '0'
        && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const std::vector<RecommendedApp>& appleTvCatalog()
{
    // The static is built once, on first call. C++ runs this initialisation only once even if the
    // first calls overlap, and the returned reference stays valid for the life of the program.
    static const std::vector<RecommendedApp> catalog = [] {
        std::vector<RecommendedApp> apps;
        // The table size is known at compile time, so the vector is allocated once.
        apps.reserve(std::size(kRows));
        for (const TvRow& row : kRows)
            apps.push_back(appFromRow(row));
        return apps;
    }();
    return catalog;
}

AppleTvInstallPlan planAppleTvInstall(
    const RecommendedApp& app, const std::string& enteredExternalVersionId, const std::string& deviceTvOsVersion)
{
    // Messages quote the app's name in guillemets, or use a generic Russian noun when the row has
    // no name.
    const std::string words = app.name.empty() ? std::string("приложения") : "«" + app.name + "»";
    // A typed ID overrides the row's build. When both are empty, the plan fails just below.
    const std::string id = enteredExternalVersionId.empty() ? app.tvExternalVersionId : enteredExternalVersionId;
    if (id.empty()) {
        // On failure the plan's ID is empty and the message explains why.
        return { {},
            "Для Apple TV нужен номер tvOS-версии " + words
                + " (External Version ID), а найти его автоматически нельзя: для приложений, убранных из App "
                  "Store, поиск Apple пуст. Выберите приложение в каталоге Apple TV или введите номер "
                  "tvOS-версии в поле «External Version ID»." };
    }
    // An ID that is not digits is refused before any version comparison.
    if (!isExternalVersionId(id))
        return { {}, "Номер tvOS-версии (External Version ID) должен состоять из цифр." };
    // Only the row's own build is known to need that tvOS.
    if (id == app.tvExternalVersionId && !app.minimumTvOs.empty() && !deviceTvOsVersion.empty()) {
        // Only a positive result refuses. When compareOsVersions gives no value, the install goes
        // ahead.
        const std::optional<int> newer = compareOsVersions(app.minimumTvOs, deviceTvOsVersion);
        if (newer && *newer > 0) {
            return { {},
                "Версия " + words + " для Apple TV требует tvOS " + app.minimumTvOs + " или новее, а на приставке tvOS "
                    + deviceTvOsVersion
                    + ". Обновите tvOS в настройках Apple TV (Настройки, Система, Обновление ПО) или выберите "
                      "другое приложение." };
        }
    }
    // On success the plan carries the chosen ID and an empty message.
    return { id, {} };
}

std::optional<bool> appleTvBuildAfterCutoff(std::int64_t storeId, const std::string& externalVersionId)
{
    const std::vector<RecommendedApp>& catalog = appleTvCatalog();
    // This is a linear search over the table, and the first row with that Store ID is used.
    const auto row = std::find_if(
        catalog.begin(), catalog.end(), [storeId](const RecommendedApp& app) { return app.storeId == storeId; });
    // There is no answer when the Store ID is not listed, the build is not the row's own, or the
    // row's date is not the cutoff's length, since then string order would not be date order.
    if (row == catalog.end() || externalVersionId.empty() || externalVersionId != row->tvExternalVersionId
        || row->releaseDate.size() != kCutoffDate.size())
        return std::nullopt;
    // Same-length, zero-padded YYYY-MM-DD strings compare character by character in date order, so
    // > tests for a later day. A build released on the cutoff day itself does not count as after
    // it.
    return row->releaseDate > kCutoffDate;
}

} // namespace kestrun
