/*
 * Tests the wording and progress helpers for the six install stages. stageTitle, stageExplanation
 * and stageHelp map a stage and DeviceKind to Russian text. Their one-argument forms match the
 * iPhone wording, out-of-range stages give empty text, and an unknown kind falls back to iPhone.
 * allInstallStages lists the stages in display order with values 0 to 5, which the fraction table
 * relies on. stageState compares a stage with the current one, approximateFraction gives each
 * stage a fixed progress share, remainingText turns a fraction and elapsed seconds into an
 * estimate, and deviceKind, deviceWord and withDeviceWord choose and insert the device name.
 */
#include "install/install_stages.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrun {
namespace {

using S = InstallStage;
using K = DeviceKind;

// One row of the wording table: the expected title and explanation for a stage on a given device
// kind.
struct WordingCase {
    S stage;
    K kind;
    std::string title;
    std::string explanation;
};

// Prints the stage as a number because the enum has no printer, and names the kind through
// deviceWord.
void PrintTo(const WordingCase& c, std::ostream* out)
{
    *out << "stage " << static_cast<int>(c.stage) << ", " << deviceWord(c.kind);
}

class StageWording : public testing::TestWithParam<WordingCase> { };

TEST_P(StageWording, NamesTheDevice)
{
    const WordingCase& c = GetParam();
    EXPECT_EQ(stageTitle(c.stage, c.kind), c.title);
    EXPECT_EQ(stageExplanation(c.stage, c.kind), c.explanation);
    // The one-argument overloads are checked only on iPhone rows, because their wording must equal
    // the iPhone wording.
    if (c.kind == K::IPhone) {
        EXPECT_EQ(stageTitle(c.stage), c.title);
        EXPECT_EQ(stageExplanation(c.stage), c.explanation);
    }
}

const std::string kLookup = "Ищем приложение в App Store по его номеру.";
const std::string kRight = "Apple проверяет, получал ли ваш Apple ID это приложение.";
const std::string kDownload = "Скачиваем с серверов Apple. Это самый долгий шаг.";
const std::string kCheck = "Сверяем подпись: это настоящий пакет из App Store.";
const std::string kCable = "Передаём по кабелю. Не отключайте кабель и не гасите экран.";

// Lookup, Entitlement and PackageCheck read the same for every kind. Install and Verify put the
// device name into the title. Apple TV also has its own Download and Install explanations. An
// out-of-range stage yields two empty strings, while an out-of-range kind reads as iPhone.
INSTANTIATE_TEST_SUITE_P(AllKinds, StageWording,
    testing::Values(WordingCase { S::Lookup, K::IPhone, "Находим приложение", kLookup },
        WordingCase { S::Entitlement, K::IPhone, "Проверяем право", kRight },
        WordingCase { S::Download, K::IPhone, "Загружаем с Apple", kDownload },
        WordingCase { S::PackageCheck, K::IPhone, "Проверяем пакет", kCheck },
        WordingCase { S::Install, K::IPhone, "Ставим на iPhone", kCable },
        WordingCase { S::Verify, K::IPhone, "Спрашиваем iPhone", "Спрашиваем iPhone, появилось ли приложение." },

        WordingCase { S::Lookup, K::IPad, "Находим приложение", kLookup },
        WordingCase { S::Entitlement, K::IPad, "Проверяем право", kRight },
        WordingCase { S::Download, K::IPad, "Загружаем с Apple", kDownload },
        WordingCase { S::PackageCheck, K::IPad, "Проверяем пакет", kCheck },
        WordingCase { S::Install, K::IPad, "Ставим на iPad", kCable },
        WordingCase { S::Verify, K::IPad, "Спрашиваем iPad", "Спрашиваем iPad, появилось ли приложение." },

        WordingCase { S::Lookup, K::AppleTv, "Находим приложение", kLookup },
        WordingCase { S::Entitlement, K::AppleTv, "Проверяем право", kRight },
        WordingCase { S::Download, K::AppleTv, "Загружаем с Apple",
            "Скачиваем версию для Apple TV с серверов Apple. Это самый долгий шаг." },
        WordingCase { S::PackageCheck, K::AppleTv, "Проверяем пакет", kCheck },
        WordingCase { S::Install, K::AppleTv, "Ставим на Apple TV",
            "Передаём по кабелю USB-C. Не отключайте кабель до конца установки." },
        WordingCase { S::Verify, K::AppleTv, "Спрашиваем Apple TV", "Спрашиваем Apple TV, появилось ли приложение." },

        // Values outside the enumerations.
        WordingCase { static_cast<S>(6), K::IPhone, "", "" }, WordingCase { static_cast<S>(-1), K::AppleTv, "", "" },
        WordingCase { S::Install, static_cast<K>(7), "Ставим на iPhone", kCable }));

// For every kind, stageHelp is empty on every stage except Entitlement.
TEST(InstallStages, OnlyTheEntitlementStageHasHelp)
{
    const std::string help = "Скачать можно только то, что этот Apple ID когда-то получал. Если нет, войдите в "
                             "аккаунт, на котором приложение скачивали.";
    for (const K kind : { K::IPhone, K::IPad, K::AppleTv }) {
        for (const S stage : allInstallStages())
            EXPECT_EQ(stageHelp(stage, kind), stage == S::Entitlement ? help : "") << static_cast<int>(stage);
    }
}

TEST(InstallStages, ComeInDisplayOrder)
{
    // Each stage's numeric value must equal its index in display order, because
    // FractionsRiseWithTheStages indexes its table by that value.
    const std::vector<S> expected { S::Lookup, S::Entitlement, S::Download, S::PackageCheck, S::Install, S::Verify };
    EXPECT_EQ(allInstallStages(), expected);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(static_cast<int>(expected[i]), static_cast<int>(i));
}

TEST(InstallStages, DeviceKindAndWord)
{
    // The second argument matters only for IPhoneOrIPad, where true gives IPad; AppleTv ignores
    // it.
    EXPECT_EQ(deviceKind(DevicePlatform::AppleTv, true), K::AppleTv);
    EXPECT_EQ(deviceKind(DevicePlatform::AppleTv, false), K::AppleTv);
    EXPECT_EQ(deviceKind(DevicePlatform::IPhoneOrIPad, true), K::IPad);
    EXPECT_EQ(deviceKind(DevicePlatform::IPhoneOrIPad, false), K::IPhone);
    EXPECT_EQ(deviceWord(K::IPhone), "iPhone");
    EXPECT_EQ(deviceWord(K::IPad), "iPad");
    EXPECT_EQ(deviceWord(K::AppleTv), "Apple TV");
    EXPECT_EQ(deviceWord(static_cast<K>(7)), "iPhone");
}

TEST(InstallStages, StateFollowsTheCurrentStage)
{
    // With the third argument true, every stage is Done, even one later than the current stage, as
    // in Verify against Lookup.
    EXPECT_EQ(stageState(S::Download, S::Download, true), StageState::Done);
    EXPECT_EQ(stageState(S::Verify, S::Lookup, true), StageState::Done);
    // The worker never announces the entitlement stage; it is done once a
    // later stage is current.
    EXPECT_EQ(stageState(S::Entitlement, S::Download, false), StageState::Done);
    // With the third argument false, a stage after the current one is Pending, the current one is
    // Active, and earlier ones are Done.
    EXPECT_EQ(stageState(S::PackageCheck, S::Download, false), StageState::Pending);
    EXPECT_EQ(stageState(S::Download, S::Download, false), StageState::Active);
}

TEST(InstallStages, FractionsRiseWithTheStages)
{
    // The values rise from 0.05 to 0.96 and are indexed by stage value; values outside 0 to 5 give
    // 0.0.
    const double expected[] = { 0.05, 0.12, 0.25, 0.78, 0.88, 0.96 };
    for (const S stage : allInstallStages())
        EXPECT_DOUBLE_EQ(approximateFraction(stage), expected[static_cast<int>(stage)]);
    EXPECT_DOUBLE_EQ(approximateFraction(static_cast<S>(6)), 0.0);
    EXPECT_DOUBLE_EQ(approximateFraction(static_cast<S>(-1)), 0.0);
}

// One remainingText input pair, fraction done and seconds elapsed, with the text expected for it.
struct RemainingCase {
    double fraction;
    std::int64_t elapsed;
    std::string text;
};

void PrintTo(const RemainingCase& c, std::ostream* out)
{
    *out << c.fraction << " after " << c.elapsed << " s";
}

class RemainingTime : public testing::TestWithParam<RemainingCase> { };

TEST_P(RemainingTime, IsShownOnlyWhenItMeansSomething)
{
    const RemainingCase& c = GetParam();
    EXPECT_EQ(remainingText(c.fraction, c.elapsed), c.text) << c.fraction << " " << c.elapsed;
}

// The expected texts fit elapsed × (1 − fraction) ÷ fraction: 0.25 after 60 s gives 60 × 0.75 ÷
// 0.25 = 180 s, shown as 3 minutes. Seconds switch to minutes at exactly 60 before rounding, so
// 59.6 s reads "60 с". 0.99 would give 5.05 s and 0.04 would give 12000 s, yet both are empty, as
// is negative elapsed time.
INSTANTIATE_TEST_SUITE_P(Cases, RemainingTime,
    testing::Values(RemainingCase { 0.25, 4, "" }, // too early to tell
        RemainingCase { 0.25, 5, "осталось около 15 с" }, RemainingCase { 0.25, 60, "осталось около 3 мин" }, // 180 s
        RemainingCase { 0.96, 100, "осталось около 4 с" }, // about 4.17 s
        RemainingCase { 0.96, 90, "" }, // 3.75 s: under four seconds
        RemainingCase { 0.05, 200, "" }, // 3800 s: beyond an hour
        RemainingCase { 0.05, 189, "осталось около 60 мин" }, // 3591 s
        RemainingCase { 0.99, 500, "" }, RemainingCase { 0.04, 500, "" }, RemainingCase { 0.05, -30, "" },
        RemainingCase { 0.5, 60, "осталось около 1 мин" }, // exactly 60 s
        RemainingCase { 5.0 / 7.0, 149, "осталось около 60 с" }, // 59.6 s
        RemainingCase { 0.78, 30, "осталось около 8 с" })); // 8.46 s

// Every case-sensitive occurrence is replaced, including back-to-back ones, and empty or
// match-free text comes back unchanged.
TEST(InstallStages, DeviceWordReplacesEveryIPhone)
{
    EXPECT_EQ(withDeviceWord("iPhone и iPhone.", "iPad"), "iPad и iPad.");
    EXPECT_EQ(withDeviceWord("iPhoneiPhone", "iPad"), "iPadiPad");
    EXPECT_EQ(withDeviceWord("без устройства", "iPad"), "без устройства");
    EXPECT_EQ(withDeviceWord("iphone", "iPad"), "iphone"); // case counts
    EXPECT_EQ(withDeviceWord("", "iPad"), "");
}

} // namespace
} // namespace kestrun
