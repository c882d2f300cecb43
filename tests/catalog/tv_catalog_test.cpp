// The built-in Apple TV catalogue and the plan of an Apple TV install.

#include "catalog/tv_catalog.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace kestrun {
namespace {

// Returns a reference into the catalogue; appleTvCatalog hands back the same vector on every call,
// so the reference stays valid.
const RecommendedApp& row(std::int64_t storeId)
{
    const std::vector<RecommendedApp>& catalog = appleTvCatalog();
    const auto found = std::find_if(
        catalog.begin(), catalog.end(), [storeId](const RecommendedApp& app) { return app.storeId == storeId; });
    EXPECT_NE(found, catalog.end()) << storeId;
    return *found;
}

// Template for the refusal when neither the entered text nor the row supplies a build number; %1
// takes the app's name in «» or the word "приложения".
const std::string kNeedsId = "Для Apple TV нужен номер tvOS-версии %1 (External Version ID), а найти его автоматически "
                             "нельзя: для приложений, убранных из App Store, поиск Apple пуст. Выберите приложение в "
                             "каталоге Apple TV или введите номер tvOS-версии в поле «External Version ID».";
const std::string kDigits = "Номер tvOS-версии (External Version ID) должен состоять из цифр.";

// Replaces only the first "%1"; for example, filled(kNeedsId, "«Кино»") puts the quoted name
// there.
std::string filled(std::string text, const std::string& words)
{
    return text.replace(text.find("%1"), 2, words);
}

TEST(AppleTvCatalog, HoldsTheBuiltInRowsInOrder)
{
    const std::vector<RecommendedApp>& catalog = appleTvCatalog();
    // Indices 0, 26 and 34 pin down the order of the rows as well as their count.
    ASSERT_EQ(catalog.size(), 35u);
    EXPECT_EQ(&catalog, &appleTvCatalog());
    EXPECT_EQ(catalog.front().name, "Кинопоиск");
    EXPECT_EQ(catalog[26].name, "VK Видео для Apple TV");
    EXPECT_EQ(catalog.back().name, "incy");

    std::set<std::int64_t> storeIds;
    for (const RecommendedApp& app : catalog) {
        EXPECT_EQ(app.category, "appletv") << app.name;
        EXPECT_TRUE(app.variants.empty()) << app.name;
        EXPECT_FALSE(app.bundleId.empty()) << app.name;
        // Ten characters is the length of a YYYY-MM-DD date.
        EXPECT_EQ(app.releaseDate.size(), 10u) << app.name;
        // With nothing entered and an empty tvOS every row must plan cleanly, so each row carries
        // its own build number and an unknown tvOS never blocks.
        EXPECT_TRUE(planAppleTvInstall(app, "", "").error.empty()) << app.name;
        EXPECT_TRUE(storeIds.insert(app.storeId).second) << app.name;
    }
    // Exactly three store ids exceed 4294967295, the largest unsigned 32-bit value, so the id must
    // stay a 64-bit integer end to end.
    EXPECT_EQ(std::count_if(
                  catalog.begin(), catalog.end(), [](const RecommendedApp& app) { return app.storeId > 4294967295LL; }),
        3);
    const std::set<std::string> notInRussianStore = { "Okko", "PREMIER", "RUTUBE", "Первый", "НТВ", "МАТЧ!", "more.tv",
        "MEGOGO", "НТВ-ПЛЮС ТВ", "Netflix", "VK Видео для Apple TV" };
    // The flag is set exactly for the eleven listed names and clear for every other row.
    for (const RecommendedApp& app : catalog)
        EXPECT_EQ(app.notInRussianStore, notInRussianStore.count(app.name) == 1) << app.name;

    const RecommendedApp& okko = row(448868000);
    EXPECT_EQ(okko.storeName, "Okko: кино, сериалы, спорт, ТВ");
    EXPECT_EQ(okko.bundleId, "ru.more.yotaplay");
    EXPECT_EQ(okko.tvExternalVersionId, "883277773");
    EXPECT_EQ(okko.tvVersion, "7.4.0");
    EXPECT_EQ(okko.minimumTvOs, "17.2");
    EXPECT_EQ(okko.releaseDate, "2026-03-19");
}

TEST(AppleTvPlan, TakesTheEnteredBuildOrTheRowsOwn)
{
    const RecommendedApp& kinopoisk = row(477718890);
    // An empty entry falls back to the row's tvExternalVersionId; any valid entry wins over it,
    // and nineteen digits are still accepted.
    EXPECT_EQ(planAppleTvInstall(kinopoisk, "", "18.0").externalVersionId, "891719779");
    EXPECT_EQ(planAppleTvInstall(kinopoisk, "123", "18.0").externalVersionId, "123");
    EXPECT_EQ(planAppleTvInstall(kinopoisk, "1234567890123456789", "").externalVersionId, "1234567890123456789");

    // Refused: zero, a leading zero, letters, a leading space, twenty digits, a sign and a
    // non-ASCII digit; each leaves externalVersionId empty.
    for (const char* entered : { "0", "0123", "12a", " 891719779", "12345678901234567890", "-5", "٣" }) {
        const AppleTvInstallPlan plan = planAppleTvInstall(kinopoisk, entered, "18.0");
        EXPECT_EQ(plan.error, kDigits) << entered;
        EXPECT_EQ(plan.externalVersionId, "") << entered;
    }
}

TEST(AppleTvPlan, RefusesABuildTheDevicesTvOsCannotRun)
{
    const RecommendedApp& okko = row(448868000);
    // tvOS 17.1 is below the row's minimumTvOs of 17.2, so the row's own build is refused and the
    // message names both versions.
    const AppleTvInstallPlan old = planAppleTvInstall(okko, "", "17.1");
    EXPECT_EQ(old.error,
        "Версия «Okko» для Apple TV требует tvOS 17.2 или новее, а на приставке tvOS 17.1. Обновите "
        "tvOS в настройках Apple TV (Настройки, Система, Обновление ПО) или выберите другое "
        "приложение.");
    EXPECT_EQ(old.externalVersionId, "");
    // An equal version with an extra ".0" passes, and an empty or unreadable tvOS skips the check.
    for (const char* tvOs : { "17.2", "17.2.0", "18.0", "", "beta" })
        EXPECT_EQ(planAppleTvInstall(okko, "", tvOs).externalVersionId, "883277773") << tvOs;
    // Another build is not known to need that tvOS.
    EXPECT_EQ(planAppleTvInstall(okko, "111", "9.0").externalVersionId, "111");
    // Typing in the row's own build number is checked exactly like taking it from the row.
    EXPECT_EQ(planAppleTvInstall(okko, "883277773", "17.1").error, old.error);
}

TEST(AppleTvPlan, NamesTheAppOrSaysApp)
{
    RecommendedApp nameless;
    // A default row has neither a name nor a build, so the message says "приложения" in place of a
    // name.
    EXPECT_EQ(planAppleTvInstall(nameless, "", "18.0").error, filled(kNeedsId, "приложения"));
    RecommendedApp named;
    named.name = "Кино";
    EXPECT_EQ(planAppleTvInstall(named, "", "18.0").error, filled(kNeedsId, "«Кино»"));
    // Once the nameless row has its own build, the tvOS refusal takes over and also words the app
    // as "приложения".
    nameless.tvExternalVersionId = "5";
    nameless.minimumTvOs = "30.0";
    EXPECT_EQ(planAppleTvInstall(nameless, "", "18.0").error,
        "Версия приложения для Apple TV требует tvOS 30.0 или новее, а на приставке tvOS 18.0. Обновите tvOS в "
        "настройках Apple TV (Настройки, Система, Обновление ПО) или выберите другое приложение.");
}

TEST(AppleTvCutoff, KnowsOnlyTheCataloguesOwnBuilds)
{
    // Only the catalogue's own build for that store id gets an answer; another build, an empty one
    // or an unknown store id gives nullopt.
    EXPECT_EQ(appleTvBuildAfterCutoff(477718890, "891719779"), true);
    EXPECT_EQ(appleTvBuildAfterCutoff(448868000, "883277773"), false);
    EXPECT_EQ(appleTvBuildAfterCutoff(477718890, "1"), std::nullopt);
    EXPECT_EQ(appleTvBuildAfterCutoff(477718890, ""), std::nullopt);
    EXPECT_EQ(appleTvBuildAfterCutoff(1, "891719779"), std::nullopt);
    EXPECT_EQ(appleTvBuildAfterCutoff(6756943388, "891632703"), true);
}

} // namespace
} // namespace kestrun
