/*
 * Holds the stage wording for each device kind and the arithmetic behind the progress bar. Titles
 * and explanations come from the iPhone table. An iPad gets that text with every "iPhone"
 * replaced, and an Apple TV takes its own text wherever its table has a non-null entry. Every
 * table is indexed by the stage's numeric value, so the tables must keep the enum's order and its
 * count.
 */
#include "install/install_stages.h"

#include <array>
#include <cstdio>

namespace kestrun {
namespace {

// Length of every per-stage table; isKnown rejects stage values at or beyond it.
constexpr int kStageCount = 6;

struct Wording {
    const char* title;
    const char* explanation;
};

constexpr std::array<Wording, kStageCount> kIPhoneWording { {
    { "Находим приложение", "Ищем приложение в App Store по его номеру." },
    { "Проверяем право", "Apple проверяет, получал ли ваш Apple ID это приложение." },
    { "Загружаем с Apple", "Скачиваем с серверов Apple. Это самый долгий шаг." },
    { "Проверяем пакет", "Сверяем подпись: это настоящий пакет из App Store." },
    { "Ставим на iPhone", "Передаём по кабелю. Не отключайте кабель и не гасите экран." },
    { "Спрашиваем iPhone", "Спрашиваем iPhone, появилось ли приложение." },
} };

// Only the texts that differ from the iPhone's; null keeps the iPhone text.
constexpr std::array<Wording, kStageCount> kAppleTvWording { {
    { nullptr, nullptr },
    { nullptr, nullptr },
    { nullptr, "Скачиваем версию для Apple TV с серверов Apple. Это самый долгий шаг." },
    { nullptr, nullptr },
    { "Ставим на Apple TV", "Передаём по кабелю USB-C. Не отключайте кабель до конца установки." },
    { "Спрашиваем Apple TV", "Спрашиваем Apple TV, появилось ли приложение." },
} };

// Bar position for each stage, by stage value. The values rise stage by stage, so the bar never
// steps back when a new stage begins.
constexpr std::array<double, kStageCount> kFractions { 0.05, 0.12, 0.25, 0.78, 0.88, 0.96 };

const char* const kEntitlementHelp = "Скачать можно только то, что этот Apple ID когда-то получал. Если нет, войдите "
                                     "в аккаунт, на котором приложение скачивали.";

// Guards against stage values cast from integers outside the six stages.
bool isKnown(InstallStage stage)
{
    const int value = static_cast<int>(stage);
    return value >= 0 && value < kStageCount;
}

std::size_t indexOf(InstallStage stage)
{
    return static_cast<std::size_t>(stage);
}

// part is a pointer to member that selects the title or the explanation, so one function serves
// both. An unknown stage yields an empty string. A null Apple TV entry falls back to the iPhone
// text unchanged: the Lookup title stays the iPhone one, while the Download explanation uses the
// Apple TV text.
std::string worded(InstallStage stage, DeviceKind kind, const char* Wording::*part)
{
    if (!isKnown(stage))
        return {};
    const std::string iPhone = kIPhoneWording[indexOf(stage)].*part;
    switch (kind) {
    case DeviceKind::IPad:
        return withDeviceWord(iPhone, "iPad");
    case DeviceKind::AppleTv:
        if (const char* text = kAppleTvWording[indexOf(stage)].*part)
            return text;
        return iPhone;
    case DeviceKind::IPhone:
        break;
    }
    return iPhone;
}

} // namespace

const std::vector<InstallStage>& allInstallStages()
{
    static const std::vector<InstallStage> stages { InstallStage::Lookup, InstallStage::Entitlement,
        InstallStage::Download, InstallStage::PackageCheck, InstallStage::Install, InstallStage::Verify };
    return stages;
}

DeviceKind deviceKind(DevicePlatform platform, bool isPad)
{
    if (platform == DevicePlatform::AppleTv)
        return DeviceKind::AppleTv;
    return isPad ? DeviceKind::IPad : DeviceKind::IPhone;
}

std::string deviceWord(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::IPad:
        return "iPad";
    case DeviceKind::AppleTv:
        return "Apple TV";
    case DeviceKind::IPhone:
        break;
    }
    return "iPhone";
}

std::string stageTitle(InstallStage stage)
{
    return stageTitle(stage, DeviceKind::IPhone);
}

std::string stageExplanation(InstallStage stage)
{
    return stageExplanation(stage, DeviceKind::IPhone);
}

std::string stageTitle(InstallStage stage, DeviceKind kind)
{
    return worded(stage, kind, &Wording::title);
}

std::string stageExplanation(InstallStage stage, DeviceKind kind)
{
    return worded(stage, kind, &Wording::explanation);
}

// The kind is ignored: every device gets the same entitlement help.
std::string stageHelp(InstallStage stage, DeviceKind /*kind*/)
{
    return stage == InstallStage::Entitlement ? kEntitlementHelp : std::string();
}

// Compares numeric order. With Download current, Lookup and Entitlement are Done, Download is
// Active and the rest are Pending. It never returns Failed or Cancelled.
StageState stageState(InstallStage stage, InstallStage current, bool finished)
{
    if (finished || static_cast<int>(stage) < static_cast<int>(current))
        return StageState::Done;
    return stage == current ? StageState::Active : StageState::Pending;
}

double approximateFraction(InstallStage stage)
{
    return isKnown(stage) ? kFractions[indexOf(stage)] : 0.0;
}

// Projects the total time as elapsed / fraction and subtracts what has passed. For example,
// fraction 0.25 after 30 s gives 120 - 30 = 90 s, which is at least 60, so it prints 90 / 60 +
// 0.5, truncated to 2 minutes. A fraction near either end, the first four seconds, or a result
// under 4 s or over an hour gives an empty string.
std::string remainingText(double fraction, std::int64_t elapsedSeconds)
{
    if (fraction <= 0.04 || fraction >= 0.99 || elapsedSeconds <= 4)
        return {};
    const double elapsed = static_cast<double>(elapsedSeconds);
    const double remaining = elapsed / fraction - elapsed;
    if (remaining < 4 || remaining > 3600)
        return {};
    // snprintf truncates anything past the 64-byte buffer rather than overrunning it.
    char text[64];
    if (remaining < 60)
        std::snprintf(text, sizeof text, "осталось около %d с", static_cast<int>(remaining + 0.5));
    else
        std::snprintf(text, sizeof text, "осталось около %d мин", static_cast<int>(remaining / 60 + 0.5));
    return text;
}

std::string withDeviceWord(const std::string& text, const std::string& word)
{
    static const std::string iPhone = "iPhone";
    std::string result;
    std::size_t from = 0;
    // Each search resumes after the previous match in the original text, so a replacement word
    // that itself contains "iPhone" is never replaced again.
    for (std::size_t at = text.find(iPhone); at != std::string::npos; at = text.find(iPhone, from)) {
        result.append(text, from, at - from);
        result += word;
        from = at + iPhone.size();
    }
    // Copies what follows the last match; text with no match comes back whole.
    result.append(text, from, std::string::npos);
    return result;
}

} // namespace kestrun
