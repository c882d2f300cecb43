#pragma once

#include "platform/windows_secret.h"

#include <string>

// A secret in a form that is safe to keep in a file of the user's profile:
// standard padded Base64 of the sealed bytes (see windows_secret.h), which
// only the same user on the same computer can open again.
namespace kestrun::ui {

// False at once when out is null. On failure *out is untouched and *error
// (when given) says why; *error is never cleared.
bool protectSecret(const std::string& plain, std::string* out, std::string* error);

// Text that is not strict standard Base64 or decodes to nothing is damaged;
// text sealed for another user or computer, or altered, cannot be opened.
// Both are refusals in *why (when given); a value whose key cannot be
// reached just now is unavailable.
bool unprotectSecret(
    const std::string& protectedText, std::string* out, std::string* error, UnsealFailure* why = nullptr);

} // namespace kestrun::ui
