#pragma once

#include <string>
#include <string_view>

// Seals a secret so that only the same user on the same computer can open it
// again: DPAPI in the user's scope on Windows; elsewhere AES-256-GCM under a
// random key in an owner-only file of the user's data folder, made once.
namespace kestrun {

inline constexpr std::string_view kDamagedSecretText = "Защищённое значение повреждено.";
inline constexpr std::string_view kForeignSecretText
    = "Значение защищено для другой учётной записи Windows или на другом компьютере. Его нужно настроить заново.";

// The sealed bytes into *sealed. On failure *sealed is untouched and *error
// (when given) says that the secret could not be encrypted, with the system's
// error code. False at once, touching nothing, when sealed is null.
bool protectForCurrentUser(std::string_view plain, std::string* sealed, std::string* error);

// The secret's bytes replace *plain. Bytes sealed for another user, on
// another computer, or altered give kForeignSecretText; empty input gives
// kDamagedSecretText. On failure *plain is untouched. False at once when
// plain is null. Neither function clears *error or writes it on success.
bool unprotectForCurrentUser(std::string_view sealed, std::string* plain, std::string* error);

} // namespace kestrun
