// Starting and reaping a tool that prints 16 MiB, through each runner,
// against the plain reference: a minimal C program that runs the same tool
// and keeps what it prints. The runners should cost next to nothing on top.

#include "platform/device_command_runner.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/platform/minimal_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_tools.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

using namespace kestrun;

// 16 << 20 is 16,777,216 bytes; each runner must return exactly this many or the run is flagged.
constexpr std::size_t kBytes = 16u << 20;
const std::string kCat = "/usr/bin/cat";

// tools is declared first so that it exists when tool and file are initialised from it. The fake
// tool's scenario and the file read by cat both hold kBytes of 'x'.
struct Setup {
    test::FakeTools tools;
    std::string tool = tools.install("ios");
    std::string file = joinPath(tools.directory(), "payload.bin");

    Setup()
    {
        tools.setScenario("[ios]\nrepeat " + std::to_string(kBytes) + " out x\n");
        test::writeFileBytes(file, std::string(kBytes, 'x'));
    }
};

Setup& setup()
{
    // Built on the first call and shared by every benchmark, so the tool and the file are made
    // once per process.
    static Setup instance;
    return instance;
}

// Flags the benchmark as failed rather than reporting a time for a short read.
void expectAll(benchmark::State& state, std::size_t got)
{
    if (got != kBytes)
        state.SkipWithError("the child did not print all its bytes");
}

void referenceCat(benchmark::State& state)
{
    for (auto _ : state)
        expectAll(state, test::runChild(kCat, { setup().file }).output.size());
    // Reports throughput as iterations times kBytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// arguments is taken by value and outlives the loop, so the char pointers in argv stay valid. argv
// is built once, outside the timed loop, with the program name first and a null end, as
// minimalReadChild expects.
void minimalReaderOn(benchmark::State& state, const std::string& program, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto _ : state)
        expectAll(state, static_cast<std::size_t>(minimalReadChild(program.c_str(), argv.data())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void minimalReaderFakeTool(benchmark::State& state)
{
    minimalReaderOn(state, setup().tool, {});
}
void minimalReaderCat(benchmark::State& state)
{
    minimalReaderOn(state, kCat, { setup().file });
}

void referenceFakeTool(benchmark::State& state)
{
    for (auto _ : state)
        expectAll(state, test::runChild(setup().tool, {}).output.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void runCommandOn(benchmark::State& state, const std::string& program, const std::vector<std::string>& arguments)
{
    for (auto _ : state)
        expectAll(state, runCommand(program, arguments).output.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void runDeviceCommandOn(benchmark::State& state, const std::string& program, const std::vector<std::string>& arguments)
{
    for (auto _ : state)
        expectAll(state, ui::runDeviceCommand(program, arguments, 60000, 2 * kBytes).output.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void runCommandFakeTool(benchmark::State& state)
{
    runCommandOn(state, setup().tool, {});
}
void runCommandCat(benchmark::State& state)
{
    runCommandOn(state, kCat, { setup().file });
}
void runDeviceCommandFakeTool(benchmark::State& state)
{
    runDeviceCommandOn(state, setup().tool, {});
}
void runDeviceCommandCat(benchmark::State& state)
{
    runDeviceCommandOn(state, kCat, { setup().file });
}

} // namespace

// On a shared machine the fastest of several repetitions is the figure to
// compare (run with --benchmark_repetitions=10).
double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

// UseRealTime measures wall-clock time, which includes waiting on the child; the benchmark
// thread's CPU time would leave out the child's work. ComputeStatistics adds a "min" aggregate
// across repetitions.
#define KESTRUN_PROCESS_BENCHMARK(function)                                                                            \
    BENCHMARK(function)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest)

// The reference runs sit beside each runner on the same tool and the same file, so each cost can
// be read against them.
KESTRUN_PROCESS_BENCHMARK(referenceCat);
KESTRUN_PROCESS_BENCHMARK(referenceFakeTool);
KESTRUN_PROCESS_BENCHMARK(minimalReaderFakeTool);
KESTRUN_PROCESS_BENCHMARK(minimalReaderCat);
KESTRUN_PROCESS_BENCHMARK(runCommandFakeTool);
KESTRUN_PROCESS_BENCHMARK(runCommandCat);
KESTRUN_PROCESS_BENCHMARK(runDeviceCommandFakeTool);
KESTRUN_PROCESS_BENCHMARK(runDeviceCommandCat);

// Supplies main, which parses the --benchmark_ flags such as the repetition count.
BENCHMARK_MAIN();
