#pragma once

// Secrets (password, code, keychain pass phrase, proxy address) must never
// reach a text that is shown or sent, however short they are.

#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

// What stands in a text in place of a secret.
inline constexpr std::string_view kSecretMark = "[скрыто]";

// Every way a secret may appear in a tool's output: as typed, percent-encoded
// (every reserved byte, or only those Go escapes in a URL's user part),
// JSON-escaped (plain, and with Go's HTML-safe escapes of "<", ">", "&",
// U+2028 and U+2029). A URL with credentials also yields its password, its
// decoded "user:password" and that pair in base64, as a Basic header carries
// it. Empty secrets have no forms.
std::vector<std::string> secretForms(const std::vector<std::string>& secrets);

// The text without whole terminal escape sequences (CSI and OSC),
// whether the escape byte stands raw or JSON-escaped as \u001b.
std::string withoutTerminalSequences(std::string_view text);

// Removes terminal escape sequences, which may split a secret, then replaces
// every occurrence of every form, in any ASCII letter case, with
// kSecretMark, longest forms first, so that a secret that holds another one
// is hidden whole.
std::string maskForms(std::string_view text, std::vector<std::string> forms);

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

} // namespace kestrun
