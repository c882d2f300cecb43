#pragma once

// What a failed ipatool sign-in or download means for the sign-in channel
// and for retries, and the short, safe account of the failure that is shown
// or sent to the service server. Every function takes one UTF-8 text (a tool
// output, or a failure text made from it); markers match in any ASCII case.

#include <string>
#include <vector>

namespace kestrun {

// Apple's final answer refused the proxy's address: another lease or the
// direct road is needed. A request to wait is never a refusal.
bool isChannelRefusalFinalAnswer(const std::string& text);
bool isChannelRefusal(const std::string& text);

// The category reported when a lease is closed: "locked",
// "password_rejected", "code_rejected", "sign_in_limited",
// "timeout_after_send" or "" for none.
std::string appleLoginFailCategory(const std::string& text);

// An HTTP proxy refused to open the tunnel: the tool prints the quoted URL,
// a colon and the proxy's reason phrase.
bool isProxyConnectRefusal(const std::string& text);

// The channel itself was out of reach, and Apple never answered.
bool isChannelUnreachable(const std::string& text);

bool isRetryableDownloadFailure(const std::string& text);

// The text cut to 2048 bytes at a blank, cleaned to valid printable UTF-8,
// cut after a secret flag, with credentials, e-mail addresses, phone numbers,
// IP addresses and tokens replaced, blanks collapsed, at most 300 characters.
std::string sanitizeAppleLoginFailDetail(const std::string& text);

// The detail that may be shown or sent: every non-empty secret is masked
// before the text is sanitised, and what a secret looks like after cleaning
// is masked again, so no secret survives in any form.
std::string safeAppleLoginFailDetail(const std::string& text, const std::vector<std::string>& secrets);

} // namespace kestrun
