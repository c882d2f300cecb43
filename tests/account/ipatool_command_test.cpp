/*
 * Checks that authInfoArguments, authLoginArguments, authRevokeArguments and downloadArguments
 * return exactly the expected argument vectors, element by element and in order, with one table
 * row per case. Each row's builder call runs when the table is built, and the single parameterised
 * test only compares the two lists. byStoreId builds the base DownloadRequest, and the other
 * factories start from it and change one or a few fields. downloadHead and concat assemble the
 * expected download lists from a shared head and tail. Values with blanks, quotes, backslashes or
 * Cyrillic must arrive as single elements, neither split nor quoted.
 */
#include "account/ipatool_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

using kestrun::DownloadRequest;
using Arguments = std::vector<std::string>;

namespace {

// One row: name only labels the case, arguments is what the builder produced, and expected is the
// exact list it must equal.
struct CommandCase {
    const char* name;
    Arguments arguments;
    Arguments expected;
};

// gtest finds this overload by argument-dependent lookup and prints only the row name, so a
// failing parameter shows as its name instead of a dump of both vectors.
void PrintTo(const CommandCase& value, std::ostream* out) { *out << value.name; }

class IpatoolCommand : public ::testing::TestWithParam<CommandCase> {};

// Vector equality fails on any extra, missing or reordered element, so moving a flag to another
// position counts as a failure.
TEST_P(IpatoolCommand, BuildsTheListInOrder) { EXPECT_EQ(GetParam().arguments, GetParam().expected); }

// Base request: a positive storeId with a decoy bundleId, so rows like download_store_id prove
// that a positive id wins and the bundle is left out (284882215 gives only --app-id 284882215).
// outputPath must stay equal to the path downloadHead writes.
DownloadRequest byStoreId(std::int64_t storeId)
{
    DownloadRequest request;
    request.selector.storeId = storeId;
    request.selector.bundleId = "com.example.ignored";
    request.outputPath = "/tmp/app.ipa";
    return request;
}

// Keeps byStoreId's output path and swaps the bundle. Rows pass 0, -1 and the int64 minimum to
// show that any id of zero or below falls back to --bundle-identifier, even when the bundle string
// is empty.
DownloadRequest byBundleId(std::int64_t storeId, std::string bundleId)
{
    DownloadRequest request = byStoreId(storeId);
    request.selector.bundleId = std::move(bundleId);
    return request;
}

// Fixes storeId at 42 so only the platform flag varies: rows show that 1 maps to appletv, while 0,
// 2 and -1 all map to iphone.
DownloadRequest onPlatform(int platform)
{
    DownloadRequest request = byStoreId(42);
    request.platform = platform;
    return request;
}

// Sets every optional field, and the expected list fixes their order: --purchase right after the
// platform, then the format pair and --non-interactive, then --external-version-id, then
// --keychain-passphrase.
DownloadRequest everyOption()
{
    DownloadRequest request = byStoreId(1);
    request.platform = 1;
    request.purchase = true;
    request.externalVersionId = "861234567";
    request.keychainPassphrase = "k3y-Chain";
    return request;
}

// Interactive mode keeps --purchase but drops --non-interactive, so the expected list ends at
// json.
DownloadRequest interactive()
{
    DownloadRequest request = byStoreId(42);
    request.interactive = true;
    request.purchase = true;
    return request;
}

// storeId 0 sends this request down the bundle path, and each awkward value must come back as one
// whole element.
DownloadRequest awkwardValues()
{
    DownloadRequest request = byBundleId(0, "com.пример.\"app\" x");
    request.outputPath = "C:\\Users\\Тест Пользователь\\Temp\\app \"1\".ipa";
    request.externalVersionId = "1 2";
    request.keychainPassphrase = "pass phrase \"quoted\"";
    return request;
}

// Common download tail; the appletv rows use it too, because the tail does not depend on the
// platform.
const Arguments kIphoneTail { "--format", "json", "--non-interactive" };

// The selector is taken by value and spliced in after download. The result is download, the
// selector pair, --output /tmp/app.ipa, --platform and the given name: seven elements for a
// two-element selector.
Arguments downloadHead(Arguments selector, const char* platform)
{
    Arguments head { "download" };
    head.insert(head.end(), selector.begin(), selector.end());
    head.insert(head.end(), { "--output", "/tmp/app.ipa", "--platform", platform });
    return head;
}

// head is a copy, so appending never touches kIphoneTail or the caller's list; downloadHead plus
// kIphoneTail gives ten elements.
Arguments concat(Arguments head, const Arguments& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The auth rows fix these rules. info never gets --non-interactive, but login and revoke do. A
// pass phrase is appended last whenever it is non-empty, even a single blank, and --auth-code
// comes before it. An empty email and password are still passed as empty values. The largest int64
// store id is written out as all 19 decimal digits.
INSTANTIATE_TEST_SUITE_P(Table, IpatoolCommand, ::testing::Values(
    CommandCase{"info", kestrun::authInfoArguments(""), {"auth", "info", "--format", "json"}},
    CommandCase{"info_passphrase", kestrun::authInfoArguments("s3cret"),
        {"auth", "info", "--format", "json", "--keychain-passphrase", "s3cret"}},
    CommandCase{"info_blank_passphrase_passed_unchanged", kestrun::authInfoArguments(" "),
        {"auth", "info", "--format", "json", "--keychain-passphrase", " "}},
    CommandCase{"login", kestrun::authLoginArguments("a@b.c", "pw", "", ""),
        {"auth", "login", "--email", "a@b.c", "--password", "pw", "--format", "json", "--non-interactive"}},
    CommandCase{"login_code", kestrun::authLoginArguments("a@b.c", "pw", "123456", ""),
        {"auth", "login", "--email", "a@b.c", "--password", "pw", "--format", "json", "--non-interactive",
            "--auth-code", "123456"}},
    CommandCase{"login_code_passphrase", kestrun::authLoginArguments("a@b.c", "pw", "123456", "kp"),
        {"auth", "login", "--email", "a@b.c", "--password", "pw", "--format", "json", "--non-interactive",
            "--auth-code", "123456", "--keychain-passphrase", "kp"}},
    CommandCase{"login_passphrase_no_code", kestrun::authLoginArguments("a@b.c", "pw", "", "kp"),
        {"auth", "login", "--email", "a@b.c", "--password", "pw", "--format", "json", "--non-interactive",
            "--keychain-passphrase", "kp"}},
    CommandCase{"login_empty_email_and_password_kept", kestrun::authLoginArguments("", "", "", ""),
        {"auth", "login", "--email", "", "--password", "", "--format", "json", "--non-interactive"}},
    CommandCase{"login_password_with_blanks_and_quotes",
        kestrun::authLoginArguments("имя@почта.рф", "p a\"s's\\", "", ""),
        {"auth", "login", "--email", "имя@почта.рф", "--password", "p a\"s's\\", "--format", "json",
            "--non-interactive"}},
    CommandCase{"revoke", kestrun::authRevokeArguments(""), {"auth", "revoke", "--format", "json", "--non-interactive"}},
    CommandCase{"revoke_passphrase", kestrun::authRevokeArguments("kp"),
        {"auth", "revoke", "--format", "json", "--non-interactive", "--keychain-passphrase", "kp"}},
    CommandCase{"download_store_id", kestrun::downloadArguments(byStoreId(284882215)),
        concat(downloadHead({"--app-id", "284882215"}, "iphone"), kIphoneTail)},
    CommandCase{"download_largest_store_id",
        kestrun::downloadArguments(byStoreId(std::numeric_limits<std::int64_t>::max())),
        concat(downloadHead({"--app-id", "9223372036854775807"}, "iphone"), kIphoneTail)},
    CommandCase{"download_store_id_zero_uses_bundle", kestrun::downloadArguments(byBundleId(0, "com.example.app")),
        concat(downloadHead({"--bundle-identifier", "com.example.app"}, "iphone"), kIphoneTail)},
    CommandCase{"download_negative_store_id_uses_bundle",
        kestrun::downloadArguments(byBundleId(std::numeric_limits<std::int64_t>::min(), "com.example.app")),
        concat(downloadHead({"--bundle-identifier", "com.example.app"}, "iphone"), kIphoneTail)},
    CommandCase{"download_empty_bundle_kept", kestrun::downloadArguments(byBundleId(-1, "")),
        concat(downloadHead({"--bundle-identifier", ""}, "iphone"), kIphoneTail)},
    CommandCase{"download_apple_tv", kestrun::downloadArguments(onPlatform(1)),
        concat(downloadHead({"--app-id", "42"}, "appletv"), kIphoneTail)},
    CommandCase{"download_platform_0", kestrun::downloadArguments(onPlatform(0)),
        concat(downloadHead({"--app-id", "42"}, "iphone"), kIphoneTail)},
    CommandCase{"download_platform_2", kestrun::downloadArguments(onPlatform(2)),
        concat(downloadHead({"--app-id", "42"}, "iphone"), kIphoneTail)},
    CommandCase{"download_platform_minus_1", kestrun::downloadArguments(onPlatform(-1)),
        concat(downloadHead({"--app-id", "42"}, "iphone"), kIphoneTail)},
    CommandCase{"download_every_option", kestrun::downloadArguments(everyOption()),
        concat(downloadHead({"--app-id", "1"}, "appletv"),
            {"--purchase", "--format", "json", "--non-interactive", "--external-version-id", "861234567",
                "--keychain-passphrase", "k3y-Chain"})},
    CommandCase{"download_interactive_purchase", kestrun::downloadArguments(interactive()),
        concat(downloadHead({"--app-id", "42"}, "iphone"), {"--purchase", "--format", "json"})},
    CommandCase{"download_awkward_values_stay_whole", kestrun::downloadArguments(awkwardValues()),
        {"download", "--bundle-identifier", "com.пример.\"app\" x", "--output",
            "C:\\Users\\Тест Пользователь\\Temp\\app \"1\".ipa", "--platform", "iphone", "--format", "json",
            "--non-interactive", "--external-version-id", "1 2", "--keychain-passphrase", "pass phrase \"quoted\""}}));

} // namespace
