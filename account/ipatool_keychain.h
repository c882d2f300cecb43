#pragma once

#include <string>

namespace kestrun::ui {

// The UTF-8 pass phrase with which ipatool protects its keychain, kept in
// the file "ipatool-keychain" of the per-user application-data folder.
// Empty on failure, with a Russian sentence in error (when given); error is
// left alone on success. This build keeps no pass phrase yet: the result is
// empty and there is no error, so ipatool runs without one.
std::string ipatoolKeychainPassphrase(std::string* error);

} // namespace kestrun::ui
