// The IPA check end to end: the tool run on IPAs built here, every reply
// read by the program's reader rules.

#include "platform/files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/inspector/ipa_builder.h"
#include "tests/tools/inspector/ipa_reply_rules.h"

#include <QCryptographicHash>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrun::test {
namespace {

// The outcome of one tool run: the exit code, the raw output and what the reply reader made of
// them. exitCode stays -1 until a run fills it.
struct ToolRun {
    int exitCode = -1;
    std::string output;
    IpaReplyVerdict verdict;
};

// A fixture that gives each test its own temporary directory, m_dir, for the IPAs it writes.
class IpaCheckTool : public ::testing::Test {
protected:
    // A failed write is recorded but the path is still returned, so the check that follows also
    // reports the fault.
    std::string writeIpa(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir.file(name);
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    // Runs the tool as the preparation session does and reads the reply.
    static ToolRun check(const std::string& path, std::int64_t storeId, const std::string& bundleId = {},
        const std::string& platform = {})
    {
        // --bundle-id and --platform are passed only when given, so an empty argument means the
        // option is absent, not that it has an empty value.
        std::vector<std::string> arguments { "--ipa", path, "--store-id", std::to_string(storeId) };
        if (!bundleId.empty())
            arguments.insert(arguments.end(), { "--bundle-id", bundleId });
        if (!platform.empty())
            arguments.insert(arguments.end(), { "--platform", platform });
        const ChildResult child = runChild(KESTRUN_INSPECTOR_PATH, arguments);
        IpaReplyExpectation expectation;
        expectation.storeId = storeId;
        expectation.bundleId = QString::fromStdString(bundleId);
        // The reader is told what was asked. Only tvos marks an Apple TV check, and only ios sets
        // platformRequested, so a tvos run leaves platformRequested false.
        expectation.appleTv = platform == "tvos";
        expectation.platformRequested = platform == "ios";
        // The verdict is filled in afterwards, from the same output and exit code the run keeps.
        ToolRun run { child.exitCode, child.output, {} };
        run.verdict = readIpaReply(QByteArray::fromStdString(child.output), child.exitCode, expectation);
        return run;
    }

    static void expectRefusal(const ToolRun& run, const char* code)
    {
        // A refusal must still be a reply the reader accepts, unconfirmed, with the expected error
        // code and a nonzero exit.
        EXPECT_TRUE(run.verdict.acceptedSchema) << run.output;
        EXPECT_FALSE(run.verdict.confirmed) << run.output;
        EXPECT_EQ(run.verdict.errorCode.toStdString(), code) << run.output;
        EXPECT_NE(run.exitCode, 0);
    }

    TempDir m_dir;
};

// Qt's own SHA-256, not the tool's, and one that runs on Windows too.
std::string sha256sum(const std::string& path)
{
    // Reads the whole file into memory, which the small IPAs here allow.
    return QCryptographicHash::hash(QByteArray::fromStdString(readFileBytes(path)), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

TEST_F(IpaCheckTool, ConfirmsAMatchingAppStoreIpa)
{
    const IpaRecipe recipe;
    const std::string path = writeIpa("app.ipa", ipaBytes(recipe));
    // Checked once without --bundle-id and once with the recipe's own. Either way the reply must
    // name the bundle the IPA holds, and its digest and size must match the file on disk.
    for (const std::string& bundleId : { std::string(), recipe.bundleId }) {
        const ToolRun run = check(path, recipe.itemId, bundleId);
        ASSERT_TRUE(run.verdict.confirmed) << run.output;
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.verdict.storeId, recipe.itemId);
        EXPECT_EQ(run.verdict.bundleId.toStdString(), recipe.bundleId);
        EXPECT_EQ(run.verdict.sha256.toStdString(), sha256sum(path));
        EXPECT_EQ(run.verdict.ipaSize, static_cast<qint64>(std::filesystem::file_size(path)));
        EXPECT_EQ(run.verdict.appleId.toStdString(), recipe.appleId);
        EXPECT_EQ(run.output.back(), '\n');
    }
}

TEST_F(IpaCheckTool, ReadsBinaryAndXmlPropertyListsAlike)
{
    // All four pairings of XML and binary lists.
    for (const bool binaryMetadata : { false, true }) {
        for (const bool binaryInfo : { false, true }) {
            IpaRecipe recipe;
            recipe.binaryMetadata = binaryMetadata;
            recipe.binaryInfo = binaryInfo;
            recipe.itemId = 6480136315; // beyond 32 bits
            // With --platform ios the reply also carries the minimum OS, here the recipe default
            // of 15.0.
            const ToolRun run = check(writeIpa("app.ipa", ipaBytes(recipe)), recipe.itemId, recipe.bundleId, "ios");
            EXPECT_TRUE(run.verdict.confirmed) << binaryMetadata << binaryInfo << run.output;
            EXPECT_EQ(run.verdict.minimumOs, QStringLiteral("15.0"));
        }
    }
}

TEST_F(IpaCheckTool, ConfirmsAnIpaWhoseBinaryListsPlistutilWrote)
{
    // plistutil, the command-line converter, writes the binary lists here.
#ifdef _WIN32
    GTEST_SKIP() << "plistutil is the Linux program /usr/bin/plistutil, which Windows cannot run";
#endif
    // A missing converter fails the test rather than skipping it.
    const std::string plistutil = "/usr/bin/plistutil";
    ASSERT_TRUE(std::filesystem::exists(plistutil)) << "libplist-utils is not installed";
    // Converts one XML list to binary through files in m_dir, and checks the bplist00 header at
    // the start of the result.
    const auto toBinary = [&](const std::string& xml, const std::string& name) {
        const std::string from = m_dir.file(name + ".xml");
        const std::string to = m_dir.file(name + ".bin");
        EXPECT_TRUE(writeFileBytes(from, xml));
        EXPECT_EQ(runChild(plistutil, { "-i", from, "-o", to, "-f", "bin" }).exitCode, 0);
        const std::string binary = readFileBytes(to);
        EXPECT_EQ(binary.substr(0, 8), "bplist00");
        return binary;
    };
    // The iPhone default and the Apple TV recipe, each with the --platform value it must be
    // confirmed for.
    for (const auto& [recipe, platform] : { std::pair { IpaRecipe(), "ios" }, std::pair { appleTvRecipe(), "tvos" } }) {
        IpaRecipe xml = recipe;
        xml.binaryMetadata = xml.binaryInfo = false;
        // Built as XML first. With metadata present, entries[0] is iTunesMetadata.plist and
        // entries[1] is Info.plist, and both are swapped for the converted bytes.
        std::vector<ZipEntry> entries = ipaEntries(xml);
        entries[0].bytes = toBinary(entries[0].bytes, "metadata");
        entries[1].bytes = toBinary(entries[1].bytes, "info");
        const ToolRun run = check(writeIpa("app.ipa", zipArchive(entries)), recipe.itemId, recipe.bundleId, platform);
        ASSERT_TRUE(run.verdict.confirmed) << platform << run.output;
        EXPECT_EQ(run.verdict.platform.toStdString(), platform);
        EXPECT_EQ(run.verdict.minimumOs.toStdString(), recipe.minimumOs);
        EXPECT_EQ(run.verdict.appleId.toStdString(), recipe.appleId);
    }
}

TEST_F(IpaCheckTool, RefusesAnIpaThatIsNotTheAppAskedFor)
{
    const IpaRecipe recipe;
    const std::string path = writeIpa("app.ipa", ipaBytes(recipe));
    // One past the IPA's item id.
    expectRefusal(check(path, recipe.itemId + 1), "store_mismatch");
    expectRefusal(check(path, recipe.itemId, "ai.polycam.other"), "bundle_mismatch");
    // Bundle identifiers are compared exactly, as the program does.
    expectRefusal(check(path, recipe.itemId, "AI.polycam.polycam"), "bundle_mismatch");

    // The metadata's bundle id disagrees with Info.plist while the store id still matches.
    IpaRecipe disagreeing;
    disagreeing.metadataBundleId = "com.example.decoy";
    expectRefusal(check(writeIpa("decoy.ipa", ipaBytes(disagreeing)), recipe.itemId), "metadata_bundle_mismatch");

    // An IPA with no iTunesMetadata.plist is refused even though its Info.plist is intact.
    IpaRecipe noMetadata;
    noMetadata.withMetadata = false;
    expectRefusal(check(writeIpa("bare.ipa", ipaBytes(noMetadata)), recipe.itemId), "metadata_missing");
}

TEST_F(IpaCheckTool, ConfirmsOnlyTheDeviceThePlatformNames)
{
    const IpaRecipe tv = appleTvRecipe();
    const IpaRecipe phone;
    const std::string tvPath = writeIpa("tv.ipa", ipaBytes(tv));
    const std::string phonePath = writeIpa("phone.ipa", ipaBytes(phone));

    // Each IPA is confirmed for its own platform and refused for the other, and reports the
    // minimum OS its recipe states.
    const ToolRun tvRun = check(tvPath, tv.itemId, tv.bundleId, "tvos");
    ASSERT_TRUE(tvRun.verdict.confirmed) << tvRun.output;
    EXPECT_EQ(tvRun.verdict.platform, QStringLiteral("tvos"));
    EXPECT_EQ(tvRun.verdict.minimumOs, QStringLiteral("17.0"));
    expectRefusal(check(tvPath, tv.itemId, tv.bundleId, "ios"), "platform_mismatch");

    const ToolRun phoneRun = check(phonePath, phone.itemId, phone.bundleId, "ios");
    ASSERT_TRUE(phoneRun.verdict.confirmed) << phoneRun.output;
    EXPECT_EQ(phoneRun.verdict.platform, QStringLiteral("ios"));
    EXPECT_EQ(phoneRun.verdict.minimumOs, QStringLiteral("15.0"));
    expectRefusal(check(phonePath, phone.itemId, phone.bundleId, "tvos"), "platform_mismatch");

    // Without --platform the reply has no platform keys, which the reader
    // of an iPhone check without a known OS version requires.
    const ToolRun plain = check(phonePath, phone.itemId);
    EXPECT_TRUE(plain.verdict.confirmed) << plain.output;
    // No text containing "platform" may appear anywhere in the raw output.
    EXPECT_EQ(plain.output.find("platform"), std::string::npos);
}

TEST_F(IpaCheckTool, ReportsTheMinimumOsAsTheAppStatesIt)
{
    // Each stated MinimumOSVersion and what the reply must report. Surrounding spaces are trimmed,
    // and an empty or unusable value reports no version while the IPA is still confirmed.
    const struct {
        std::string stated;
        QString reported;
    } cases[] = {
        { "12.4", QStringLiteral("12.4") },
        { " 16.0 ", QStringLiteral("16.0") },
        { "", QString() },
        { "17.0.1.2.3", QString() }, // not a version the program can compare
        { "seventeen", QString() },
    };
    for (const auto& [stated, reported] : cases) {
        IpaRecipe recipe;
        recipe.minimumOs = stated;
        const ToolRun run = check(writeIpa("app.ipa", ipaBytes(recipe)), recipe.itemId, {}, "ios");
        EXPECT_TRUE(run.verdict.confirmed) << stated << run.output;
        EXPECT_EQ(run.verdict.minimumOs, reported) << stated;
    }
}

TEST_F(IpaCheckTool, TellsWhichDeviceFromTheOlderKeysToo)
{
    // Each case gives CFBundleSupportedPlatforms, UIDeviceFamily and DTPlatformName, where empty
    // means left out, and whether the IPA is confirmed as iPhone and as Apple TV.
    const struct {
        std::vector<std::string> platforms;
        std::vector<int> families;
        std::string platformName;
        bool ios;
        bool tvos;
    } cases[] = {
        { {}, { 3 }, "", false, true }, { {}, { 1 }, "", true, false },
        { {}, {}, "", true, false }, // an iPhone app older than all three keys
        { {}, {}, "appletvos", false, true }, { {}, {}, "iphoneos", true, false },
        { { "iPhoneOS", "AppleTVOS" }, {}, "", false, false }, // claims both: neither
        { { "iPhoneSimulator" }, { 3 }, "", false, true }, { { "iPhoneOS", "XROS" }, { 1, 2, 7 }, "", true, false },
        { {}, { 2, 6 }, "", true, false },
        // Built only for other devices: neither, however the keys say it.
        { { "XROS" }, { 7 }, "", false, false }, { { "WatchOS" }, { 4 }, "", false, false },
        { { "MacOSX" }, { 6 }, "", false, false },
        { { "MacOSX" }, { 2, 6 }, "", false, false }, // a Mac build of an iPad app
        { {}, { 7 }, "", false, false }, { {}, {}, "xros", false, false },
        { { "iPhoneSimulator" }, {}, "", false, false }, // a simulator build runs on no device
    };
    // Every IPA is checked both ways. Each side it is not confirmed for must be a
    // platform_mismatch refusal, not some other failure.
    for (const auto& [platforms, families, platformName, ios, tvos] : cases) {
        IpaRecipe recipe;
        recipe.platforms = platforms;
        recipe.families = families;
        recipe.platformName = platformName;
        const std::string path = writeIpa("app.ipa", ipaBytes(recipe));
        // Describes the case in failure messages.
        const std::string what
            = ::testing::PrintToString(platforms) + ::testing::PrintToString(families) + platformName;
        const ToolRun asIphone = check(path, recipe.itemId, {}, "ios");
        const ToolRun asAppleTv = check(path, recipe.itemId, {}, "tvos");
        EXPECT_EQ(asIphone.verdict.confirmed, ios) << what;
        EXPECT_EQ(asAppleTv.verdict.confirmed, tvos) << what;
        if (!ios)
            expectRefusal(asIphone, "platform_mismatch");
        if (!tvos)
            expectRefusal(asAppleTv, "platform_mismatch");
    }
}

TEST_F(IpaCheckTool, RefusesWhatCannotBeOpenedOrIsNoArchive)
{
    // A path that does not exist and a directory both fail at opening.
    expectRefusal(check(m_dir.file("missing.ipa"), 1), "open");
    std::filesystem::create_directory(m_dir.file("folder.ipa"));
    expectRefusal(check(m_dir.file("folder.ipa"), 1), "open");
    // Plain text, an empty file and the first half of a valid IPA all open but are no archive. The
    // half lacks the tail where the end record lies.
    expectRefusal(check(writeIpa("text.ipa", "this is not a zip archive"), 1), "archive");
    expectRefusal(check(writeIpa("empty.ipa", ""), 1), "archive");
    const std::string whole = ipaBytes(IpaRecipe());
    expectRefusal(check(writeIpa("cut.ipa", whole.substr(0, whole.size() / 2)), 1), "archive");
}

TEST_F(IpaCheckTool, ReadsAnIpaUnderACyrillicPath)
{
    const IpaRecipe recipe;
    // The directory and file names are Cyrillic, and the file name also holds spaces and
    // guillemets. The digest must equal Qt's hash of the same path, so the tool read the very file
    // the path names.
    std::filesystem::create_directory(nativePath(m_dir.file("Загрузки")));
    const std::string path = writeIpa("Загрузки/Приложение «ёж».ipa", ipaBytes(recipe));
    const ToolRun run = check(path, recipe.itemId, recipe.bundleId);
    EXPECT_TRUE(run.verdict.confirmed) << run.output;
    EXPECT_EQ(run.verdict.sha256.toStdString(), sha256sum(path));
}

TEST_F(IpaCheckTool, RefusesCommandLinesItDoesNotKnow)
{
    const IpaRecipe recipe;
    const std::string path = writeIpa("app.ipa", ipaBytes(recipe));
    // Each list is one the tool must reject: no arguments, no store id, a store id with a leading
    // zero, an unknown platform and an unknown option.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>> {
             {},
             { "--ipa", path },
             { "--ipa", path, "--store-id", "0123" },
             { "--ipa", path, "--store-id", "1532482376", "--platform", "watchos" },
             { "--ipa", path, "--store-id", "1532482376", "--sha256", std::string(64, 'a') },
         }) {
        const ChildResult child = runChild(KESTRUN_INSPECTOR_PATH, arguments);
        IpaReplyExpectation expectation;
        expectation.storeId = 1532482376;
        const IpaReplyVerdict verdict
            = readIpaReply(QByteArray::fromStdString(child.output), child.exitCode, expectation);
        EXPECT_TRUE(verdict.acceptedSchema) << child.output;
        EXPECT_EQ(verdict.errorCode, QStringLiteral("arguments")) << child.output;
        EXPECT_EQ(child.exitCode, 2);
    }
}

// The reader rules alone, on hand-written replies, to show that they catch each fault before they
// are used to judge the tool's replies.
TEST(IpaReplyRules, CatchTheFaultsTheProgramRefuses)
{
    IpaReplyExpectation expectation;
    expectation.storeId = 5;
    // A minimal confirmed reply, with numbers as strings and a 64-character digest.
    const QByteArray good = R"({"schema_version":1,"success":true,"store_id":"5","bundle_id":"a.b",)"
                            R"("ipa_sha256":")"
        + QByteArray(64, 'a') + R"(","ipa_size":"10"})";
    EXPECT_TRUE(readIpaReply(good, 0, expectation).confirmed);
    // The same reply with a failing exit code is not accepted.
    EXPECT_FALSE(readIpaReply(good, 1, expectation).acceptedSchema);
    QByteArray repeated = good;
    // Puts a second ipa_size key before the first.
    repeated.replace("\"ipa_size\"", "\"ipa_size\":\"10\",\"ipa_size\"");
    EXPECT_FALSE(hasUniqueObjectKeys(repeated));
    EXPECT_FALSE(readIpaReply(repeated, 0, expectation).acceptedSchema);
    QByteArray numeric = good;
    // Makes store_id a JSON number instead of a string.
    numeric.replace("\"store_id\":\"5\"", "\"store_id\":5");
    EXPECT_FALSE(readIpaReply(numeric, 0, expectation).acceptedSchema);
    // When a platform was requested, a reply without platform keys is not accepted.
    expectation.platformRequested = true;
    EXPECT_FALSE(readIpaReply(good, 0, expectation).acceptedSchema);
}

} // namespace
} // namespace kestrun::test
