#pragma once

// Secrets (password, code, keychain pass phrase, proxy address) must never
// reach a text that is shown or sent, however short they are.

#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

// What stands in a text in place of a secret.
inline constexpr std::string_view kSecretMark = "[скрыто]";

// The texts to hide: every non-empty secret, and for a URL with credentials
// its password and its decoded "user:password" as well.
std::vector<std::string> secretForms(const std::vector<std::string>& secrets);

// Replaces every place where one of the forms can be read with kSecretMark,
// one mark for each run of hidden bytes, and removes terminal escape
// sequences. A form is found in any ASCII letter case, split by escape
// sequences or other control characters, with its blanks turned into other
// blanks or control characters, behind JSON string escapes (once or twice
// over) and percent- or form-encoding, and in base64 with or without padding,
// in either alphabet, wherever its bytes stand within the encoded ones. The
// cost grows linearly with the text.
std::string maskForms(std::string_view text, const std::vector<std::string>& forms);

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

} // namespace kestrun
