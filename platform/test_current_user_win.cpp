#include "platform/system_paths.h"
#include "platform/test_current_user.h"
#include "platform/win_text.h"

#include <string>
#include <windows.h>

namespace kestrun {

bool useTestCurrentUser()
{
    const std::string name = environmentVariable("KESTRUN_TEST_CURRENT_USER");
    if (name.empty())
        return true;
    // One key of the tests' own, never another part of the user's registry.
    if (name.find_first_of("\\/") != std::string::npos || name == "." || name == "..")
        return false;
    const std::wstring path = L"Software\\Kestrun tests\\" + wide(name);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
    if (RegOverridePredefKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }
    // Left open: it is the current user's registry until the program ends.
    return true;
}

} // namespace kestrun
