// What the presence poll costs, which runs every 3 s all day. The usbmuxd
// exchange alone, in CPU time of the calling thread; and one whole poll of a
// window with a device connected (background thread, exchange, queued call,
// nothing else to do), in CPU time of the whole process, which counts the
// fake usbmuxd's own threads too.

#include "device/usbmux_query.h"
#include "tests/app/fake_go_ios.h"
#include "tests/app/main_window_test_access.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_usbmuxd.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/scoped_env.h"

#include <QApplication>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

using namespace kestrun;

const std::string kIphone = "00008101-000A1B2C3D4E5F60";

struct Usbmuxd {
    test::FakeUsbmuxd fake { { { kIphone, "USB", 0x12A8 } } };
    test::ScopedEnv endpoint { "KESTRUN_USBMUX_ENDPOINT", fake.address() };
};

void usbmuxQuery(benchmark::State& state)
{
    Usbmuxd usbmuxd;
    for (auto _ : state) {
        if (!ui::queryUsbmuxConnectionTypes(1500))
            state.SkipWithError("usbmuxd did not answer");
    }
}

void windowPoll(benchmark::State& state)
{
    test::IsolatedFolders folders;
    test::FakeTools tools;
    const test::ScopedEnv path("PATH", tools.directory());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folders.roaming()));
    tools.install("ios");
    tools.setScenario(test::goIosListSection({ kIphone }) + test::goIosIphoneInfo(kIphone));
    Usbmuxd usbmuxd;

    ui::MainWindow window(false);
    ui::MainWindowTestAccess access(window);
    access.presencePollTimer()->stop();
    access.pages()->setCurrentWidget(access.dashboard());
    window.show();
    QCoreApplication::processEvents();
    if (!QTest::qWaitFor([&] { return access.deviceConnected() && !access.deviceRefreshRunning(); }, 10000)) {
        state.SkipWithError("the device never showed");
        return;
    }
    for (auto _ : state) {
        access.pollDevicePresence();
        while (access.pollInFlight())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (tools.calls().size() != 2)
        state.SkipWithError("a poll ran a tool");
}

} // namespace

BENCHMARK(usbmuxQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(windowPoll)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
