#include "account/ipatool_keychain.h"

namespace kestrun::ui {

std::string ipatoolKeychainPassphrase(std::string* /*error*/)
{
    return std::string();
}

} // namespace kestrun::ui
