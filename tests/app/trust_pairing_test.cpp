/*
 * Checks runTrustPairing against a fake go-ios whose pair answers are scripted per call. The cases
 * are success on a later try, an immediate stop on a denial, retries until the deadline that end
 * with a timed-out message, a missing tool, and a cancel raised before the first try. Each test
 * builds its request from the fixture, whose stepping clock fixes the number of tries, then counts
 * the pair calls the fake recorded.
 */
#include "app/trust_pairing.h"
#include "tests/support/fake_tools.h"
#include "tests/support/stepping_clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrun::ui {
namespace {

using namespace std::chrono_literals;
using kestrun::test::FakeTools;

// Expected messages for each way a run can end, one for each value of appleTv; the tests compare
// them whole, so they must match runTrustPairing's wording exactly.
const QString kPhoneDenied = QStringLiteral("На iPhone выбрали «Не доверять». Отключите и подключите кабель, затем "
                                            "нажмите «Доверять заново» ещё раз.");
const QString kTvDenied = QStringLiteral("На Apple TV отклонили запрос на сопряжение. Отключите и подключите кабель, "
                                         "затем нажмите «Сопрячь с компьютером» ещё раз.");
const QString kPhoneTimedOut = QStringLiteral(
    "iPhone не подтвердил доверие. Разблокируйте его и нажмите «Доверять заново» ещё раз. Если окно «Доверять?» не "
    "появляется, откройте Apple Devices с подключённым iPhone и подтвердите доверие там.");
const QString kTvTimedOut = QStringLiteral("Apple TV не ответила на запрос сопряжения. Проверьте, что приставка "
                                           "включена и подключена кабелем USB-C с передачей данных, и нажмите «Сопрячь "
                                           "с компьютером» ещё раз.");

// go-ios's answer while the device shows its trust question.
const char* const kNotYet = "err {\"level\":\"error\",\"msg\":\"failed pairing\",\"err\":\"PairingDialogResponsePending\"}\\n\nexit 1\n";

class TrustPairingTest : public ::testing::Test {
protected:
    TrustPairingRequest request(bool appleTv = false)
    {
        TrustPairingRequest r;
        r.goIosPath = m_tools.install("ios");
        r.udid = "00008101-000A1B2C3D4E5F60";
        r.appleTv = appleTv;
        // Tries start at 0, 100, 200 and 300 ms of a clock that moves 100 ms
        // a reading, however long each try takes.
        r.deadline = 400ms;
        r.pause = 20ms;
        // With the 400 ms deadline and 100 ms per reading, a run that never succeeds makes exactly
        // four pair calls, which OtherFailuresRetryUntilTheDeadline counts.
        r.clock = kestrun::test::steppingClock(100ms);
        r.runTimeoutMs = 60000;
        return r;
    }

    // Counts every call the fake recorded since the fixture was made, not per run, and fails the
    // test if any of them is not a pair for this UDID; a test that runs twice therefore sees the
    // sum of both runs.
    std::size_t pairCalls() const
    {
        std::size_t count = 0;
        for (const auto& call : m_tools.calls()) {
            EXPECT_EQ(call.arguments, (std::vector<std::string>{"pair", "--udid=00008101-000A1B2C3D4E5F60"}));
            ++count;
        }
        return count;
    }

    FakeTools m_tools;
};

TEST_F(TrustPairingTest, PairsOnTheTryThatSucceeds)
{
    // Calls 1 and 2 get the pending answer and call 3 succeeds, so the loop must retry past two
    // failures and stop after the third call.
    m_tools.setScenario(std::string("[ios pair] calls=1-2\n") + kNotYet + "[ios pair] calls=3\nout ok\\n\n");
    const TrustPairingResult result = runTrustPairing(request());
    EXPECT_TRUE(result.paired);
    EXPECT_EQ(result.message, QString());
    EXPECT_EQ(pairCalls(), 3u);
}

TEST_F(TrustPairingTest, ADenialEndsAtOnce)
{
    for (const bool appleTv : {false, true}) {
        m_tools.setScenario("[ios pair]\nerr {\"err\":\"UserDeniedPairing\"}\\n\nexit 1\n");
        const TrustPairingResult result = runTrustPairing(request(appleTv));
        EXPECT_FALSE(result.paired);
        EXPECT_EQ(result.message, appleTv ? kTvDenied : kPhoneDenied);
    }
    EXPECT_EQ(pairCalls(), 2u) << "one try each";
}

TEST_F(TrustPairingTest, OtherFailuresRetryUntilTheDeadline)
{
    for (const bool appleTv : {false, true}) {
        m_tools.setScenario(std::string("[ios pair]\n") + kNotYet);
        const TrustPairingResult result = runTrustPairing(request(appleTv));
        EXPECT_FALSE(result.paired);
        EXPECT_EQ(result.message, appleTv ? kTvTimedOut : kPhoneTimedOut);
    }
    EXPECT_EQ(pairCalls(), 8u) << "it kept asking until the deadline, four times each";
}

TEST_F(TrustPairingTest, AMissingGoIosEndsAtOnce)
{
    TrustPairingRequest r = request();
    // A path in the fake's directory where nothing was installed, so launching the tool fails.
    r.goIosPath = m_tools.directory() + "/missing-ios";
    const TrustPairingResult result = runTrustPairing(r);
    EXPECT_FALSE(result.paired);
    EXPECT_EQ(result.message, QStringLiteral("Не удалось запустить go-ios."));
}

TEST_F(TrustPairingTest, CancellingStopsBeforeTheNextTry)
{
    m_tools.setScenario(std::string("[ios pair]\n") + kNotYet);
    // The flag is already set before the call, so the loop must check it before its first try: no
    // pair call is made and the message stays empty.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    TrustPairingRequest r = request();
    r.cancel = cancel;
    const TrustPairingResult result = runTrustPairing(r);
    EXPECT_FALSE(result.paired);
    EXPECT_EQ(result.message, QString()) << "a closing window shows nothing";
    EXPECT_EQ(pairCalls(), 0u);
}

} // namespace
} // namespace kestrun::ui
