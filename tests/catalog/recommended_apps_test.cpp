// The recommended catalogue: the strict check, the reader, the row
// predicates, and the fetch from a loopback service server.

#include "catalog/recommended_apps.h"
#include "catalog/recommended_catalog_envelope.h"
#include "catalog/recommended_catalog_fetch.h"
#include "platform/http.h"
#include "platform/http_failure.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/loopback_server.h"
#include "tests/support/offline_services.h"
#include "tests/support/scoped_env.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>

namespace kestrun {
namespace {

using ui::validateRecommendedCatalogEnvelope;

// Wraps the given comma-separated app objects in a root object whose only member is the apps
// array, e.g. appsDocument("1") gives {"apps":[1]}.
std::string appsDocument(const std::string& apps)
{
    return R"({"apps":[)" + apps + "]}";
}

// Builds a document whose apps array holds `depth` arrays below the root in total. For example,
// nested(3) gives {"apps":[[[1]]]}: the apps array plus two more arrays around the 1.
std::string nested(int depth)
{
    // `depth` arrays below the apps member's own level: the apps array is
    // already one container below the root.
    std::string text = "1";
    // Starts at 1 because the apps array written at the return is the first of the `depth` arrays.
    for (int i = 1; i < depth; ++i)
        text = "[" + text + "]";
    return R"({"apps":)" + std::string("[") + text + "]}";
}

TEST(CatalogEnvelope, AcceptsDocumentsTheReaderCanTrust)
{
    const char* accepted[] = {
        R"({"apps":[]})",
        " \r\n\t{ \"apps\" : [ ] } \n",
        R"({"version":2,"apps":[{"name":"A","store_id":5,"bundle_id":"","x":{"store_id":-5}}],"extra":[null,true,1.5e-3]})",
        R"({"apps":[{"name":"A","store_id":0,"bundle_id":null,"category":"bank"}]})",
        R"({"apps":[{"name":"A","name\u0031":1,"nam\u0065":2}]})",
        R"({"apps":[{"name":"A","store_id":9223372036854775807}],"apps\u0073":{}})",
        R"({"apps":[{"name":"Ёж","store_id":1,"bundle_id":"com.Example-1.app"}]})",
        R"({"a":{"name":1},"b":{"name":2},"apps":[1,"x",{},[]]})",
    };
    // Streams the failing text into the message so a broken case names itself.
    for (const char* text : accepted)
        EXPECT_TRUE(validateRecommendedCatalogEnvelope(text)) << text;
}

// Each refused document carries a short reason that is printed when the check wrongly passes it.
// Together they cover blanks, the root's shape, the apps member, duplicate keys, the strict
// store_id and bundle_id forms, and the JSON grammar itself.
TEST(CatalogEnvelope, RefusesWhatTheReaderWouldMisread)
{
    // The UTF-8 byte-order mark, built as bytes so the refusal of a BOM before the root is tested
    // explicitly.
    const std::string bom = "\xEF\xBB\xBF";
    const std::pair<std::string, const char*> refused[] = {
        { "", "empty" },
        { bom + R"({"apps":[]})", "byte-order mark" },
        { "\f{\"apps\":[]}", "form feed as a blank" },
        { R"({"apps":[]} x)", "text after the root" },
        { R"({"apps":[]}{})", "a second root" },
        { R"([{"apps":[]}])", "an array as the root" },
        { R"({"other":[]})", "no apps" },
        { R"({"apps":{}})", "apps holds an object" },
        { R"({"apps":"[]"})", "apps holds a string" },
        { R"({"apps":null})", "apps holds null" },
        { R"({"app\u0073":[]})", "apps only written with an escape" },
        { R"({"apps":[],"apps":[]})", "apps twice" },
        { R"({"apps":[{"name":"A","name":"B"}]})", "a key twice in one object" },
        { R"({"apps":[{"store_id":"5"}]})", "store_id as a string" },
        { R"({"apps":[{"store_id":5.0}]})", "store_id as a fraction" },
        { R"({"apps":[{"store_id":5e0}]})", "store_id with an exponent" },
        { R"({"apps":[{"store_id":05}]})", "store_id with a leading zero" },
        { R"({"apps":[{"store_id":-0.5}]})", "store_id negative fraction" },
        { R"({"apps":[{"store_id":9223372036854775808}]})", "store_id beyond 64 bits" },
        { R"({"apps":[{"store_id":null}]})", "store_id null" },
        { R"({"apps":[{"store_id":true}]})", "store_id true" },
        { R"({"apps":[{"store_id":[5]}]})", "store_id in an array" },
        { R"({"x":{"store_id":"1"},"apps":[]})", "store_id rule at any depth" },
        { R"({"apps":[{"bundle_id":"com..x"}]})", "bundle_id with an empty part" },
        { R"({"apps":[{"bundle_id":".com.x"}]})", "bundle_id starting with a dot" },
        { R"({"apps":[{"bundle_id":"com.x."}]})", "bundle_id ending with a dot" },
        { R"({"apps":[{"bundle_id":"com.my app"}]})", "bundle_id with a space" },
        { R"({"apps":[{"bundle_id":"com.\u0078"}]})", "bundle_id with an escape" },
        { R"({"apps":[{"bundle_id":"com\/x"}]})", "bundle_id with an escaped slash" },
        { R"({"apps":[{"bundle_id":"com.ёж"}]})", "bundle_id beyond ASCII" },
        { R"({"apps":[{"bundle_id":")" + std::string(256, 'a') + R"("}]})", "bundle_id of 256 characters" },
        { R"({"apps":[1,]})", "comma before the bracket" },
        { R"({"apps":[],})", "comma before the brace" },
        { R"({"apps":[01]})", "number with a leading zero" },
        { R"({"apps":[1.]})", "fraction without digits" },
        { R"({"apps":[tru]})", "cut literal" },
        { R"({"apps":["a)"
          "\x01"
          R"("]})",
            "control byte in a string" },
        { R"({"apps":["\x"]})", "unknown escape" },
        { R"({"apps":["\u12"]})", "short unicode escape" },
        { R"({"apps":[])", "unclosed root" },
        { std::string(R"({"apps":[])") + '\0' + "}", "NUL as a blank" },
    };
    for (const auto& [text, what] : refused)
        EXPECT_FALSE(validateRecommendedCatalogEnvelope(text)) << what;

    // Together with the 256-character case above, this pins the bundle_id length bound at exactly
    // 255 accepted.
    std::string bundle255 = std::string(255, 'a');
    EXPECT_TRUE(validateRecommendedCatalogEnvelope(R"({"apps":[{"bundle_id":")" + bundle255 + R"("}]})"));
}

// Depth counts containers below the root. nested(128) puts 128 arrays under the root object and
// passes, while 129 fails.
TEST(CatalogEnvelope, AllowsContainersDownTo128Levels)
{
    EXPECT_TRUE(validateRecommendedCatalogEnvelope(nested(128)));
    EXPECT_FALSE(validateRecommendedCatalogEnvelope(nested(129)));

    // Each pass wraps one more object, so after the loop `objects` is 128 objects deep.
    std::string objects = "1";
    for (int i = 0; i < 128; ++i)
        objects = R"({"k":)" + objects + "}";
    // Placed as a member of the root, these 128 objects sit 128 levels below it, the same bound as
    // for arrays.
    EXPECT_TRUE(validateRecommendedCatalogEnvelope(R"({"apps":[],"deep":)" + objects + "}"));
    // One extra {"k": wrapper makes 129 levels, which the check must refuse.
    EXPECT_FALSE(validateRecommendedCatalogEnvelope(R"({"apps":[],"deep":{"k":)" + objects + "}}"));
    // Far deeper than any stack could take, refused without recursing there.
    EXPECT_FALSE(validateRecommendedCatalogEnvelope(R"({"apps":)" + std::string(1000000, '[')));
}

TEST(CatalogEnvelope, TakesDocumentsUpTo2MiB)
{
    const std::string head = R"({"apps":[],"pad":")";
    const std::string tail = R"("})";
    // Pads a string member so the whole document is exactly kRecommendedCatalogLimit bytes: head,
    // then the x's, then the closing tail.
    const std::string exact = head + std::string(ui::kRecommendedCatalogLimit - head.size() - tail.size(), 'x') + tail;
    // Pins the limit at 2 MiB, so a change to the constant fails here rather than silently moving
    // the boundary.
    ASSERT_EQ(exact.size(), 2097152u);
    EXPECT_TRUE(validateRecommendedCatalogEnvelope(exact));
    // A single trailing blank is normally allowed after the root, so this refusal can only come
    // from the byte limit. The size is therefore judged on the raw text, blanks included.
    EXPECT_FALSE(validateRecommendedCatalogEnvelope(exact + " "));
}

// Six objects go in and three rows come out. The reader drops an empty name, a missing store_id
// and a negative store_id. Inside variants, only entries with a positive store_id are kept.
TEST(RecommendedApps, ReadsRowsInDocumentOrder)
{
    const std::vector<RecommendedApp> rows = parseRecommendedApps(appsDocument(
        R"({"name":"Сбер","store_name":"Семейный Онлайн","bundle_id":"ru.sber.family","store_id":6739530834,)"
        R"("category":"bank","variants":[{"store_id":1,"store_name":"Old","bundle_id":"ru.old"},{"store_id":0},)"
        R"({"store_name":"no id"}]},)"
        R"({"name":"","store_id":3},{"name":"No id"},{"name":"Negative","store_id":-5},)"
        R"({"name":"Line\nbreak\u0041","store_id":7},)"
        R"({"name":"Twin","store_id":7})"));
    ASSERT_EQ(rows.size(), 3u);
    RecommendedApp sber;
    sber.name = "Сбер";
    sber.storeName = "Семейный Онлайн";
    sber.bundleId = "ru.sber.family";
    sber.storeId = 6739530834;
    sber.category = "bank";
    // Only the first variant survives. The one with store_id 0 and the one with no id are dropped,
    // and the fields are listed in the order store id, store name, bundle id.
    sber.variants = { { 1, "Old", "ru.old" } };
    EXPECT_EQ(rows[0], sber);
    // Only \n and \t are decoded; duplicates stay for the install road to refuse.
    EXPECT_EQ(rows[1].name, "Line\nbreaku0041");
    // Both rows carry store_id 7; the reader keeps both.
    EXPECT_EQ(rows[2].storeId, rows[1].storeId);
}

TEST(RecommendedApps, ReadsTheFirstOccurrenceOfEachKey)
{
    // Variants before the app's own Store ID lend it the first variant's.
    const std::vector<RecommendedApp> rows
        = parseRecommendedApps(appsDocument(R"({"name":"A","variants":[{"store_id":11}],"store_id":22})"));
    ASSERT_EQ(rows.size(), 1u);
    // The variant's "store_id" comes first in the text, so the row gets 11 rather than its own 22.
    EXPECT_EQ(rows[0].storeId, 11);
    // A value after a line break reads as absent.
    EXPECT_TRUE(parseRecommendedApps(appsDocument("{\"name\":\n\"A\",\"store_id\":5}")).empty());
    // Even without the {"apps":[...]} wrapper the reader still yields the row, so it does not
    // depend on the envelope.
    EXPECT_TRUE(parseRecommendedApps(R"({"name":"A","store_id":5})").size() == 1u);
}

// An empty store name never counts as a rename. A case-only difference counts only outside ASCII:
// "TELEGRAM" matches "Telegram", but "СБЕР" differs from "Сбер".
TEST(RecommendedApps, RenamedOnlyWhenTheStoreNameReallyDiffers)
{
    const struct {
        const char *name, *storeName;
        bool renamed;
    } cases[] = {
        { "Telegram", "", false },
        { "Telegram", "TELEGRAM", false },
        { "Сбер", "СБЕР", true },
        { "Т-Банк", "T Catch", true },
    };
    // Prints both names on failure so the case that broke is identifiable.
    for (const auto& [name, storeName, renamed] : cases) {
        RecommendedApp app;
        app.name = name;
        app.storeName = storeName;
        EXPECT_EQ(app.isRenamedInStore(), renamed) << name << " / " << storeName;
    }
}

// The first record matches by identifier and Store ID but has its fourth field set to true, and
// the test at 250 shows such a record is never returned.
TEST(RecommendedApps, FindsTheInstalledAppByIdentifierOrVariant)
{
    const std::vector<DeviceAppRecord> records = {
        { "ru.bank.app", "Offloaded", "1", true, 100 },
        { "ru.other.app", "Other", "1", false, 100 },
        { "RU.BANK.APP", "Bank", "2", false, 0 },
        { "ru.variant.app", "Variant", "3", false, 300 },
    };
    RecommendedApp plain;
    plain.bundleId = "ru.bank.app";
    plain.storeId = 100;
    ASSERT_TRUE(findInstalledCatalogApp(plain, records));
    // "Bank" is found through its upper-case identifier, even though its Store ID is 0, so
    // identifiers match regardless of case.
    EXPECT_EQ(findInstalledCatalogApp(plain, records)->name, "Bank");

    // Without variants only the identifier counts, not the Store ID.
    RecommendedApp missing;
    missing.bundleId = "ru.missing";
    missing.storeId = 100;
    EXPECT_FALSE(findInstalledCatalogApp(missing, records));

    RecommendedApp withVariants = missing;
    withVariants.variants = { { 300, "", "" } };
    ASSERT_TRUE(findInstalledCatalogApp(withVariants, records));
    // Store ID 100 finds "Other" before the variant's 300 would find "Variant", so the app's own
    // id is tried first once variants exist.
    EXPECT_EQ(findInstalledCatalogApp(withVariants, records)->name, "Other"); // the app's own Store ID comes first

    RecommendedApp byVariantIdentifier;
    byVariantIdentifier.storeId = 999;
    byVariantIdentifier.variants = { { 998, "", "RU.VARIANT.APP" } };
    ASSERT_TRUE(findInstalledCatalogApp(byVariantIdentifier, records));
    // Neither Store ID 999 nor 998 is present, so only the variant's identifier, matched
    // regardless of case, can find "Variant".
    EXPECT_EQ(findInstalledCatalogApp(byVariantIdentifier, records)->name, "Variant");

    EXPECT_FALSE(findInstalledCatalogApp(plain, { { "ru.bank.app", "Offloaded", "1", true, 100 } }));
    EXPECT_FALSE(findInstalledCatalogApp(plain, {}));
}

// --- the fetch

class CatalogFetchTest : public ::testing::Test {
protected:
    // Starts a loopback server that answers every request with one fixed response and points
    // KESTRUN_SERVICE_URL at it.
    void serve(int status, std::string body, std::map<std::string, std::string> headers = {})
    {
        // Both holders are dropped first, address before server, so the old address stops being in
        // force before its server goes away. The new address is then never made while the old one
        // still stands.
        m_address.reset();
        m_server.reset();
        m_server = std::make_unique<test::LoopbackServer>(
            [this, response = test::httpResponse(status, body, headers)](test::LoopbackConnection& connection) {
                // Keeps only the request line, so tests can check the method and path that were
                // asked for.
                const std::string request = connection.readHttpRequest();
                m_requestLine = request.substr(0, request.find("\r\n"));
                ++m_requests;
                connection.send(response);
            });
        m_address = std::make_unique<test::ScopedEnv>("KESTRUN_SERVICE_URL", m_server->url("/"));
    }

    test::IsolatedFolders m_folders;
    test::OfflineServices m_services;
    // Both proxy variables are held unset, so a proxy in the runner's environment cannot take the
    // loopback request.
    test::ScopedEnv m_httpProxy { "http_proxy", std::nullopt };
    test::ScopedEnv m_allProxy { "all_proxy", std::nullopt };
    std::unique_ptr<test::LoopbackServer> m_server;
    std::unique_ptr<test::ScopedEnv> m_address;
    std::string m_requestLine;
    std::atomic<int> m_requests { 0 };
};

TEST_F(CatalogFetchTest, ReadsAValidCatalogue)
{
    // The second Store ID does not fit in 32 bits, so reading it back checks that ids stay 64-bit
    // through the fetch.
    serve(200, appsDocument(R"({"name":"A","store_id":1},{"name":"B","store_id":6756371742,"category":"bank"})"));
    const RecommendedCatalogFetch fetch = fetchRecommendedCatalog();
    EXPECT_EQ(fetch.failure, "");
    ASSERT_EQ(fetch.rows.size(), 2u);
    EXPECT_EQ(fetch.rows[1].storeId, 6756371742);
    EXPECT_EQ(m_requestLine, "GET /v1/catalog/recommended HTTP/1.1");
}

// The expected texts follow the order in which the fetch gives up. A non-200 status wins even over
// a valid body. Then an empty 200 body is reported, then a document that fails the strict check,
// and last a valid document with no usable row.
TEST_F(CatalogFetchTest, TellsEveryKindOfFailure)
{
    const std::string duplicate = appsDocument(R"({"name":"A","name":"B","store_id":1})");
    const struct {
        int status;
        std::string body;
        std::string failure;
    } cases[] = {
        { 503, appsDocument(R"({"name":"A","store_id":1})"), "Сервер каталога вернул код 503." },
        { 404, "", "Сервер каталога вернул код 404." },
        { 200, "", "Сервер каталога вернул пустой ответ." },
        { 200, duplicate, "Сервер каталога вернул повреждённый или небезопасный список приложений." },
        { 200, R"({"apps":[{"name":"A","store_id":"1"}]})",
            "Сервер каталога вернул повреждённый или небезопасный список приложений." },
        { 200, "<html>Bad gateway</html>", "Сервер каталога вернул повреждённый или небезопасный список приложений." },
        { 200, R"({"apps":[]})", "В ответе каталога нет ни одного приложения с корректным Store ID." },
        { 200, appsDocument(R"({"name":"A","store_id":-1},{"name":"","store_id":2})"),
            "В ответе каталога нет ни одного приложения с корректным Store ID." },
    };
    // Each case starts a fresh server through serve, and every failure must come with no rows.
    for (const auto& [status, body, failure] : cases) {
        serve(status, body);
        const RecommendedCatalogFetch fetch = fetchRecommendedCatalog();
        EXPECT_EQ(fetch.failure, failure) << status << " " << body;
        EXPECT_TRUE(fetch.rows.empty());
    }
}

TEST_F(CatalogFetchTest, RefusesACatalogueBeyond2MiB)
{
    // Starts from {"apps":[{"name":"A","store_id":1}]}. The substr drops the final brace, the pad
    // string is added, and then "} closes the root again.
    const std::string head = appsDocument(R"({"name":"A","store_id":1})");
    const std::string padded = head.substr(0, head.size() - 1) + R"(,"pad":")";
    // The x's fill the body to exactly kHttpBodyLimit, which the assert below pins at 2 MiB; the
    // result must still be read into one row.
    const std::string exact = padded + std::string(kHttpBodyLimit - padded.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), 2097152u);
    serve(200, exact);
    EXPECT_EQ(fetchRecommendedCatalog().rows.size(), 1u);

    // One byte more, announced: refused before the body is read.
    serve(200, exact.substr(0, 16), { { "Content-Length", std::to_string(exact.size() + 1) } });
    const RecommendedCatalogFetch tooLarge = fetchRecommendedCatalog();
    EXPECT_TRUE(tooLarge.rows.empty());
    EXPECT_EQ(tooLarge.failure, httpText::kBodyTooLarge);
}

TEST_F(CatalogFetchTest, ReportsAnUnreachableServerInTheClientsWords)
{
    // A loopback port with nothing listening, so the connection itself fails.
    test::ScopedEnv address("KESTRUN_SERVICE_URL", "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    const RecommendedCatalogFetch fetch = fetchRecommendedCatalog();
    EXPECT_TRUE(fetch.rows.empty());
    // The failure text must be the client's own transport wording, not one of the catalogue
    // messages.
    EXPECT_TRUE(looksLikeTransportFailure(fetch.failure)) << fetch.failure;
}

} // namespace
} // namespace kestrun
