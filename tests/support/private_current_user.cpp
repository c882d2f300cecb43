#include "tests/support/private_current_user.h"

#ifdef _WIN32
#include <cstdio>
#include <cstdlib>
#include <string>
#include <windows.h>

namespace kestrun::test {
namespace {

// QSettings keeps the program's choices in the registry on Windows, and the
// shell takes the per-user folders from it: a private HKEY_CURRENT_USER keeps
// tests running side by side (and the user's own settings) apart.
class PrivateCurrentUserKey {
public:
    PrivateCurrentUserKey()
        : m_path(L"Software\\Kestrun tests\\" + std::to_wstring(GetCurrentProcessId()))
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str()); // left by a process of the same id
        if (RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr)
                != ERROR_SUCCESS
            || RegOverridePredefKey(HKEY_CURRENT_USER, m_key) != ERROR_SUCCESS) {
            std::fprintf(stderr, "No private HKEY_CURRENT_USER for this test run\n");
            std::exit(2);
        }
    }
    ~PrivateCurrentUserKey()
    {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(m_key);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }
    PrivateCurrentUserKey(const PrivateCurrentUserKey&) = delete;
    PrivateCurrentUserKey& operator=(const PrivateCurrentUserKey&) = delete;

private:
    std::wstring m_path;
    HKEY m_key = nullptr;
};

} // namespace

void usePrivateCurrentUser()
{
    static const PrivateCurrentUserKey key;
}

std::string privateCurrentUserName()
{
    return std::to_string(GetCurrentProcessId());
}

} // namespace kestrun::test
#else
namespace kestrun::test {

void usePrivateCurrentUser()
{
}

std::string privateCurrentUserName()
{
    return {};
}

} // namespace kestrun::test
#endif
