/*
 * Tests three parts of the install path. missingRequirements takes an InstallEnvironment of three
 * strings (an ipatool value, a go-ios value and a device identifier) and returns the message for
 * the first empty one, checked in that order. InstallCancellation is a token where requestCancel
 * and lockForTransfer each return the state they found, and only the first call on an Open token
 * changes it. runInstall drives an InstallSteps bundle of prepare, install, verify and cleanup
 * callbacks, and the Script fake records each call so the tests can check which steps ran and in
 * what order.
 */
#include "install/install_cancellation.h"
#include "install/install_flow.h"
#include "install/install_service.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

struct RequirementCase {
    const char* name;
    InstallEnvironment environment;
    std::string text;
};

// Lets gtest label each parameterised case by its name instead of dumping raw bytes.
void PrintTo(const RequirementCase& c, std::ostream* out)
{
    *out << c.name;
}

class Requirements : public testing::TestWithParam<RequirementCase> { };

TEST_P(Requirements, NameTheFirstMissingPiece)
{
    EXPECT_EQ(missingRequirements(GetParam().environment), GetParam().text);
}

const std::string kNoIpatool = "Не найден ipatool: без него скачать приложение нельзя.";
const std::string kNoGoIos = "Не найден go-ios: без него поставить приложение на iPhone нельзя.";
const std::string kNoDevice = "iPhone или iPad не подключён.";

// NothingThere and NoGoIosNorDevice show that when several parts are missing, only the first in
// ipatool, go-ios, device order is reported. AllThere shows that a complete environment yields an
// empty string.
INSTANTIATE_TEST_SUITE_P(Cases, Requirements,
    testing::Values(RequirementCase { "AllThere", { "ipatool", "ios", "00008101-X" }, "" },
        RequirementCase { "NothingThere", { "", "", "" }, kNoIpatool },
        RequirementCase { "NoIpatool", { "", "ios", "udid" }, kNoIpatool },
        RequirementCase { "NoGoIos", { "ipatool", "", "udid" }, kNoGoIos },
        RequirementCase { "NoGoIosNorDevice", { "ipatool", "", "" }, kNoGoIos },
        RequirementCase { "NoDevice", { "ipatool", "ios", "" }, kNoDevice }));

// Once a call has moved the token off Open, it stays there. After a cancel, lockForTransfer finds
// CancelRequested and changes nothing, and the locked token rejects later cancels in the same way.
TEST(InstallCancellation, WhicheverSwapComesFirstWins)
{
    InstallCancellation cancelled;
    EXPECT_EQ(cancelled.value(), InstallCancellation::Open);
    EXPECT_EQ(cancelled.requestCancel(), InstallCancellation::Open);
    EXPECT_EQ(cancelled.lockForTransfer(), InstallCancellation::CancelRequested);
    EXPECT_EQ(cancelled.requestCancel(), InstallCancellation::CancelRequested);
    EXPECT_EQ(cancelled.value(), InstallCancellation::CancelRequested);

    InstallCancellation locked;
    EXPECT_EQ(locked.lockForTransfer(), InstallCancellation::Open);
    EXPECT_EQ(locked.requestCancel(), InstallCancellation::Locked);
    EXPECT_EQ(locked.lockForTransfer(), InstallCancellation::Locked);
    EXPECT_EQ(locked.value(), InstallCancellation::Locked);
}

TEST(InstallCancellation, ExactlyOneOfARaceWins)
{
    // The 200 rounds, each on a fresh token, give the scheduler many chances to run the two calls
    // in either order.
    for (int round = 0; round < 200; ++round) {
        InstallCancellation token;
        int cancelFound = -1;
        int lockFound = -1;
        std::thread user([&] { cancelFound = token.requestCancel(); });
        std::thread worker([&] { lockFound = token.lockForTransfer(); });
        user.join();
        worker.join();
        const bool cancelWon = cancelFound == InstallCancellation::Open;
        const bool lockWon = lockFound == InstallCancellation::Open;
        // Exactly one thread may have found Open, and the final value must belong to that winner.
        ASSERT_NE(cancelWon, lockWon);
        EXPECT_EQ(token.value(), cancelWon ? InstallCancellation::CancelRequested : InstallCancellation::Locked);
    }
}

// Steps that record their calls and answer as told.
struct Script {
    // An empty string means the step succeeded. Any other text is a failure, which runInstall
    // returns unchanged as its message.
    std::string prepareFailure;
    std::string installFailure;
    DeviceOutcome outcome = DeviceOutcome::Confirmed;
    std::vector<std::string> calls;

    // The braced list fills InstallSteps by position, so the lambdas must stay in prepare,
    // install, verify, cleanup order. They capture this, so the Script must outlive the call to
    // runInstall.
    InstallSteps steps()
    {
        return {
            [this](const std::string& path) {
                calls.push_back("prepare " + path);
                return prepareFailure;
            },
            [this](const std::string& path) {
                calls.push_back("install " + path);
                return installFailure;
            },
            [this] {
                calls.push_back("verify");
                return outcome;
            },
            [this](const std::string& path) { calls.push_back("cleanup " + path); },
        };
    }
};

using Calls = std::vector<std::string>;
// The non-ASCII path checks that each step receives the path unchanged.
const std::string kIpa = "/tmp/Кеструн/app.ipa";

TEST(RunInstall, ConfirmedByTheDevice)
{
    Script script;
    const InstallFlowResult result = runInstall(kIpa, script.steps());
    EXPECT_TRUE(result.installed);
    EXPECT_EQ(result.message, "");
    // On success the package is cleaned up before the device is asked to verify.
    EXPECT_EQ(script.calls, (Calls { "prepare " + kIpa, "install " + kIpa, "cleanup " + kIpa, "verify" }));
}

// When verify returns NotConfirmed, installed is false and the message is a fixed text, not one
// taken from a step.
TEST(RunInstall, NotShownByTheDevice)
{
    Script script;
    script.outcome = DeviceOutcome::NotConfirmed;
    const InstallFlowResult result = runInstall(kIpa, script.steps());
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.message, "iPhone не показывает установленное приложение.");
}

// A failed prepare skips both install and verify, but cleanup still runs.
TEST(RunInstall, AFailedPrepareInstallsNothing)
{
    Script script;
    script.prepareFailure = "нет пакета";
    const InstallFlowResult result = runInstall(kIpa, script.steps());
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.message, "нет пакета");
    EXPECT_EQ(script.calls, (Calls { "prepare " + kIpa, "cleanup " + kIpa }));
}

// A failed install skips verify, while cleanup still releases the package.
TEST(RunInstall, AFailedInstallReleasesThePackageAndAsksNothing)
{
    Script script;
    script.installFailure = "не встало";
    const InstallFlowResult result = runInstall(kIpa, script.steps());
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(result.message, "не встало");
    EXPECT_EQ(script.calls, (Calls { "prepare " + kIpa, "install " + kIpa, "cleanup " + kIpa }));
}

} // namespace
} // namespace kestrun
