#pragma once

#include "device/device_info.h"

#include <cstdint>
#include <string>
#include <vector>

// The six stages of one install and everything the progress screen says
// about them. Pure functions over UTF-8 text, safe on any thread.
namespace kestrun {

// The numbers travel in the install worker's stage signal; the order is also
// the display order.
enum class InstallStage : int {
    Lookup = 0,
    Entitlement = 1,
    Download = 2,
    PackageCheck = 3,
    Install = 4,
    Verify = 5,
};

enum class StageState : int {
    Done = 0,
    Active = 1,
    Pending = 2,
    // The install ended at this stage: it failed here, or was cancelled
    // here. Either way nothing runs on it any more.
    Failed = 3,
    Cancelled = 4,
};

// Which device the wording names; an iPad differs from an iPhone only in
// words, an Apple TV also in what it installs.
enum class DeviceKind : int {
    IPhone = 0,
    IPad = 1,
    AppleTv = 2,
};

const std::vector<InstallStage>& allInstallStages();

DeviceKind deviceKind(DevicePlatform platform, bool isPad);
std::string deviceWord(DeviceKind kind);

// The iPhone wording; empty for a value outside the six stages.
std::string stageTitle(InstallStage stage);
std::string stageExplanation(InstallStage stage);
std::string stageTitle(InstallStage stage, DeviceKind kind);
std::string stageExplanation(InstallStage stage, DeviceKind kind);
// The longer text behind a stage's help mark; only the entitlement stage
// has one.
std::string stageHelp(InstallStage stage, DeviceKind kind);

StageState stageState(InstallStage stage, InstallStage current, bool finished);

// Where the progress bar stands while the stage is current.
double approximateFraction(InstallStage stage);

// "осталось около …" from the fraction reached and the seconds spent, or an
// empty text when an estimate would be guesswork.
std::string remainingText(double fraction, std::int64_t elapsedSeconds);

// Every "iPhone" in text replaced by word.
std::string withDeviceWord(const std::string& text, const std::string& word);

} // namespace kestrun
