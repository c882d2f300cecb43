// The main of every Qt test: a QApplication for widgets, then GoogleTest.

#include <QApplication>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <cstdio>
#include <cstdlib>
#include <string>
#include <windows.h>

namespace {

// QSettings keeps the program's choices in the registry on Windows, which
// IsolatedFolders cannot point elsewhere: give this process a private
// HKEY_CURRENT_USER, so that tests running side by side (and the user's own
// settings) never see each other's values.
class PrivateCurrentUserKey {
public:
    PrivateCurrentUserKey()
        : m_path(L"Software\\Kestrun tests\\" + std::to_wstring(GetCurrentProcessId()))
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str()); // left by a process of the same id
        if (RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                            nullptr)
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
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    const PrivateCurrentUserKey currentUser;
#endif
    // Test discovery runs the program without the test's environment, and
    // there may be no display at all.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    // Like the program: no organisation, so Qt's folders end in «Кеструн».
    QApplication::setApplicationName(QStringLiteral("Кеструн"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
