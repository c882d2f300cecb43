#pragma once

#include "account/apple_account_view.h"
#include "app/main_window.h"
#include "app/program_file.h"
#include "platform/files.h"
#include "platform/tool_locator.h"
#include "tests/app/main_window_test_access.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/offline_services.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_for.h"

#include <QLabel>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>

namespace kestrun::test {

// A window built in private folders: preferences under a temporary
// configuration folder, the program itself standing in a temporary folder
// (whatever the window does to its program folder stays there), a PATH that
// holds only the fake tools the test installs, no usbmuxd unless the test
// points the window at one, and no outside service unless the test serves
// one on a loopback port.
class WindowTest : public ::testing::Test {
protected:
    WindowTest()
        : m_path("PATH", m_tools.directory())
        , m_usbmuxEndpoint("KESTRUN_USBMUX_ENDPOINT", "off")
        // The start-up update check (8 s after the window opens) and the
        // clean-up (5 s) come on the clock, not after the test's steps: on a
        // busy machine they land in the middle of a test, where the check
        // keeps a hand-driven poll from running. Tests of them set their own.
        , m_updateCheckDelayMs(std::exchange(ui::MainWindowTestAccess::updateCheckDelayMs(), kHeldOffMs))
        , m_updateLeftoversDelayMs(std::exchange(ui::MainWindowTestAccess::updateLeftoversDelayMs(), kHeldOffMs))
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_folders.roaming()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_folders.roaming()));
        kestrun::ui::detail::setProgramFilePathForTests(QString::fromStdString(m_programFolder.file("kestrun-test")));
    }
    ~WindowTest() override
    {
        kestrun::ui::detail::setProgramFilePathForTests(QString());
        ui::MainWindowTestAccess::updateCheckDelayMs() = m_updateCheckDelayMs;
        ui::MainWindowTestAccess::updateLeftoversDelayMs() = m_updateLeftoversDelayMs;
    }

    static constexpr int kHeldOffMs = 24 * 3600 * 1000;

    // ipatool, go-ios and the inspector: the window opens on the Apple Account page.
    void installRequiredTools()
    {
        m_tools.install("ipatool");
        m_tools.install("ios");
        m_tools.install("kestrun-ipa-inspect");
    }

    // Links opened inside the job go to a "shell-open" fake tool in the tools
    // folder, never to the test program itself; until a test installs the
    // fake, opening them fails.
    std::unique_ptr<kestrun::ui::MainWindow> makeWindow(bool processJobActive = true)
    {
        auto window = std::make_unique<kestrun::ui::MainWindow>(processJobActive);
        kestrun::ui::MainWindowTestAccess access(*window);
        access.linkOpenerProgram() = linkOpenerPath();
        // The loopback usbmuxd answers late on a busy machine; a poll that
        // gave up would leave the card as it was.
        access.pollQueryBudgetMs() = 30000;
        return window;
    }

    QString linkOpenerPath() const
    {
        // With the ".exe" on Windows: CreateProcess adds no extension to the
        // program name it is given.
        return QString::fromStdString(kestrun::joinPath(m_tools.directory(), kestrun::executableName("shell-open")));
    }

    IsolatedFolders m_folders;
    TempDir m_programFolder;
    OfflineServices m_services;
    FakeTools m_tools;
    ScopedEnv m_path;
    ScopedEnv m_usbmuxEndpoint;
    const int m_updateCheckDelayMs;
    const int m_updateLeftoversDelayMs;
};

// The window's own work that is still under way, as a wait that lasts too
// long names it.
inline std::string windowWork(kestrun::ui::MainWindowTestAccess& access)
{
    std::string work;
    const auto add = [&work](bool under, const std::string& what) {
        if (under)
            work += (work.empty() ? "" : ", ") + what;
    };
    add(access.startPending(), "the start waits for the first paint");
    add(access.backgroundJobs() != 0, std::to_string(access.backgroundJobs()) + " background jobs");
    add(access.catalogLoading(), "catalogue loading");
    add(access.deviceRefreshRunning(), "device refresh");
    add(access.pollInFlight(), "presence poll");
    add(access.appleAccountView()->isBusy(), "Apple Account page busy");
    add(access.installCheckOrPreparationRunning(), "install check or preparation");
    add(access.installRunning(), "install");
    add(access.cloudQueueActive(), "install-all queue");
    return work.empty() ? "nothing" : work;
}

// Whether the page shows a label, as a person sees it, whose text passes `matches`.
inline bool showsLabel(QWidget* page, const std::function<bool(const QString&)>& matches)
{
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (label->isVisibleTo(page) && matches(label->text()))
            return true;
    }
    return false;
}

inline bool showsText(QWidget* page, const QString& text)
{
    return showsLabel(page, [&](const QString& shown) { return shown == text; });
}

inline bool shows(QWidget* page, const QString& prefix)
{
    return showsLabel(page, [&](const QString& shown) { return shown.startsWith(prefix); });
}

inline bool showsTextContaining(QWidget* page, const QString& text)
{
    return showsLabel(page, [&](const QString& shown) { return shown.contains(text); });
}

} // namespace kestrun::test
