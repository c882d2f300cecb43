// The app listings of go-ios, ideviceinstaller and the inspector, read into
// app records, and the offloaded apps among them.

#include "device/device_app_fields.h"
#include "device/device_apps.h"
#include "tests/tools/inspector/binary_list_builder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace kestrun {
namespace {

using detail::displaySafe;
using detail::positiveDecimal;
using detail::stringField;

// Reads a fixture file whole and in binary mode from the KESTRUN_PROPERTY_LIST_FIXTURES directory,
// so the bytes of binary lists arrive unchanged.
std::string fixture(const std::string& name)
{
    std::ifstream file(std::string(KESTRUN_PROPERTY_LIST_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // A missing or unreadable fixture gives an empty string; this check fails the test under the
    // file's name instead of letting it run on empty input.
    EXPECT_FALSE(bytes.str().empty()) << name;
    return bytes.str();
}

// Encodes bytes as standard Base64 with padding, optionally breaking lines, so tests can build the
// Base64 forms the tools put in their listings.
std::string base64(const std::string& bytes, std::size_t lineLength = 0)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each pass packs up to three bytes into a 24-bit group, with missing bytes taken as zero, and
    // emits four six-bit characters.
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = 0;
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        for (std::size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0);
        // A group with count real bytes gives count + 1 characters, and the rest become '='; one
        // trailing byte thus ends in two characters and "==".
        for (std::size_t i = 0; i < 4; ++i)
            text += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
        // Each line with its newline is lineLength + 1 characters. The check runs only after a
        // whole group, so a break lands only when the length is a multiple of four, as with 76 and
        // 60. With 76, the newline follows the 19th group, when the size first reaches 76.
        if (lineLength && text.size() % (lineLength + 1) == lineLength)
            text += '\n';
    }
    return text;
}

// A binary metadata list whose itemId is an eight-byte integer.
std::string binaryMetadata(std::uint64_t itemId)
{
    test::BinaryListBuilder list;
    // The value is unsigned, so cases with the top bit set can check that such an itemId is
    // refused rather than read as negative.
    const auto item = list.integer(itemId);
    const auto name = list.string("App");
    return list.bytes(list.dictionary({ { list.string("itemName"), name }, { list.string("itemId"), item } }));
}

// Wraps the given members in an XML property-list dictionary, the second form of metadata the
// reader must accept.
std::string xmlMetadata(const std::string& dictionary)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + dictionary + "</dict></plist>";
}

// --- the shared readers

TEST(DisplaySafe, RemovesWhatCouldDisguiseAName)
{
    // Angle brackets become single guillemets, and control, C1 and bidirectional marks are
    // dropped, while a no-break space and emoji stay. The overlong two-byte form still ends as a
    // guillemet. Any invalid UTF-8, whether a stray continuation byte, a cut sequence or an
    // impossible lead byte, empties the whole result instead of dropping the bad bytes.
    const struct {
        std::string input, safe;
    } cases[] = {
        { "A<b>", "A\u2039b\u203A" },
        { "Tab\tCR\rLF\nNUL" + std::string(1, '\0') + "end", "TabCRLFNULend" },
        { "\u202Emirrored\u200F \u2066x\u2069", "mirrored x" },
        { "\u0085C1 control", "C1 control" },
        { "Кеструн\u00A0🚀", "Кеструн\u00A0🚀" },
        { "\xC0\xBC overlong", "\u2039 overlong" },
        { "\x80", "" },
        { "ok\xC3", "" },
        { "a\xF8z", "" },
        { "\xE2\x82", "" },
        { "", "" },
    };
    for (const auto& [input, safe] : cases)
        EXPECT_EQ(displaySafe(input), safe) << input;
}

// Surrogate pairs are joined into one character. A lone half, a high half followed by a
// non-surrogate, bad hex, an unknown escape, an unterminated string or a value that is not a
// string all give nullopt. Spaces and tabs around the colon are allowed.
TEST(StringField, DecodesEveryJsonEscape)
{
    const struct {
        std::string json;
        std::optional<std::string> value;
    } cases[] = {
        { R"({"k": "a\"b\\c\/d"})", "a\"b\\c/d" },
        { R"({"k":"\b\f\n\r\t"})", "\b\f\n\r\t" },
        { R"({"k":"\u0416\u00e9A"})", "ЖéA" },
        { R"({"k":"\ud83d\ude80"})", "🚀" },
        { R"({"k":"\uDE80"})", std::nullopt },
        { R"({"k":"\ud83d"})", std::nullopt },
        { R"({"k":"\ud83d\u0041"})", std::nullopt },
        { R"({"k":"\u12G4"})", std::nullopt },
        { R"({"k":"\x"})", std::nullopt },
        { R"({"k":"cut)", std::nullopt },
        { R"({"k":5})", std::nullopt },
        { R"({"k" :	"spaced"})", "spaced" },
        // A key written as a value does not count; the next real key does.
        { R"({"a":"k","k":"v"})", "v" },
    };
    for (const auto& [json, value] : cases)
        EXPECT_EQ(stringField(json, "k"), value) << json;
}

// Only space, tab, CR and LF are trimmed, so a leading vertical tab is refused. Zero is both a
// refusal and the result for "0", and the largest int64 is accepted while one more gives 0.
TEST(PositiveDecimal, TakesOnlyPlainDigitsThatFit)
{
    EXPECT_EQ(positiveDecimal(" \t42\r\n"), 42);
    EXPECT_EQ(positiveDecimal("9223372036854775807"), 9223372036854775807LL);
    // Inner spaces, signs, exponents and an overflowing value all give 0.
    for (const char* text : { "4 2", "-1", "+1", "0", "", " ", "9223372036854775808", "1e3", "\v7" })
        EXPECT_EQ(positiveDecimal(text), 0) << text;
}

// --- go-ios

const std::string kAgentNotice = R"({"level":"warning","msg":"go-ios agent is not running"})"
                                 "\n";

// The output starts with go-ios's own JSON notice line before the array. Entries with no
// identifier or an empty one are dropped, which leaves three of the five.
TEST(GoIosApps, ReadsEveryAppOfAListing)
{
    // The Base64 is broken into lines of 76, and it still has to decode to the Store ID.
    const std::string offloadedMetadata = base64(binaryMetadata(6480136315), 76);
    const std::string output = kAgentNotice
        + R"([{"CFBundleIdentifier":"ai.suno.ios","CFBundleDisplayName":"Suno",)"
          R"("CFBundleName":"SunoApp","CFBundleShortVersionString":"1.2","IsDemotedApp":true,"iTunesMetadata":")"
        + offloadedMetadata
        + R"("},)"
          R"({"CFBundleIdentifier":"ai.polycam.polycam","CFBundleName":"Polycam","IsDemotedApp":false,)"
          R"("iTunesMetadata":")"
        + base64(fixture("metadata.xml"))
        + R"("},)"
          R"({"CFBundleIdentifier":"com.example.plain"},)"
          R"({"CFBundleDisplayName":"No identifier"},)"
          R"({"CFBundleIdentifier":"","CFBundleDisplayName":"Empty identifier"}])"
          "\n";
    const std::vector<DeviceAppRecord> apps = parseDeviceApps(output);
    ASSERT_EQ(apps.size(), 3u);
    // The display name wins over CFBundleName, and because the app is offloaded its binary
    // metadata gives the Store ID.
    EXPECT_EQ(apps[0], (DeviceAppRecord { "ai.suno.ios", "Suno", "1.2", true, 6480136315 }));
    // Metadata of an app that is installed is not read.
    EXPECT_EQ(apps[1], (DeviceAppRecord { "ai.polycam.polycam", "Polycam", "—", false, 0 }));
    // With no names the identifier is shown, and a missing version reads as the dash.
    EXPECT_EQ(apps[2], (DeviceAppRecord { "com.example.plain", "com.example.plain", "—", false, 0 }));
}

// When the safe form of a name comes out empty, the next name is tried: first CFBundleName, then
// the identifier. Only a JSON literal true marks an app offloaded, and escaped quotes stay inside
// the name without adding keys.
TEST(GoIosApps, MakesHostileNamesSafeAndFallsBack)
{
    const struct {
        const char* what;
        std::string fields;
        std::string name;
        bool demoted;
    } cases[] = {
        { "markup", R"("CFBundleDisplayName":"<script>")", "\u2039script\u203A", false },
        { "controls only", R"("CFBundleDisplayName":"\u0007\t\u202e")", "com.example.app", false },
        { "controls, then the bundle name", R"("CFBundleDisplayName":"\r\n","CFBundleName":"Bundle")", "Bundle",
            false },
        { "broken UTF-8", "\"CFBundleDisplayName\":\"Bad \xC3(\"", "com.example.app", false },
        { "emoji by surrogates", R"("CFBundleDisplayName":"\ud83d\ude80 Go")", "🚀 Go", false },
        { "lone second half", R"("CFBundleDisplayName":"\ude80","CFBundleName":"Fallback")", "Fallback", false },
        { "quoted true is not offloaded", R"("CFBundleName":"A","IsDemotedApp":"true")", "A", false },
        { "literal true is", R"("CFBundleName":"A","IsDemotedApp": true)", "A", true },
        { "injected keys stay text", R"("CFBundleDisplayName":"\",\"IsDemotedApp\":true,\"x\":\"")",
            "\",\"IsDemotedApp\":true,\"x\":\"", false },
    };
    for (const auto& [what, fields, name, demoted] : cases) {
        // Each case sits in an app whose identifier com.example.app is the last fallback name.
        const std::vector<DeviceAppRecord> apps
            = parseDeviceApps(R"({"CFBundleIdentifier":"com.example.app",)" + fields + "}");
        ASSERT_EQ(apps.size(), 1u) << what;
        EXPECT_EQ(apps[0].name, name) << what;
        EXPECT_EQ(apps[0].demoted, demoted) << what;
    }
}

// Offloaded apps carry either a binary or an XML list. A value with the top bit set, which would
// be negative as int64, gives 0, and so does text outside the standard Base64 alphabet.
TEST(GoIosApps, OffloadedStoreIdsComeFromEitherKindOfMetadata)
{
    const struct {
        const char* what;
        std::string metadata;
        std::int64_t storeId;
    } cases[] = {
        { "real binary list, beyond 32 bits", base64(fixture("metadata.bin")), 6480136315 },
        { "real XML list", base64(fixture("metadata.xml")), 1532482376 },
        { "eight-byte integer", base64(binaryMetadata(6756943388)), 6756943388 },
        { "top bit set", base64(binaryMetadata(0x8000000000000001ULL)), 0 },
        { "URL-safe alphabet", "bpl-_", 0 },
        { "not Base64", "****", 0 },
    };
    for (const auto& [what, metadata, storeId] : cases) {
        const std::vector<DeviceAppRecord> apps = parseDeviceApps(
            R"({"CFBundleIdentifier":"a.b","IsDemotedApp":true,"iTunesMetadata":")" + metadata + R"("})");
        ASSERT_EQ(apps.size(), 1u) << what;
        EXPECT_EQ(apps[0].storeId, storeId) << what;
    }
}

// Only the last JSON array in the output counts, even when log lines follow it or its line ends in
// CRLF. Identifiers come back sorted with duplicates removed, and a notice alone yields none.
TEST(GoIosApps, InstalledIdentifiersComeFromTheLastListing)
{
    const std::string older = R"([{"CFBundleIdentifier":"old.app"}])";
    const std::string output = older + "\n" + kAgentNotice
        + R"([{"CFBundleIdentifier":"b.app"},{"CFBundleIdentifier":"a.app"},{"CFBundleIdentifier":"b.app"}])"
          "\r\nlevel=info msg=done\n";
    EXPECT_EQ(installedBundleIdentifiers(output), (std::vector<std::string> { "a.app", "b.app" }));
    EXPECT_EQ(installedBundleIdentifiers(older + "\n" + kAgentNotice), std::vector<std::string> { "old.app" });
    EXPECT_TRUE(installedBundleIdentifiers(kAgentNotice).empty());
}

// The prefix is compared case-sensitively and must be followed by more text. The bare prefix
// itself is not a web clip.
TEST(WebClips, AreKnownByTheirExactPrefix)
{
    EXPECT_TRUE(isWebClip("com.apple.WebKit.PushBundle.example"));
    EXPECT_FALSE(isWebClip("com.apple.webkit.PushBundle.example"));
    EXPECT_FALSE(isWebClip("com.apple.WebKit.PushBundle"));
}

// --- ideviceinstaller

std::string appDictionary(const std::string& members)
{
    // Builds one app dictionary of an ideviceinstaller XML listing from raw members.
    return "<dict>" + members + "</dict>";
}

// Wraps dictionaries the way ideviceinstaller prints them: a fixed count line, then an XML plist
// with a DOCTYPE whose array holds the apps.
std::string listing(const std::string& apps)
{
    return "Total: 2 apps\n"
           R"(<?xml version="1.0" encoding="UTF-8"?>)"
           "\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<array>\n"
        + apps + "\n</array>\n</plist>\n";
}

// Base64 inside data may be indented and broken into lines of 60. Named entities are decoded, but
// the numeric reference &#38; stays as written. The decoded brackets are then made safe. The
// nested dictionary's keys are ignored, so the second app keeps its own identifier and stays
// installed.
TEST(InstallationProxyListing, ReadsAppsAndTheOffloadedStoreId)
{
    const std::string text = listing(appDictionary("<key>CFBundleIdentifier</key><string>ai.suno.ios</string>"
                                                   "<key>CFBundleDisplayName</key><string>Suno</string>"
                                                   "<key>CFBundleShortVersionString</key><string>1.2</string>"
                                                   "<key>IsDemotedApp</key><true/>"
                                                   "<key>iTunesMetadata</key><data>\n\t"
                                         + base64(binaryMetadata(6480136315), 60) + "\n\t</data>")
        + "\n"
        + appDictionary("<key>CFBundleIdentifier</key><string>com.example.rock</string>"
                        "<key>CFBundleName</key><string>Rock &amp; Roll &#38; &lt;3&gt;</string>"
                        "<key>Nested</key><dict><key>CFBundleIdentifier</key><string>inner.app</string>"
                        "<key>IsDemotedApp</key><true/></dict>"
                        "<key>IsDemotedApp</key><false/>"
                        "<key>iTunesMetadata</key><data>"
            + base64(fixture("metadata.xml")) + "</data>"));
    const std::vector<DeviceAppRecord> apps = parseInstallationProxyPlist(text);
    ASSERT_EQ(apps.size(), 2u);
    // The store ID comes from the binary metadata inside data, read because IsDemotedApp is true.
    EXPECT_EQ(apps[0], (DeviceAppRecord { "ai.suno.ios", "Suno", "1.2", true, 6480136315 }));
    // Its metadata is present but not read, since the app is not offloaded.
    EXPECT_EQ(apps[1], (DeviceAppRecord { "com.example.rock", "Rock & Roll &#38; \u20393\u203A", "—", false, 0 }));
}

// An identifier that is an integer, or no identifier at all, drops the dictionary, and text with
// no plist yields no apps.
TEST(InstallationProxyListing, DropsWhatIsNotAnApp)
{
    const std::string numericIdentifier
        = appDictionary("<key>CFBundleIdentifier</key><integer>5</integer><key>CFBundleName</key><string>N</string>");
    const std::string noIdentifier = appDictionary("<key>CFBundleName</key><string>Nameless</string>");
    const std::string good = appDictionary("<key>CFBundleIdentifier</key><string>good.app</string>");
    EXPECT_EQ(parseInstallationProxyPlist(listing(numericIdentifier + noIdentifier + good)).size(), 1u);
    EXPECT_TRUE(parseInstallationProxyPlist("ERROR: Could not connect to lockdownd").empty());
    // A listing cut inside its second app keeps the first.
    const std::string cut = listing(good + good).substr(0, listing(good + good).rfind("<string>"));
    EXPECT_EQ(parseInstallationProxyPlist(cut).size(), 1u);

    // Forty nested arrays end the reading. The first app is kept, while the nested one and the one
    // after it are not.
    std::string deep = good;
    for (int i = 0; i < 40; ++i)
        deep = "<array>" + deep + "</array>";
    EXPECT_TRUE(parseInstallationProxyPlist(listing(good + deep + good)).size() == 1u);
}

// --- iTunes metadata

TEST(MetadataStoreId, ReadsOnlyTheTopLevelItemId)
{
    // itemId appears only inside a nested dictionary here, so the top level has none and the
    // result is 0.
    test::BinaryListBuilder nested;
    const auto inner = nested.dictionary({ { nested.string("itemId"), nested.integer(7) } });
    const std::string nestedBinary = nested.bytes(nested.dictionary({ { nested.string("info"), inner } }));

    // itemId written as a string in a binary list is still read as a decimal.
    test::BinaryListBuilder asText;
    const std::string textItem
        = asText.bytes(asText.dictionary({ { asText.string("itemId"), asText.string("1532482376") } }));

    // A cut list gives 0, and so does one whose 32-byte trailer at the end, which holds a binary
    // list's offsets, is overwritten with 0xFF. In XML, only an integer or a string of digits
    // counts. An itemId whose value is a dictionary does not take the integer after it, and an
    // unclosed dictionary yields 0.
    const struct {
        const char* what;
        std::string bytes;
        std::int64_t storeId;
    } cases[] = {
        { "binary", binaryMetadata(1234), 1234 },
        { "binary, 63 bits", binaryMetadata(9223372036854775807ULL), 9223372036854775807LL },
        { "binary, top bit", binaryMetadata(~0ULL), 0 },
        { "binary, item id as text", textItem, 1532482376 },
        { "binary, only nested", nestedBinary, 0 },
        { "binary, cut short", binaryMetadata(1234).substr(0, 39), 0 },
        { "binary, trailer destroyed", binaryMetadata(1234).substr(0, 60) + std::string(32, '\xFF'), 0 },
        { "XML", xmlMetadata("<key>itemId</key><integer>42</integer>"), 42 },
        { "XML, text", xmlMetadata("<key>itemId</key><string> 42 </string>"), 42 },
        { "XML, real", xmlMetadata("<key>itemId</key><real>42.0</real>"), 0 },
        { "XML, nested", xmlMetadata("<key>x</key><dict><key>itemId</key><integer>42</integer></dict>"), 0 },
        { "XML, after nested", xmlMetadata("<key>x</key><dict/><key>itemId</key><integer>9</integer>"), 9 },
        { "XML, key then dict", xmlMetadata("<key>itemId</key><dict/><integer>42</integer>"), 0 },
        { "XML, unclosed", R"(<plist><dict><key>itemId</key><integer>42)", 0 },
        { "neither", "itemId 42", 0 },
    };
    for (const auto& [what, bytes, storeId] : cases)
        EXPECT_EQ(storeIdentifierFromMetadata(bytes), storeId) << what;
}

// The test passes by returning at all: results are discarded, so only a crash or a sanitizer
// report fails it.
TEST(MetadataStoreId, SurvivesGarbageAfterTheMagic)
{
    // Every cut and every single flipped byte of a real list must be read
    // safely, whatever comes out.
    const std::string real = fixture("metadata.bin");
    for (std::size_t size = 0; size <= real.size(); ++size)
        storeIdentifierFromMetadata(real.substr(0, size));
    // Damage starts at offset 8, past the eight-byte "bplist00" header, so that every case still
    // reaches the binary reader.
    for (std::size_t at = 8; at < real.size(); ++at) {
        for (const unsigned char value : { 0x00, 0x0F, 0x7F, 0xDF, 0xFF }) {
            std::string damaged = real;
            damaged[at] = static_cast<char>(value);
            storeIdentifierFromMetadata(damaged);
        }
    }
}

// Padding is optional, and CR, LF and spaces are skipped even around padding. The URL-safe
// characters, '=' in the middle, a vertical tab and empty input all give an empty string.
TEST(StandardBase64, DecodesTheStandardAlphabetOnly)
{
    EXPECT_EQ(decodeStandardBase64("SGVsbG8="), "Hello");
    EXPECT_EQ(decodeStandardBase64("SGVs\r\nbG8"), "Hello");
    EXPECT_EQ(decodeStandardBase64(" SGVsbG8= =\n"), "Hello");
    EXPECT_EQ(decodeStandardBase64("+/8="), "\xFB\xFF");
    for (const char* bad : { "SGVs-G8", "SGVs_G8", "SG=Vs", "SGVs\vbG8", "" })
        EXPECT_EQ(decodeStandardBase64(bad), "") << bad;
}

// --- the inspector

TEST(InspectorDeviceApps, ReadsTheLastEnvelope)
{
    // Only the last JSON object in the output is read. It needs schema_version as the integer 1
    // and success as the literal true. Success without an apps array is "unsupported", a failure
    // reports error_code and message, and apps without bundle_id are dropped.
    const struct {
        const char* what;
        std::string output;
        bool ok;
        std::size_t apps;
        std::string code, message;
    } cases[] = {
        { "listing",
            "log line\n"
            R"({"schema_version":1,"success":true,"apps":[{"bundle_id":"a.b","name":"A","short_version":"1",)"
            R"("demoted":true,"store_id":"6480136315"},{"name":"no id"},{"bundle_id":"c.d"}]})",
            true, 2, "", "" },
        { "empty listing", R"({"schema_version":1,"success":true,"apps":[]})", true, 0, "", "" },
        { "failure", R"({"schema_version":1,"success":false,"error_code":"old_ios","message":"Старая","apps":[]})",
            false, 0, "old_ios", "Старая" },
        { "no app list", R"({"schema_version":1,"success":true})", false, 0, "unsupported", "" },
        { "the last envelope decides",
            R"({"schema_version":1,"success":true,"apps":[{"bundle_id":"a.b"}]} {"schema_version":2,"success":true,"apps":[]})",
            false, 0, "", "" },
        { "schema 10", R"({"schema_version":10,"success":true,"apps":[]})", false, 0, "", "" },
        { "quoted schema", R"({"schema_version":"1","success":true,"apps":[]})", false, 0, "", "" },
        { "nothing", "Segmentation fault", false, 0, "", "" },
        { "success as text", R"({"schema_version":1,"success":"true","apps":[{"bundle_id":"a.b"}]})", false, 0, "",
            "" },
    };
    // When ok is false, no apps are returned even if the envelope listed some.
    for (const auto& [what, output, ok, apps, code, message] : cases) {
        const InspectorDeviceApps reply = parseInspectorDeviceApps(output);
        EXPECT_EQ(reply.ok, ok) << what;
        EXPECT_EQ(reply.apps.size(), apps) << what;
        EXPECT_EQ(reply.errorCode, code) << what;
        EXPECT_EQ(reply.message, message) << what;
    }
}

// The inspector's own fields follow the same rules as the other readers: names are made safe and
// fall back to the identifier, and an empty version reads as the dash.
TEST(InspectorDeviceApps, ReadsEachAppAsTheToolWritesIt)
{
    const InspectorDeviceApps reply = parseInspectorDeviceApps(
        R"({"schema_version":1,"success":true,"apps":[)"
        R"({"bundle_id":"a.b","name":"\u202eEvil <b>","short_version":"","demoted":true,"store_id":"9223372036854775807"},)"
        R"({"bundle_id":"c.d","name":"","short_version":"2","demoted":false,"store_id":123},)"
        R"({"bundle_id":"e.f","name":"E","short_version":"3","demoted":false,"store_id":"12a"}]})");
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(reply.apps.size(), 3u);
    EXPECT_EQ(reply.apps[0], (DeviceAppRecord { "a.b", "Evil \u2039b\u203A", "—", true, 9223372036854775807LL }));
    // A Store ID written as a number is not the tool's form.
    EXPECT_EQ(reply.apps[1], (DeviceAppRecord { "c.d", "c.d", "2", false, 0 }));
    // store_id must be a string of decimal digits only, so "12a" gives 0.
    EXPECT_EQ(reply.apps[2].storeId, 0);
    // The inspector is run with the device-apps command and the UDID after -udid.
    EXPECT_EQ(inspectorDeviceAppsArguments("0000-1"), (std::vector<std::string> { "device-apps", "-udid", "0000-1" }));
}

// --- offloaded apps

const std::string kCatalogue = "{\n  \"com.example.lower\": 111,\n  \"com.example.Mixed\": 222,\n"
                               "  \"com.example.big\": 6756943388\n}\n";

// The identifier is looked up as written, then lower-cased. A catalogue key with capitals is found
// only by its exact spelling. A bare prefix does not match, and identifiers holding a quote or
// backslash give 0.
TEST(StoreIdFromCatalogue, FindsTheIdentifierAsWrittenOrLowerCased)
{
    const struct {
        const char* bundleId;
        std::int64_t storeId;
    } cases[] = {
        { "com.example.lower", 111 },
        { "com.example.LOWER", 111 },
        { "com.example.Mixed", 222 },
        { "com.example.mixed", 0 },
        { "com.example.big", 6756943388 },
        { "com.example", 0 },
        { "", 0 },
        { "com.example.lower\"", 0 },
        { "com\\example", 0 },
    };
    for (const auto& [bundleId, storeId] : cases)
        EXPECT_EQ(storeIdentifierFromCatalog(kCatalogue, bundleId), storeId) << bundleId;
}

// Installed apps and web clips are dropped. A positive Store ID is kept, while zero or a negative
// one is replaced from the catalogue, and one with no entry stays 0. The installed Aardvark would
// otherwise sort first.
TEST(CloudApps, KeepsOffloadedStoreAppsSortedWithTheirStoreIds)
{
    const std::vector<DeviceAppRecord> records = {
        { "com.example.beta", "beta", "1", true, 0 },
        { "com.apple.WebKit.PushBundle.x", "Clip", "1", true, 0 },
        { "com.example.lower", "Alpha", "1", true, 0 },
        { "com.example.installed", "Aardvark", "1", false, 0 },
        { "com.example.Lower", "alpha", "1", true, 5 },
        { "com.example.Mixed", "Ёж", "1", true, -3 },
    };
    const std::vector<DeviceAppRecord> offloaded = cloudApps(records, kCatalogue);
    ASSERT_EQ(offloaded.size(), 4u);
    EXPECT_EQ(offloaded[0], (DeviceAppRecord { "com.example.lower", "Alpha", "1", true, 111 }));
    // Its own ID 5 stays, although its lower-cased identifier has 111 in the catalogue.
    EXPECT_EQ(offloaded[1], (DeviceAppRecord { "com.example.Lower", "alpha", "1", true, 5 }));
    EXPECT_EQ(offloaded[2].name, "beta");
    EXPECT_EQ(offloaded[2].storeId, 0);
    // The -3 is replaced by the catalogue's 222, and the Cyrillic name sorts after the Latin ones.
    EXPECT_EQ(offloaded[3], (DeviceAppRecord { "com.example.Mixed", "Ёж", "1", true, 222 }));
}

} // namespace
} // namespace kestrun
