// What the presence poll costs, which runs every 3 s all day. The fake
// usbmuxd serves from a forked child, so the process CPU time measured here
// is the program's own: the usbmuxd exchange alone; one whole poll of a
// window with a device connected (background thread, exchange, queued call,
// nothing else to do); and an idle window with a device connected, its real
// poll timer running, over a minute (KESTRUN_IDLE_SECONDS changes the span).

#include "device/usbmux_query.h"
#include "tests/app/fake_go_ios.h"
#include "tests/app/main_window_test_access.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_usbmuxd.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/offline_services.h"
#include "tests/support/scoped_env.h"
#include "update/update_session.h"
#include "update/update_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kestrun;

const std::string kIphone = "00008101-000A1B2C3D4E5F60";

// Serves the device list from a child process until the benchmark ends.
class ForkedUsbmuxd {
public:
    ForkedUsbmuxd()
    {
        int ports[2];
        if (pipe(ports) != 0)
            return;
        m_child = fork();
        if (m_child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            test::FakeUsbmuxd fake { { { kIphone, "USB", 0x12A8 } } };
            const std::string address = fake.address();
            if (write(ports[1], address.data(), address.size()) < 0)
                _exit(1);
            close(ports[1]);
            for (;;)
                pause();
        }
        close(ports[1]);
        char buffer[64] = {};
        const ssize_t size = m_child > 0 ? read(ports[0], buffer, sizeof buffer - 1) : -1;
        close(ports[0]);
        if (size > 0)
            m_address.assign(buffer, static_cast<std::size_t>(size));
    }
    ~ForkedUsbmuxd()
    {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
    }
    const std::string& address() const { return m_address; }

private:
    pid_t m_child = -1;
    std::string m_address;
};

// A window on the dashboard that has found the device; the poll timer stopped.
struct ConnectedWindow {
    test::IsolatedFolders folders;
    test::OfflineServices services;
    test::FakeTools tools;
    test::ScopedEnv path { "PATH", tools.directory() };
    std::unique_ptr<ui::MainWindow> window;

    // The window goes only once no poll or job of it runs any more.
    ~ConnectedWindow()
    {
        if (!window)
            return;
        ui::MainWindowTestAccess access(*window);
        access.presencePollTimer()->stop();
        if (!QTest::qWaitFor(
                [&] { return !access.pollInFlight() && access.backgroundJobs() == 0; }, kestrun::test::kWorkWaitMs))
            std::fprintf(stderr, "the window still had work running when it closed\n");
    }

    // False, with the benchmark marked failed, when the device never shows.
    bool open(benchmark::State& state)
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folders.roaming()));
        tools.install("ios");
        tools.setScenario(test::goIosListSection({ kIphone }) + test::goIosIphoneInfo(kIphone));
        // The update check and the clean-up that follow every start run
        // while opening, so that the idle time is idle.
        ui::MainWindowTestAccess::updateCheckDelayMs() = 0;
        ui::MainWindowTestAccess::updateLeftoversDelayMs() = 0;
        window = std::make_unique<ui::MainWindow>(false);
        ui::MainWindowTestAccess access(*window);
        access.presencePollTimer()->stop();
        // No server answers here: retried, the catalogue fetch would redraw
        // the dashboard now and then, which an idle window with a catalogue
        // does not do.
        access.catalogRetriesLeft() = 0;
        access.pages()->setCurrentWidget(access.dashboard());
        window->show();
        QCoreApplication::processEvents();
        // Opening ends when the device shows and the start-up work it
        // brings (its details, then its app list) has ended.
        if (QTest::qWaitFor(
                [&] {
                    return access.deviceConnected() && !access.deviceRefreshRunning() && access.backgroundJobs() == 0
                        && !access.updateView()->session().isBusy();
                },
                10000)) {
            toolRunsAtOpen = tools.calls().size();
            return true;
        }
        state.SkipWithError("the device never showed");
        return false;
    }

    // A poll asks usbmuxd only: no tool runs after the window opened.
    void expectNoToolRunSinceOpening(benchmark::State& state) const
    {
        if (tools.calls().size() != toolRunsAtOpen)
            state.SkipWithError("a poll ran a tool");
    }

    std::size_t toolRunsAtOpen = 0;
};

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void usbmuxQuery(benchmark::State& state)
{
    for (auto _ : state) {
        if (!ui::queryUsbmuxConnectionTypes(1500))
            state.SkipWithError("usbmuxd did not answer");
    }
}

void windowPoll(benchmark::State& state)
{
    ConnectedWindow connected;
    if (!connected.open(state))
        return;
    ui::MainWindowTestAccess access(*connected.window);
    for (auto _ : state) {
        access.pollDevicePresence();
        while (access.pollInFlight())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    connected.expectNoToolRunSinceOpening(state);
}

void idleWindow(benchmark::State& state)
{
    const int seconds
        = qEnvironmentVariableIsSet("KESTRUN_IDLE_SECONDS") ? qEnvironmentVariableIntValue("KESTRUN_IDLE_SECONDS") : 60;
    ConnectedWindow connected;
    if (!connected.open(state))
        return;
    ui::MainWindowTestAccess access(*connected.window);
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        access.presencePollTimer()->start();
        QElapsedTimer clock;
        clock.start();
        QEventLoop idle;
        QTimer::singleShot(seconds * 1000, &idle, &QEventLoop::quit);
        idle.exec();
        access.presencePollTimer()->stop();
        const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
        state.counters["cpu_percent"] = 100.0 * (processCpuSeconds() - cpuBefore) / wall;
    }
    connected.expectNoToolRunSinceOpening(state);
}

} // namespace

BENCHMARK(usbmuxQuery)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(windowPoll)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(idleWindow)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv)
{
    // Forked before Qt starts any thread.
    ForkedUsbmuxd forked;
    if (forked.address().empty())
        return 1;
    qputenv("KESTRUN_USBMUX_ENDPOINT", QByteArray::fromStdString(forked.address()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
