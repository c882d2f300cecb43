/*
 * Builds the argument vectors for ipatool calls. Each public function starts from a fixed
 * subcommand with "--format json", adds optional flags only when their values are set, and ends
 * with the keychain pass phrase. Download requests choose the app by Store ID or bundle identifier
 * through selectorArguments, and pick the platform name from the request's numeric platform.
 */
#include "account/ipatool_command.h"

#include <utility>

namespace kestrun {

namespace {

// The one platform value that selects "appletv". Any other value selects "iphone".
constexpr int kAppleTvPlatform = 1;

std::vector<std::string> selectorArguments(const AppSelector& selector)
{
    // A Store ID of 0 or below falls back to the bundle identifier, even an empty one. A Store ID
    // of 42 gives "--app-id" "42".
    if (selector.storeId >= 1)
        return { "--app-id", std::to_string(selector.storeId) };
    return { "--bundle-identifier", selector.bundleId };
}

// The pass phrase always goes last, so that a list never shows it in the
// middle of other arguments.
void appendKeychainPassphrase(std::vector<std::string>& arguments, const std::string& keychainPassphrase)
{
    // An empty phrase adds no flag at all, not a flag with an empty value.
    if (keychainPassphrase.empty())
        return;
    arguments.emplace_back("--keychain-passphrase");
    arguments.push_back(keychainPassphrase);
}

} // namespace

std::vector<std::string> authInfoArguments(const std::string& keychainPassphrase)
{
    std::vector<std::string> arguments { "auth", "info", "--format", "json" };
    appendKeychainPassphrase(arguments, keychainPassphrase);
    return arguments;
}

std::vector<std::string> authLoginArguments(const std::string& email, const std::string& password,
    const std::string& authCode, const std::string& keychainPassphrase)
{
    std::vector<std::string> arguments { "auth", "login", "--email", email, "--password", password, "--format", "json",
        "--non-interactive" };
    // The code is added only when given, so a first login attempt goes out without "--auth-code".
    if (!authCode.empty()) {
        arguments.emplace_back("--auth-code");
        arguments.push_back(authCode);
    }
    appendKeychainPassphrase(arguments, keychainPassphrase);
    return arguments;
}

std::vector<std::string> authRevokeArguments(const std::string& keychainPassphrase)
{
    std::vector<std::string> arguments { "auth", "revoke", "--format", "json", "--non-interactive" };
    appendKeychainPassphrase(arguments, keychainPassphrase);
    return arguments;
}

std::vector<std::string> downloadArguments(const DownloadRequest& request)
{
    std::vector<std::string> arguments { "download" };
    // The selector vector is a temporary, so its strings are moved rather than copied.
    for (std::string& argument : selectorArguments(request.selector))
        arguments.push_back(std::move(argument));
    arguments.insert(arguments.end(),
        { "--output", request.outputPath, "--platform", request.platform == kAppleTvPlatform ? "appletv" : "iphone" });
    if (request.purchase)
        arguments.emplace_back("--purchase");
    arguments.insert(arguments.end(), { "--format", "json" });
    // Non-interactive is the default. An interactive request simply leaves the flag out.
    if (!request.interactive)
        arguments.emplace_back("--non-interactive");
    // With no external version ID, no flag is sent and the current version is downloaded.
    if (!request.externalVersionId.empty()) {
        arguments.emplace_back("--external-version-id");
        arguments.push_back(request.externalVersionId);
    }
    // Appended last, after every optional flag, as in the other builders.
    appendKeychainPassphrase(arguments, request.keychainPassphrase);
    return arguments;
}

} // namespace kestrun
