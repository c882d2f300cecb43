// What the window costs where a person waits or watches: the CPU an idle
// dashboard takes while the cursor blinks in the search field, the window
// thread's time to fill the catalogue table and to search in it, the
// install-all queue as it moves on app by app (time per app early and late,
// memory per queued app), and the window thread's own time in one install,
// from the click to the verified app, with fakes that answer at once.
// Each prints one figure as a counter; scripts/bench compares them.

#include "install/install_queue_entry.h"
#include "install/install_view.h"
#include "tests/app/main_window_test_access.h"
#include "tests/support/fake_tools.h"
#include "tests/support/isolated_folders.h"
#include "tests/support/offline_services.h"
#include "tests/support/scoped_env.h"
#ifdef KESTRUN_INSPECTOR_PATH
#include "tests/app/install_road_fixture.h"
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QSettings>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>

namespace {

using namespace kestrun;

double cpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The heap in use, in KiB: unlike the resident size it does not hide what
// reuses memory freed before.
double heapKib()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

// What the event loop does after each update: lay out, paint, and delete
// what was dropped with deleteLater().
void runEvents()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// A window on the dashboard with no device, no tools and no network.
struct IdleWindow {
    test::IsolatedFolders folders;
    test::OfflineServices services;
    test::FakeTools tools;
    test::ScopedEnv path { "PATH", tools.directory() };
    std::unique_ptr<ui::MainWindow> window;

    IdleWindow()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folders.roaming()));
        window = std::make_unique<ui::MainWindow>(false);
        ui::MainWindowTestAccess access(*window);
        access.pages()->setCurrentWidget(access.dashboard());
        window->resize(1280, 800);
        window->show();
        settle(500);
    }

    // The window goes only once its background work (the artwork look-ups
    // a fill starts) has ended.
    ~IdleWindow()
    {
        ui::MainWindowTestAccess access(*window);
        QElapsedTimer waited;
        waited.start();
        while (access.backgroundJobs() > 0 && waited.elapsed() < 30000)
            settle(20);
    }
};

void blinkingCursor(benchmark::State& state)
{
    const int seconds = qEnvironmentVariableIsSet("KESTRUN_BLINK_SECONDS")
        ? qEnvironmentVariableIntValue("KESTRUN_BLINK_SECONDS")
        : 5;
    IdleWindow idle;
    ui::MainWindowTestAccess access(*idle.window);
    idle.window->activateWindow();
    access.searchField()->setFocus();
    settle(300);
    for (auto _ : state) {
        const double before = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer clock;
        clock.start();
        settle(seconds * 1000);
        const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
        state.counters["cpu_percent"] = 100.0 * (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before) / wall;
    }
}

std::vector<RecommendedApp> catalogue(int rows)
{
    std::vector<RecommendedApp> apps;
    apps.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        RecommendedApp app;
        app.name = "Приложение " + std::to_string(i);
        app.bundleId = "com.example.app" + std::to_string(i);
        app.storeId = 100000000 + i;
        app.category = i % 7 == 0 ? "bank" : "other";
        apps.push_back(std::move(app));
    }
    return apps;
}

void catalogueFill(benchmark::State& state)
{
    const std::vector<RecommendedApp> apps = catalogue(static_cast<int>(state.range(0)));
    IdleWindow idle;
    ui::MainWindowTestAccess access(*idle.window);
    for (auto _ : state) {
        access.fillCatalogTable({});
        settle(50);
        const double memoryBefore = heapKib();
        const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        access.fillCatalogTable(apps);
        // Until the table has been laid out and painted once.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        state.counters["thread_seconds"] = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
        state.counters["kib_per_row"] = (heapKib() - memoryBefore) / static_cast<double>(state.range(0));
        if (access.catalogTable()->rowCount() != state.range(0))
            state.SkipWithError("the table does not hold every row");
    }
}

// A search that matches about half the rows of a filled table, then the
// field cleared: the window thread's time for each until the table has been
// laid out and painted, as a person typing and clearing would wait for it.
// Then the same for a search that finds nothing, which leaves no shown row
// to bound the work by the rows in view.
void catalogueSearch(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    std::vector<RecommendedApp> apps = catalogue(rows);
    for (int i = 1; i < rows; i += 2)
        apps[static_cast<std::size_t>(i)].name = "Игра " + std::to_string(i);
    IdleWindow idle;
    ui::MainWindowTestAccess access(*idle.window);
    QLineEdit* search = access.searchField();
    QTableWidget* table = access.catalogTable();
    const auto timed = [](const std::function<void()>& change) {
        const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        change();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        return cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
    };
    const auto shownRows = [table] {
        int shown = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            shown += table->isRowHidden(row) ? 0 : 1;
        return shown;
    };
    for (auto _ : state) {
        access.fillCatalogTable(apps);
        // The fill's own work (its paint, the artwork look-up) is not the search's.
        QElapsedTimer waited;
        waited.start();
        do
            settle(50);
        while (access.backgroundJobs() > 0 && waited.elapsed() < 30000);
        const double memoryBefore = heapKib();
        const double searchSeconds = timed([search] { search->setText(QStringLiteral("игра")); });
        const int shown = shownRows();
        const double clearSeconds = timed([search] { search->clear(); });
        const double missSeconds = timed([search] { search->setText(QStringLiteral("нет такого")); });
        const int missShown = shownRows();
        const double missClearSeconds = timed([search] { search->clear(); });
        state.counters["search_seconds"] = searchSeconds;
        state.counters["clear_seconds"] = clearSeconds;
        state.counters["thread_seconds"] = searchSeconds + clearSeconds;
        state.counters["miss_seconds"] = missSeconds + missClearSeconds;
        state.counters["heap_mib"] = (heapKib() - memoryBefore) / 1024.0;
        if (shown < rows / 3 || shown > rows / 2 || missShown != 0)
            state.SkipWithError("the searches did not leave the rows they should");
    }
}

// The queue of the given length moving on app by app, three updates per app
// as the window sends them (installing, a warning, done). The figures: the
// window thread's time per app around app 50 and at the end of the queue
// (each the mean of ten apps: one app is a few milliseconds, within the
// machine's noise), and the heap the queue page takes per app.
void installQueue(benchmark::State& state)
{
    const int apps = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ui::InstallView view;
        view.resize(1100, 800);
        view.show();
        settle(50);
        std::vector<ui::InstallQueueEntry> entries;
        for (int i = 0; i < apps; ++i)
            entries.push_back({ QStringLiteral("Приложение %1").arg(i), ui::InstallQueueEntry::Waiting, {}, {} });
        const double memoryBefore = heapKib();
        view.showQueue(entries, false, false);
        runEvents();
        state.counters["kib_per_app"] = (heapKib() - memoryBefore) / apps;
        const auto appCost = [&](int i) {
            const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            entries[static_cast<std::size_t>(i)].state = ui::InstallQueueEntry::Installing;
            view.showQueue(entries, false, false);
            runEvents();
            entries[static_cast<std::size_t>(i)].warning = QStringLiteral("Размер не подтверждён");
            view.showQueue(entries, false, false);
            runEvents();
            entries[static_cast<std::size_t>(i)].state = ui::InstallQueueEntry::Installed;
            view.showQueue(entries, false, i + 1 == apps);
            runEvents();
            return cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
        };
        constexpr int kTimed = 10;
        const auto early = [](int i) { return i >= 50 - kTimed && i < 50; };
        const auto late = [apps](int i) { return i >= apps - kTimed; };
        double earlySeconds = 0;
        double lateSeconds = 0;
        for (int i = 0; i < apps; ++i) {
            if (!early(i) && !late(i)) {
                entries[static_cast<std::size_t>(i)].state = ui::InstallQueueEntry::Installed;
                continue;
            }
            // The apps before it have ended: shown at once, not timed, so
            // that the page is as it would be when this app starts.
            view.showQueue(entries, false, false);
            runEvents();
            (early(i) ? earlySeconds : lateSeconds) += appCost(i);
        }
        state.counters["app50_seconds"] = earlySeconds / kTimed;
        state.counters["last_app_seconds"] = lateSeconds / kTimed;
    }
}

#ifdef KESTRUN_INSPECTOR_PATH
// One install through the window, as the install-road tests drive it: the
// fake ipatool and go-ios, the real inspector. Only the window thread's CPU
// time between the click and the end of the road counts.
class InstallRoadRun : public test::InstallRoadTest {
public:
    void TestBody() override { }

    // The window thread's seconds for the road; negative when it did not
    // end with the app installed.
    double run()
    {
        SetUp();
        const std::string maps = test::goIosApp("com.apple.Maps", "Карты", "3.0", "300");
        const std::string installed = test::goIosApp(test::kPolycam, "Polycam", "1.6", "160");
        m_tools.setScenario(downloads() + deviceInstalls({ maps }, { maps, installed }));
        // The set-up changed the dashboard without painting it; a person sees
        // it painted long before the click, so that paint is not the install's.
        settle(100);
        const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        runRoad([this] { pressInstall(0); });
        const double seconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
        const bool done = goIosCalls("install").size() == 1
            && installPageShows(QStringLiteral("Приложение установлено на iPhone."));
        TearDown();
        return done ? seconds : -1.0;
    }
};

void installRoad(benchmark::State& state)
{
    for (auto _ : state) {
        double seconds = 0;
        {
            InstallRoadRun road;
            seconds = road.run();
        }
        if (seconds < 0) {
            state.SkipWithError("the install did not end with the app on the device");
            break;
        }
        state.counters["thread_seconds"] = seconds;
    }
}
#endif

} // namespace

BENCHMARK(blinkingCursor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(catalogueFill)->Arg(10000)->Arg(40000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(catalogueSearch)->Arg(10000)->Arg(40000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(installQueue)->Arg(500)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
#ifdef KESTRUN_INSPECTOR_PATH
BENCHMARK(installRoad)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
