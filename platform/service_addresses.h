#pragma once

#include <string>
#include <string_view>

// Where the program's outside services live. The three the program talks to
// have built-in defaults that one environment variable each replaces, for
// tests and for deployments; they come back without a trailing "/", so that
// callers append their paths ("/v1/catalog/recommended", "/lookup?...").
namespace kestrun {

// KESTRUN_SERVICE_URL, else https://api.kestrun.app
std::string serviceBaseUrl();
// serviceBaseUrl() followed by path.
std::string serviceUrl(std::string_view path);
// KESTRUN_APPSTORE_LOOKUP_URL, else https://itunes.apple.com
std::string appStoreLookupBaseUrl();
// KESTRUN_ARTWORK_URL, else https://is1-ssl.mzstatic.com
std::string artworkBaseUrl();

// The web pages the support dialog and the dashboard links open.
inline constexpr std::string_view kServiceWebsiteUrl = "https://kestrun.app";
inline constexpr std::string_view kServiceTelegramUrl = "https://t.me/kestrun_app";
inline constexpr std::string_view kMakerWebsiteUrl = "https://brindlewick.com";

} // namespace kestrun
