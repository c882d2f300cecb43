/*
 * Checks the three base addresses the program talks to. With their variables unset, each is a
 * valid HTTPS URL with nothing after the host, returned without a trailing slash, and the fixed
 * web pages parse as valid URLs too. With one environment variable per address set, that value
 * replaces the built-in one, with trailing slashes trimmed.
 */
#include "platform/http.h"
#include "platform/service_addresses.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <optional>

namespace kestrun {
namespace {

TEST(ServiceAddresses, DefaultsAreHttpsHostsWithoutATrailingSlash)
{
    // Passing std::nullopt unsets the variable for this scope, so each function falls back to its
    // built-in address.
    test::ScopedEnv service("KESTRUN_SERVICE_URL", std::nullopt);
    test::ScopedEnv lookup("KESTRUN_APPSTORE_LOOKUP_URL", std::nullopt);
    test::ScopedEnv artwork("KESTRUN_ARTWORK_URL", std::nullopt);
    for (const std::string& address : { serviceBaseUrl(), appStoreLookupBaseUrl(), artworkBaseUrl() }) {
        const ParsedUrl parsed = parseUrl(address);
        EXPECT_TRUE(parsed.valid) << address;
        EXPECT_TRUE(parsed.secure) << address;
        // parseUrl reports "/" for a bare host, so together with the next check this shows no path
        // beyond the host.
        EXPECT_EQ(parsed.path, "/") << address;
        EXPECT_NE(address.back(), '/');
    }
    EXPECT_EQ(appStoreLookupBaseUrl(), "https://itunes.apple.com");
    for (const std::string_view page : { kServiceWebsiteUrl, kServiceTelegramUrl, kMakerWebsiteUrl })
        EXPECT_TRUE(parseUrl(page).valid) << page;
}

TEST(ServiceAddresses, OneVariableEachReplacesTheBuiltInAddress)
{
    test::ScopedEnv service("KESTRUN_SERVICE_URL", "http://127.0.0.1:8080/");
    test::ScopedEnv lookup("KESTRUN_APPSTORE_LOOKUP_URL", "http://127.0.0.1:8081//");
    test::ScopedEnv artwork("KESTRUN_ARTWORK_URL", "http://127.0.0.1:8082/art");
    EXPECT_EQ(serviceBaseUrl(), "http://127.0.0.1:8080");
    EXPECT_EQ(appStoreLookupBaseUrl(), "http://127.0.0.1:8081");
    // Only trailing slashes are dropped, so a path such as /art is kept.
    EXPECT_EQ(artworkBaseUrl(), "http://127.0.0.1:8082/art");
    // An empty value counts as unset, so the built-in service address returns.
    test::ScopedEnv empty("KESTRUN_SERVICE_URL", "");
    EXPECT_EQ(serviceBaseUrl(), "https://api.kestrun.app");
}

} // namespace
} // namespace kestrun
