/*
 * Tests how an app listing printed by go-ios is read and how a new install is proven from it.
 * `listing` wraps text as a run that started and exited 0. `parseInstalledApps` must accept only
 * one whole JSON array of apps, with nothing around it but harmless log objects.
 * `confirmExactInstalledApp` compares a later listing with an earlier parsed one for a single
 * bundle. `isDemotedPlaceholder` tells whether a good listing shows that bundle only as a
 * placeholder. Parameterized tables spell out each accepted and refused shape.
 */
#include "device/exact_install_verification.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrun::ui {
namespace {

// Builds a run that started and exited 0 with no error or timeout. Tests that need a failing run
// change one field afterwards.
CommandResult listing(const std::string& output)
{
    CommandResult run;
    run.started = true;
    run.exitCode = 0;
    run.output = output;
    return run;
}

// What go-ios prints around the list on every call.
const std::string kAgentWarning
    = R"({"level":"warning","msg":"go-ios agent is not running. You might need to start it with 'ios tunnel start' for ios17+"})";

// `more` is pasted as raw JSON just before the closing brace, so it must begin with a comma.
std::string app(
    const std::string& bundle, const std::string& shortVersion, const std::string& build, const std::string& more = "")
{
    return R"({"CFBundleIdentifier":")" + bundle + R"(","CFBundleShortVersionString":")" + shortVersion
        + R"(","CFBundleVersion":")" + build + '"' + more + '}';
}

std::string nested(int depth)
{
    // Gives `depth` opening brackets and then the same number of closing ones. For example,
    // nested(2) is "[[]]".
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// A log line whose deepest value sits `depth` levels down.
std::string deepLogLine(int depth)
{
    // The outer object counts as one level, so deepLogLine(128) adds 127 arrays to reach depth
    // 128.
    return R"({"level":"debug","msg":"deep","extra":)" + nested(depth - 1) + "}";
}

struct ListingCase {
    const char* name;
    std::string output;
    bool ok;
    // Defaults to 0, so refused rows need not spell out that no apps come back.
    int apps = 0;
};

// Lets the test framework print a row by its name instead of dumping the whole output string.
void PrintTo(const ListingCase& c, std::ostream* out)
{
    *out << c.name;
}

class ListingTest : public testing::TestWithParam<ListingCase> { };

TEST_P(ListingTest, AcceptsOnlyAWholeCleanListing)
{
    const ListingCase& c = GetParam();
    // Only the parse result is checked here, not the app fields. The field values are covered by
    // ReadsTheFieldsOfEachApp.
    const InstalledApps result = parseInstalledApps(listing(c.output));
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.apps.size(), c.apps);
}

const std::string kOneApp = "[" + app("com.example.app", "1.0", "100") + "]";
// Sit on either side of the 255-unit limit for versions and bundle identifiers.
const std::string k255 = std::string(255, 'v');
const std::string k256 = std::string(256, 'v');

// Accepted streams may start with a UTF-8 byte order mark and may place log objects before or
// after the one array. Only space, CR, LF and tab may separate values. In the list, depth 128
// means the array (1), the app object (2) and nested(126). A level of error, fatal or panic in any
// letter case refuses the stream. So does a non-empty `err`, a non-text `error`, `success` that is
// not true, a missing `msg`, or a duplicate key, even when spelled with an escape. The row name
// becomes the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Streams, ListingTest,
    testing::Values(ListingCase { "EmptyArray", "[]", true },
        ListingCase { "ByteOrderMarkThenArray", "\xEF\xBB\xBF[]", true },
        ListingCase { "LogObjectsAroundTheArray",
            kAgentWarning + "\n" + kOneApp + "\r\n\t"
                + R"({"level":"info","msg":"listed","success":true,"err":null,"error":""})" + "\n",
            true, 1 },
        ListingCase { "LevelsOtherThanErrorPass",
            R"({"level":"WARN","msg":"a"} {"level":"trace","msg":""})"
            "\n[]",
            true },
        ListingCase { "ValuesSideBySide", kAgentWarning + kOneApp + kAgentWarning, true, 1 },
        ListingCase {
            "BracketsAndQuotesInsideStrings", "[" + app("com.a", "1.0 ] } [ \\\" {", "1\\\\") + "]", true, 1 },
        ListingCase { "ThreeApps",
            "[" + app("com.a", "1", "1") + "," + app("com.b", "2", "2") + ","
                + R"({"CFBundleIdentifier":"com.c-d.E9","CFBundleVersion":null,"IsDemotedApp":null})" + "]",
            true, 3 },
        ListingCase { "DepthOf128Frames", deepLogLine(128) + "\n[]", true },
        ListingCase { "DepthOf128InsideTheList",
            R"([{"CFBundleIdentifier":"com.a","Entitlements":)" + nested(126) + "}]", true, 1 },
        ListingCase { "VersionsOf255Units", "[" + app("com.a", k255, k255) + "]", true, 1 },
        ListingCase { "BundleOf255Units", R"([{"CFBundleIdentifier":")" + std::string(255, 'a') + R"("}])", true, 1 },

        ListingCase { "Empty", "", false }, ListingCase { "OnlyBlanks", " \r\n\t", false },
        ListingCase { "ByteOrderMarkAlone", "\xEF\xBB\xBF", false },
        ListingCase { "OnlyLogObjects", kAgentWarning + "\n" + kAgentWarning, false },
        ListingCase { "DepthOf129", deepLogLine(129) + "\n[]", false },
        ListingCase { "DepthOf129InsideTheList",
            R"([{"CFBundleIdentifier":"com.a","Entitlements":)" + nested(127) + "}]", false },
        ListingCase {
            "DuplicateKeyInAnApp", R"([{"CFBundleIdentifier":"com.a","CFBundleIdentifier":"com.b"}])", false },
        ListingCase { "DuplicateKeyInALogLine", R"({"level":"info","msg":"a","msg":"b"} [])", false },
        ListingCase { "DuplicateKeySpelledWithAnEscape",
            R"([{"CFBundleIdentifier":"com.a","CFBundleVersion":"1","CFBundle\u0056ersion":"2"}])", false },
        ListingCase { "ErrorLevelInCapitals", R"({"level":"ERROR","msg":"failed"} [])", false },
        ListingCase { "FatalLevel", R"([] {"level":"Fatal","msg":"x"})", false },
        ListingCase { "PanicLevel", R"({"level":"panic","msg":"x"} [])", false },
        ListingCase { "NonEmptyErr", R"({"level":"info","msg":"a","err":"device gone"} [])", false },
        ListingCase { "ErrorAsNumber", R"({"level":"info","msg":"a","error":5} [])", false },
        ListingCase { "SuccessFalse", R"({"level":"info","msg":"a","success":false} [])", false },
        ListingCase { "SuccessAsText", R"({"level":"info","msg":"a","success":"true"} [])", false },
        ListingCase { "SuccessNull", R"({"level":"info","msg":"a","success":null} [])", false },
        ListingCase { "LogWithoutMsg", R"({"level":"info"} [])", false },
        ListingCase { "LevelNotText", R"({"level":3,"msg":"a"} [])", false },
        ListingCase { "TwoArrays", "[] []", false }, ListingCase { "ElementIsText", R"(["com.a"])", false },
        ListingCase { "BundleMissing", R"([{"CFBundleVersion":"1"}])", false },
        ListingCase { "BundleNotText", R"([{"CFBundleIdentifier":7}])", false },
        ListingCase { "BundleWithTwoDotsInARow", R"([{"CFBundleIdentifier":"com..a"}])", false },
        ListingCase { "BundleEndingInADot", R"([{"CFBundleIdentifier":"com.a."}])", false },
        ListingCase { "BundleWithCyrillic", R"([{"CFBundleIdentifier":"com.приложение"}])", false },
        ListingCase { "BundleWithABlank", R"([{"CFBundleIdentifier":"com.a b"}])", false },
        ListingCase { "BundleOf256Units", R"([{"CFBundleIdentifier":")" + std::string(256, 'a') + R"("}])", false },
        ListingCase { "SameBundleTwice", "[" + app("com.a", "1", "1") + "," + app("com.a", "2", "2") + "]", false },
        ListingCase { "VersionAsNumber", R"([{"CFBundleIdentifier":"com.a","CFBundleVersion":100}])", false },
        ListingCase { "VersionOf256Units", "[" + app("com.a", "1.0", k256) + "]", false },
        ListingCase { "DemotedAsText", R"([{"CFBundleIdentifier":"com.a","IsDemotedApp":"true"}])", false },
        ListingCase { "PlainLogLineBefore", "time=now level=INFO msg=listing\n[]", false },
        ListingCase { "TextAfterTheArray", "[] done", false },
        ListingCase { "ArrayCutShort", "[" + app("com.a", "1", "1"), false },
        ListingCase { "StringCutShort", R"([{"CFBundleIdentifier":"com.a\)", false },
        ListingCase { "MismatchedBrackets", "[}", false },
        ListingCase { "TrailingComma", "[" + app("com.a", "1", "1") + ",]", false },
        ListingCase { "VerticalTabBetweenValues", kAgentWarning + "\v[]", false },
        ListingCase { "NulBetweenValues", kAgentWarning + std::string(1, '\0') + "[]", false },
        ListingCase { "BareNumber", "42", false }),
    [](const testing::TestParamInfo<ListingCase>& row) { return std::string(row.param.name); });

// Apps are keyed by exact bundle identifier. Missing or null versions come back as null strings,
// and IsDemotedApp defaults to false.
TEST(ParseInstalledApps, ReadsTheFieldsOfEachApp)
{
    const InstalledApps result = parseInstalledApps(listing("[" + app("com.example.app", "2.1", "210") + ","
        + R"({"CFBundleIdentifier":"com.example.Offloaded","IsDemotedApp":true,"CFBundleShortVersionString":null})"
        + "]"));
    ASSERT_TRUE(result.ok);
    // `value` on a missing key would return a default app, so the ASSERT above guards against
    // empty field checks passing by accident.
    const InstalledApp installed = result.apps.value(QStringLiteral("com.example.app"));
    EXPECT_EQ(installed.shortVersion, QStringLiteral("2.1"));
    EXPECT_EQ(installed.buildVersion, QStringLiteral("210"));
    EXPECT_FALSE(installed.demoted);
    const InstalledApp offloaded = result.apps.value(QStringLiteral("com.example.Offloaded"));
    EXPECT_TRUE(offloaded.shortVersion.isNull());
    EXPECT_TRUE(offloaded.buildVersion.isNull());
    EXPECT_TRUE(offloaded.demoted);
    // Keys are exact: another letter case is another app.
    EXPECT_FALSE(result.apps.contains(QStringLiteral("com.example.offloaded")));
}

// Each run carries the valid listing "[]", so it is the run's state alone that makes the result
// fail. The apps stay empty on failure.
TEST(ParseInstalledApps, RefusesARunThatDidNotEndWell)
{
    CommandResult notStarted = listing("[]");
    notStarted.started = false;
    CommandResult failed = listing("[]");
    failed.exitCode = 1;
    CommandResult runnerError = listing("[]");
    // Any runner error text refuses the listing, even with exit code 0.
    runnerError.error = "go-ios вернул слишком большой ответ.";
    CommandResult timedOut = listing("[]");
    timedOut.exitCode = -1;
    timedOut.timedOut = true;
    timedOut.error = "go-ios не ответил за отведённое время.";
    for (const CommandResult& run : { notStarted, failed, runnerError, timedOut }) {
        const InstalledApps result = parseInstalledApps(run);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.apps.isEmpty());
    }
}

TEST(ParseInstalledApps, TakesSixteenMebibytesButNotOneByteMore)
{
    // 16 MiB = 16,777,216 bytes. The listing is padded with spaces so that the log line ends
    // exactly at the cap. One more blank byte, which would otherwise be harmless, must then be
    // refused.
    constexpr std::size_t kCap = 16 * 1024 * 1024;
    std::string output = kOneApp + "\n";
    output += std::string(kCap - output.size() - kAgentWarning.size(), ' ') + kAgentWarning;
    ASSERT_EQ(output.size(), kCap);
    const InstalledApps whole = parseInstalledApps(listing(output));
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.apps.size(), 1);
    EXPECT_FALSE(parseInstalledApps(listing(output + " ")).ok);
}

// Confirmation

const std::string kBundle = "com.example.app";

struct ConfirmCase {
    const char* name;
    std::string before;
    std::string after;
    DeviceOutcome outcome;
    // Defaults to the bundle that the listings below are built around, and is overridden only by
    // the bundle rows at the end.
    std::string bundle = kBundle;
};

void PrintTo(const ConfirmCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConfirmTest : public testing::TestWithParam<ConfirmCase> { };

TEST_P(ConfirmTest, ProvesOnlyANewBuild)
{
    const ConfirmCase& c = GetParam();
    // An unreadable earlier listing is passed on as is. The BeforeNotRead row shows that it then
    // proves nothing.
    const InstalledApps before = parseInstalledApps(listing(c.before));
    EXPECT_EQ(confirmExactInstalledApp(listing(c.after), c.bundle, before), c.outcome);
}

const std::string kOther = app("com.example.other", "1", "1");
const std::string kBefore = "[" + app(kBundle, "1.0", "100") + "," + kOther + "]";
constexpr DeviceOutcome kConfirmed = DeviceOutcome::Confirmed;
constexpr DeviceOutcome kNot = DeviceOutcome::NotConfirmed;

// A bundle proves a fresh install if it was absent before, or if its short version or build
// changed. The comparison is case-sensitive, so 1.0b to 1.0B counts. A placeholder turning into a
// real app also counts. An unchanged entry proves nothing, a null version equals an empty one, and
// a still-demoted app is never proof. So is a missing or broken later listing, an error log, or a
// bundle that is empty, in another letter case, malformed or not UTF-8.
INSTANTIATE_TEST_SUITE_P(Outcomes, ConfirmTest,
    testing::Values(ConfirmCase { "NewApp", "[" + kOther + "]",
                        kAgentWarning + "\n[" + kOther + "," + app(kBundle, "1.0", "100") + "]", kConfirmed },
        ConfirmCase { "NewAppOnAnEmptyDevice", "[]", "[" + app(kBundle, "1.0", "100") + "]", kConfirmed },
        ConfirmCase { "NewBuild", kBefore, "[" + app(kBundle, "1.0", "101") + "]", kConfirmed },
        ConfirmCase { "NewShortVersion", kBefore, "[" + app(kBundle, "1.1", "100") + "]", kConfirmed },
        ConfirmCase { "VersionInOtherLetterCase", "[" + app(kBundle, "1.0b", "100") + "]",
            "[" + app(kBundle, "1.0B", "100") + "]", kConfirmed },
        ConfirmCase { "PlaceholderFilled", "[" + app(kBundle, "1.0", "100", R"(,"IsDemotedApp":true)") + "]",
            "[" + app(kBundle, "1.0", "100", R"(,"IsDemotedApp":false)") + "]", kConfirmed },
        ConfirmCase { "SameBuildProvesNothing", kBefore, "[" + kOther + "," + app(kBundle, "1.0", "100") + "]", kNot },
        ConfirmCase { "NullVersionsEqualEmptyOnes", R"([{"CFBundleIdentifier":"com.example.app"}])",
            "[" + app(kBundle, "", "") + "]", kNot },
        ConfirmCase {
            "StillAPlaceholder", "[]", "[" + app(kBundle, "1.0", "100", R"(,"IsDemotedApp":true)") + "]", kNot },
        ConfirmCase { "MissingAfter", kBefore, "[" + kOther + "]", kNot },
        ConfirmCase { "EmptyAfter", "[]", "[]", kNot },
        ConfirmCase { "AfterNotWhole", "[]", "[" + app(kBundle, "1.0", "100"), kNot },
        ConfirmCase { "AfterWithAnErrorLog", "[]",
            "[" + app(kBundle, "1.0", "100") + R"(] {"level":"error","msg":"lost the device"})", kNot },
        ConfirmCase { "BeforeNotRead", "", "[" + app(kBundle, "1.0", "100") + "]", kNot },
        ConfirmCase { "EmptyBundle", "[]", "[" + app(kBundle, "1.0", "100") + "]", kNot, "" },
        ConfirmCase {
            "BundleInOtherLetterCase", "[]", "[" + app(kBundle, "1.0", "100") + "]", kNot, "com.example.App" },
        ConfirmCase { "BundleWithTwoDots", "[]", R"([{"CFBundleIdentifier":"com..app"}])", kNot, "com..app" },
        ConfirmCase { "BundleNotUtf8", "[]", "[" + app(kBundle, "1.0", "100") + "]", kNot, "com.example.app\xFF" }),
    [](const testing::TestParamInfo<ConfirmCase>& row) { return std::string(row.param.name); });

TEST(IsDemotedPlaceholder, TellsOnlyAGoodListingThatShowsThePlaceholder)
{
    // The placeholder keeps the same versions, so only the demoted flag can tell the cases apart.
    const std::string placeholder = app(kBundle, "1.0", "100", R"(,"IsDemotedApp":true)");
    EXPECT_TRUE(isDemotedPlaceholder(listing(kAgentWarning + "\n[" + placeholder + "]"), kBundle));
    EXPECT_FALSE(isDemotedPlaceholder(listing("[" + app(kBundle, "1.0", "100") + "]"), kBundle));
    EXPECT_FALSE(isDemotedPlaceholder(listing("[" + placeholder + "]"), "com.example.other"));
    // A second array makes the listing invalid, and an invalid listing is never read as a
    // placeholder.
    EXPECT_FALSE(isDemotedPlaceholder(listing("[" + placeholder + "] []"), kBundle));
    CommandResult failed = listing("[" + placeholder + "]");
    // A failing exit code also rules out the placeholder answer, even though the text alone would
    // parse.
    failed.exitCode = 2;
    EXPECT_FALSE(isDemotedPlaceholder(failed, kBundle));
}

} // namespace
} // namespace kestrun::ui
