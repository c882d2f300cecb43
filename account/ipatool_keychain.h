#pragma once

#include <QString>
#include <string>

namespace kestrun::ui {

// The UTF-8 pass phrase with which ipatool locks its keychain: made once per
// user (64 hex characters from 32 random bytes), kept protected for the
// current user in the owner-only file "ipatool-keychain" of the per-user
// application-data folder, and read back on every later run. Empty on
// failure, with a Russian sentence in *error (when given); *error is left
// alone on success.
//
// The file holds the key to ipatool's saved sign-in, so it is never
// overwritten unread: one that cannot be read at this moment fails the call
// and stays; one that was read and cannot be used (damaged, sealed for
// another user) is moved aside as "ipatool-keychain.unreadable-<date>" and a
// new pass phrase made, and *notice (when given) tells the user to sign in
// again.
std::string ipatoolKeychainPassphrase(std::string* error, std::string* notice = nullptr);

// The same for an explicit file.
std::string ipatoolKeychainPassphraseAtPath(const QString& path, std::string* error, std::string* notice = nullptr);

// Why ipatool is not started: it would run without its keychain's pass
// phrase and lose or mix up the saved sign-in.
inline constexpr const char* kNoKeychainPassphraseText
    = "Нет ключа хранилища входа Apple Account, поэтому ipatool не запускается.";

} // namespace kestrun::ui
