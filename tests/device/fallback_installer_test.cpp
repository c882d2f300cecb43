/*
 * Tests the fallback installers that hand an IPA to ideviceinstaller or to the idevice-tools
 * multi-tool. Fake tools record each call's arguments and chosen environment variables and replay
 * a scripted scenario. The ideviceinstaller path retries across two command syntaxes and two
 * environment sets, while idevice-tools runs once. Both first check the IPA's SHA-256, hand over
 * an ASCII-named copy and delete it afterwards. Their failure messages mask the device identifier
 * and name the tool.
 */
#include "device/ascii_copy.h"
#include "device/fallback_installer.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QTcpSocket>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrun::ui {
namespace {

using namespace std::chrono_literals;
using test::FakeCall;
using Strings = std::vector<std::string>;

const std::string kUdid = "00008101-000A1B2C3D4E5F60";
const std::string kLibimobileFailed = "ideviceinstaller не смог поставить приложение на iPhone.";
const std::string kDigestMismatch = "Копия IPA не совпала с проверенной. Установка остановлена.";

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}
std::string s(const QString& text)
{
    return text.toStdString();
}

class FallbackInstaller : public testing::Test {
protected:
    // Creates a folder with a Cyrillic name, then writes the same bytes to an ASCII path and to a
    // Cyrillic path inside it. Both therefore match m_digest.
    void SetUp() override
    {
        ASSERT_TRUE(createPrivateDirectory(m_files.file("Мои IPA")));
        ASSERT_TRUE(test::writeFileBytes(m_asciiIpa, m_content));
        ASSERT_TRUE(test::writeFileBytes(m_cyrillicIpa, m_content));
    }
    // Some tests shorten the per-run time limit, which is a process-wide setting, so it is put
    // back to 15 minutes for the next test.
    void TearDown() override { detail::setFallbackRunLimitForTesting(15min); }

    FallbackInstallResult libimobile(
        const std::string& scenario, const std::string& ipa, const std::string& digest = {})
    {
        // The prefix makes the fake record both variables on every call, so the tests can check
        // which environment set each attempt used.
        m_tools.setScenario("logenv USBMUXD_SOCKET_ADDRESS ENABLE_GO_IOS_AGENT\n" + scenario);
        // An empty digest argument means "use the correct one", so only the mismatch test passes
        // its own digest.
        return installViaLibimobile(q(m_ideviceinstaller), q(ipa), q(digest.empty() ? m_digest : digest), q(kUdid));
    }

    FallbackInstallResult ideviceTools(
        const std::string& scenario, const std::string& ipa, const std::string& digest = {})
    {
        // Only the usbmuxd variable is logged here, since the idevice-tools checks look at that
        // alone.
        m_tools.setScenario("logenv USBMUXD_SOCKET_ADDRESS\n" + scenario);
        return installViaIdeviceTools(q(m_ideviceTools), q(ipa), q(digest.empty() ? m_digest : digest), q(kUdid));
    }

    std::string copyPath() const { return joinPath(asciiCopyDirectory(), "app-install.ipa"); }

    // Members are built in declaration order. m_tools must exist before the tool paths, m_content
    // before m_digest, and m_files before the IPA paths.
    test::IsolatedFolders m_folders;
    // Removes any inherited usbmuxd address for the test's lifetime, so the first environment set
    // starts without it.
    test::ScopedEnv m_noUsbmuxAddress { "USBMUXD_SOCKET_ADDRESS", std::nullopt };
    test::TempDir m_files;
    test::FakeTools m_tools;
    const std::string m_ideviceinstaller = m_tools.install("ideviceinstaller");
    const std::string m_ideviceTools = m_tools.install("idevice-tools");
    const std::string m_content = "PK fake IPA for the fallback";
    const std::string m_digest = sha256Hex(m_content);
    const std::string m_asciiIpa = m_files.file("app.ipa");
    const std::string m_cyrillicIpa = joinPath(m_files.file("Мои IPA"), "Погода.ipa");
};

void expectInstalled(const FallbackInstallResult& result)
{
    EXPECT_TRUE(result.attempted);
    EXPECT_TRUE(result.installed);
    EXPECT_EQ(s(result.message), "");
}

void expectFailed(const FallbackInstallResult& result, const std::string& message)
{
    EXPECT_TRUE(result.attempted);
    EXPECT_FALSE(result.installed);
    EXPECT_EQ(s(result.message), message);
}

bool hasEnv(const FakeCall& call, const std::string& name)
{
    return call.environment.count(name) != 0;
}

// Both an empty path and a path to a missing file count as no tool. Nothing is attempted and no
// message is given.
TEST_F(FallbackInstaller, TriesNothingWithoutTheTool)
{
    for (const QString& tool : { QString(), q(m_tools.directory() + "/missing-tool") }) {
        for (const FallbackInstallResult& result : { installViaLibimobile(tool, q(m_asciiIpa), q(m_digest), q(kUdid)),
                 installViaIdeviceTools(tool, q(m_asciiIpa), q(m_digest), q(kUdid)) }) {
            EXPECT_FALSE(result.attempted);
            EXPECT_FALSE(result.installed);
            EXPECT_TRUE(result.message.isEmpty());
        }
    }
    EXPECT_TRUE(m_tools.calls().empty());
}

// The first attempt uses the old `-i` syntax and adds neither variable.
TEST_F(FallbackInstaller, InstallsWithTheOldSyntaxFirstAndTheToolsOwnWayToUsbmuxd)
{
    expectInstalled(libimobile("[ideviceinstaller]\nout Install: Complete\\n\n", m_asciiIpa));
    const std::vector<FakeCall> calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (Strings { "-u", kUdid, "-i", m_asciiIpa }));
    EXPECT_FALSE(hasEnv(calls[0], "USBMUXD_SOCKET_ADDRESS"));
    EXPECT_FALSE(hasEnv(calls[0], "ENABLE_GO_IOS_AGENT"));
}

// An unrecognized-option complaint on exit 1 switches to the `install` syntax under the same
// environment set. It does not move on to the next set.
TEST_F(FallbackInstaller, TakesTheNewSyntaxWhenTheOldIsRefused)
{
    expectInstalled(libimobile("[ideviceinstaller -u " + kUdid
            + " -i]\n"
              "err ideviceinstaller: unrecognized option '-i'\\n\nexit 1\n"
              "[ideviceinstaller -u "
            + kUdid + " install]\nout Install: Complete\\n\n",
        m_asciiIpa));
    const std::vector<FakeCall> calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].arguments, (Strings { "-u", kUdid, "install", m_asciiIpa }));
    // Both under the same (empty) environment set.
    EXPECT_FALSE(hasEnv(calls[0], "USBMUXD_SOCKET_ADDRESS"));
    EXPECT_FALSE(hasEnv(calls[1], "USBMUXD_SOCKET_ADDRESS"));
}

TEST_F(FallbackInstaller, TriesTheStandardUsbmuxdAddressWhenTheDefaultFails)
{
    // Exit 1 without a syntax complaint: the new syntax is not tried, the
    // next environment set is, again with the old syntax.
    expectInstalled(libimobile("[ideviceinstaller] calls=1\nout ERROR: Could not connect to lockdownd\\n\nexit 1\n"
                               "[ideviceinstaller] calls=2\nout Install: Complete\\n\n",
        m_asciiIpa));
    const std::vector<FakeCall> calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(hasEnv(calls[0], "USBMUXD_SOCKET_ADDRESS"));
    ASSERT_TRUE(hasEnv(calls[1], "USBMUXD_SOCKET_ADDRESS"));
    // The second environment set names the standard usbmuxd address explicitly.
    EXPECT_EQ(calls[1].environment.at("USBMUXD_SOCKET_ADDRESS"), "127.0.0.1:27015");
    EXPECT_EQ(calls[1].arguments, (Strings { "-u", kUdid, "-i", m_asciiIpa }));
}

// The text "Installation failed" marks a failure even with exit 0. The udid is replaced by the
// masking word, blank lines and surrounding spaces are dropped, and each attempt's text is joined
// by newlines.
TEST_F(FallbackInstaller, CountsInstallationFailedWithExitZeroAsAFailureAndMasksTheDevice)
{
    const FallbackInstallResult result = libimobile("[ideviceinstaller] calls=1\nout Copying to device " + kUdid
            + "\\nERROR: Installation failed\\n\\n\n"
              "[ideviceinstaller] calls=2\nout   \\n AFC Write error: wrote only 10 of 20\\n\n",
        m_asciiIpa);
    expectFailed(
        result, "Copying to device устройства\nERROR: Installation failed\nAFC Write error: wrote only 10 of 20");
    EXPECT_EQ(m_tools.calls().size(), 2u);
}

TEST_F(FallbackInstaller, RunsAtMostFourTimesAndKeepsTheOutputsInOrder)
{
    // "No mode/command was supplied" also counts as a syntax complaint. So both syntaxes run under
    // each environment set, which gives four calls at most, and all four outputs are kept in call
    // order.
    const FallbackInstallResult result = libimobile("[ideviceinstaller -u " + kUdid
            + " -i]\nout ERROR: No mode/command was supplied.\\n\nexit 2\n"
              "[ideviceinstaller -u "
            + kUdid + " install]\nout No device found with udid " + kUdid + ".\\n\nexit 255\n",
        m_asciiIpa);
    const std::string old = "ERROR: No mode/command was supplied.";
    const std::string fresh = "No device found with udid устройства.";
    expectFailed(result, old + "\n" + fresh + "\n" + old + "\n" + fresh);
    const std::vector<FakeCall> calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].arguments[2], "-i");
    EXPECT_EQ(calls[3].arguments[2], "install");
    EXPECT_TRUE(hasEnv(calls[2], "USBMUXD_SOCKET_ADDRESS"));
    EXPECT_TRUE(hasEnv(calls[3], "USBMUXD_SOCKET_ADDRESS"));
}

TEST_F(FallbackInstaller, GivesTheDefaultTextWhenNoAttemptSaidAnything)
{
    // Output made only of blanks counts as saying nothing. After one run per environment set, the
    // tool-specific default text is used.
    expectFailed(libimobile("[ideviceinstaller]\nout \\r\\n\t\nexit 1\n", m_asciiIpa), kLibimobileFailed);
    EXPECT_EQ(m_tools.calls().size(), 2u);
}

TEST_F(FallbackInstaller, StopsAtOnceWhenARunTimesOut)
{
    // The run limit is set to the testing limit so that a hanging fake is cut off quickly. A
    // timeout ends the whole fallback and skips the second environment set.
    detail::setFallbackRunLimitForTesting(std::chrono::milliseconds(test::kLimitBeyondAnyStartMs));
    const FallbackInstallResult result = libimobile("[ideviceinstaller]\nout Copying...\\n\nhang\n", m_asciiIpa);
    expectFailed(result,
        "ideviceinstaller не ответил за отведённое время. Команда остановлена. Проверьте кабель, "
        "разблокируйте iPhone и повторите попытку.");
    EXPECT_EQ(m_tools.calls().size(), 1u);
}

TEST_F(FallbackInstaller, NamesTheToolThatCouldNotStart)
{
    // A file that is there but cannot be run.
    const std::string notAProgram = m_files.file("ideviceinstaller");
    ASSERT_TRUE(test::writeFileBytes(notAProgram, "not a program"));
    const FallbackInstallResult second = installViaLibimobile(q(notAProgram), q(m_asciiIpa), q(m_digest), q(kUdid));
    expectFailed(second, "Не удалось запустить ideviceinstaller. Проверьте утилиту в разделе «Настройка».");
    const FallbackInstallResult third = installViaIdeviceTools(q(notAProgram), q(m_asciiIpa), q(m_digest), q(kUdid));
    expectFailed(third, "Не удалось запустить idevice-tools. Проверьте утилиту в разделе «Настройка».");
}

TEST_F(FallbackInstaller, HandsACyrillicIpaOverAsAnAsciiCopyAndDeletesItAfterwards)
{
    // The tool prints the copy it was given, so the copy was there and whole.
    const FallbackInstallResult result
        = libimobile("[ideviceinstaller]\nout Read:\noutfile " + copyPath() + "\nexit 1\n", m_cyrillicIpa);
    // The fake prints the copy's contents, which proves the copy was there and whole. It appears
    // twice because there is one failed run per environment set.
    expectFailed(result, "Read:" + m_content + "\nRead:" + m_content);
    const std::vector<FakeCall> calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments.back(), copyPath());
    // The copy is removed after a failure, as it also is after the success below, while the
    // original IPA is left alone.
    EXPECT_FALSE(fileExists(copyPath()));
    EXPECT_TRUE(fileExists(m_cyrillicIpa));

    expectInstalled(libimobile("[ideviceinstaller]\nexit 0\n", m_cyrillicIpa));
    EXPECT_FALSE(fileExists(copyPath()));
}

TEST_F(FallbackInstaller, RefusesACopyWhoseDigestDiffersBeforeRunningAnything)
{
    // The prepared IPA changed after it was checked.
    const std::string checked = sha256Hex("the IPA that the inspector checked");
    // The digest is checked before any copy is made or any tool runs, so a mismatch leaves no
    // calls and no file behind.
    expectFailed(libimobile("[ideviceinstaller]\nexit 0\n", m_cyrillicIpa, checked), kDigestMismatch);
    expectFailed(ideviceTools("[idevice-tools]\nout install success\\n\n", m_cyrillicIpa, checked), kDigestMismatch);
    EXPECT_TRUE(m_tools.calls().empty());
    EXPECT_FALSE(fileExists(copyPath()));
}

TEST_F(FallbackInstaller, TakesAnUpperCaseDigest)
{
    std::string upper = m_digest;
    // Upper-cases only the hex letters a to f and leaves the digits as they are.
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    expectInstalled(libimobile("[ideviceinstaller]\nexit 0\n", m_cyrillicIpa, upper));
}

// The idevice-tools multi-tool (none in Debian: the fake tool plays it).

TEST_F(FallbackInstaller, IdeviceToolsCountsInstallSuccessWhateverTheExitCode)
{
    // The success text is matched without regard to letter case, and it wins over a nonzero exit
    // code.
    expectInstalled(ideviceTools("[idevice-tools]\nout Uploading...\\nINSTALL SUCCESS\\n\nexit 3\n", m_asciiIpa));
    const std::vector<FakeCall> calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    // A single run with the multi-tool's own argument order, under the default environment only.
    EXPECT_EQ(calls[0].arguments, (Strings { "--udid", kUdid, "ideviceinstaller", "install", m_asciiIpa }));
    EXPECT_FALSE(hasEnv(calls[0], "USBMUXD_SOCKET_ADDRESS"));
}

TEST_F(FallbackInstaller, IdeviceToolsReportsWhatItSaidWithTheDeviceMasked)
{
    // Exit 0 without the success text is still a failure. The device is masked and the surrounding
    // blanks are trimmed.
    expectFailed(
        ideviceTools("[idevice-tools]\nout \\n  Error: device " + kUdid + " is locked  \\n\nexit 0\n", m_asciiIpa),
        "Error: device устройства is locked");
    // Output with nothing in it falls back to a default text that names this fallback.
    expectFailed(ideviceTools("[idevice-tools]\nout \\r\\n\nexit 1\n", m_asciiIpa),
        "«Резерв 3» ничего не ответил об установке.");
}

TEST_F(FallbackInstaller, IdeviceToolsReportsATimeOutInItsOwnName)
{
    detail::setFallbackRunLimitForTesting(std::chrono::milliseconds(test::kLimitBeyondAnyStartMs));
    expectFailed(ideviceTools("[idevice-tools]\nhang\n", m_asciiIpa),
        "idevice-tools не ответил за отведённое время. Команда остановлена. Проверьте кабель, "
        "разблокируйте iPhone и повторите попытку.");
}

TEST_F(FallbackInstaller, IdeviceToolsGetsTheAsciiCopyToo)
{
    // Here the copy's bytes are the whole message: a single run, with no "Read:" prefix in this
    // scenario.
    expectFailed(ideviceTools("[idevice-tools]\noutfile " + copyPath() + "\nexit 1\n", m_cyrillicIpa), m_content);
    const std::vector<FakeCall> calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments.back(), copyPath());
    EXPECT_FALSE(fileExists(copyPath()));
}

// Debian's own ideviceinstaller, with no device and no usbmuxd to reach.
TEST_F(FallbackInstaller, RealIdeviceinstallerWithoutADeviceFailsPlainly)
{
#ifdef _WIN32
    // Windows has no such tool at that path; under Wine the path reaches the
    // host's Linux program, which Wine starts but cannot stand in for.
    GTEST_SKIP() << "needs Debian's own ideviceinstaller: Linux only";
#endif
    // Runs the real system tool, so its timing and messages come from the tool itself rather than
    // from a scenario.
    const std::string tool = "/usr/bin/ideviceinstaller";
    if (!fileExists(tool))
        GTEST_SKIP() << "ideviceinstaller is not installed";
    // The second environment set names the standard usbmuxd port; something
    // answering there would make this another test.
    QTcpSocket probe;
    // The second environment set targets this port. A listener here would let the tool reach
    // something and change what the test checks.
    probe.connectToHost(QStringLiteral("127.0.0.1"), 27015);
    if (probe.waitForConnected(500))
        GTEST_SKIP() << "something listens on 127.0.0.1:27015";
    // Points an inherited usbmuxd address at a loopback port with no listener, so no attempt can
    // reach a real usbmuxd.
    test::ScopedEnv unusedUsbmuxd("USBMUXD_SOCKET_ADDRESS", "127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));

    const auto start = std::chrono::steady_clock::now();
    const FallbackInstallResult result = installViaLibimobile(q(tool), q(m_cyrillicIpa), q(m_digest), q(kUdid));
    // The two attempts must fail well within the default run limit instead of hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(result.attempted);
    EXPECT_FALSE(result.installed);
    // Once under each environment set, the identifier masked.
    EXPECT_EQ(s(result.message), "No device found with udid устройства.\nNo device found with udid устройства.");
    EXPECT_FALSE(fileExists(copyPath()));
}

} // namespace
} // namespace kestrun::ui
