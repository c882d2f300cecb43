#pragma once

#include <QString>
#include <string>

namespace kestrun::ui {

// The UTF-8 pass phrase with which ipatool locks its keychain: made once per
// user (64 hex characters from 32 random bytes), kept protected for the
// current user in the file "ipatool-keychain" of the per-user
// application-data folder, and read back on every later run. Empty on
// failure, with a Russian sentence in *error (when given); *error is left
// alone on success. A stored file that cannot be used is replaced silently.
std::string ipatoolKeychainPassphrase(std::string* error);

// The same for an explicit file.
std::string ipatoolKeychainPassphraseAtPath(const QString& path, std::string* error);

} // namespace kestrun::ui
