#pragma once

#include <string>
#include <string_view>

// Seals a secret so that only the same user on the same computer can open it
// again: DPAPI in the user's scope on Windows; elsewhere AES-256-GCM under a
// random key in an owner-only file of the user's data folder, made once. A
// key file that can never serve (damaged, a link, open to others) is moved
// aside as "*.unreadable-<date>" when a new value is sealed, and a new key
// made, so that one damaged file does not fail every later run.
namespace kestrun {

inline constexpr std::string_view kDamagedSecretText = "Защищённое значение повреждено.";
inline constexpr std::string_view kForeignSecretText
    = "Значение защищено для другой учётной записи Windows или на другом компьютере. Его нужно настроить заново.";

// The sealed bytes into *sealed. On failure *sealed is untouched and *error
// (when given) says that the secret could not be encrypted, with the system's
// error code. False at once, touching nothing, when sealed is null.
bool protectForCurrentUser(std::string_view plain, std::string* sealed, std::string* error);

// Why a sealed value did not open.
enum class UnsealFailure {
    // Damaged, altered, sealed for another user or computer, or under a key
    // that is gone: it never will.
    Refused,
    // What opens it could not be reached just now (a file that would not
    // open, a system service that did not answer): it may open later.
    Unavailable,
};

// The secret's bytes replace *plain. Bytes sealed for another user, on
// another computer, or altered give kForeignSecretText; empty input gives
// kDamagedSecretText. On failure *plain is untouched and *why (when given)
// tells the two kinds apart. False at once when plain is null. Neither
// function clears *error or writes it on success.
bool unprotectForCurrentUser(
    std::string_view sealed, std::string* plain, std::string* error, UnsealFailure* why = nullptr);

} // namespace kestrun
