// The field scanners over 16 MiB of go-ios-style output against one plain
// memchr pass over the same bytes: each must stay a small constant factor
// of it, also when the field is missing and the whole text is searched.
//
// Build with -DKESTRUN_BENCHMARKS=ON in a Release folder, then run
//   platform_json_scanners_benchmark

#include "platform/json_scanners.h"
#include "platform/json_structure.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <string>

namespace kestrun {
namespace {

// Log lines and app records as go-ios prints them, numbered so that no two
// lines are alike, up to 16 MiB.
const std::string& toolOutput()
{
    static const std::string text = [] {
        std::string out;
        for (int i = 0; out.size() < (std::size_t { 16 } << 20); ++i) {
            const std::string n = std::to_string(i);
            out += R"({"level":"debug","msg":"sending message )" + n
                + R"(","time":"2024-05-01T12:00:00.123456+03:00","udid":"00008101-000A1B2C3D4E5F60","len":)" + n
                + "}\n";
            out += R"([{"CFBundleIdentifier":"com.example.app)" + n + R"(","CFBundleName":"Приложение )" + n
                + R"(","CFBundleShortVersionString":"1.2.)" + n + R"(","CFBundleVersion":")" + n
                + R"(","ApplicationType":"User","Path":"/private/var/containers/Bundle/Application/)" + n
                + R"(/App.app","UIDeviceFamily":[1,2]}])" + "\n";
        }
        return out;
    }();
    return text;
}

// The same records as one JSON array, for the strict check.
const std::string& jsonArray()
{
    static const std::string text = [] {
        std::string out = "[";
        for (int i = 0; out.size() < (std::size_t { 16 } << 20); ++i) {
            const std::string n = std::to_string(i);
            out += R"({"CFBundleIdentifier":"com.example.app)" + n + R"(","CFBundleName":"Приложение )" + n
                + R"(","CFBundleShortVersionString":"1.2.)" + n + R"(","CFBundleVersion":")" + n
                + R"(","ApplicationType":"User","UIDeviceFamily":[1,2],"Entitlements":{"get-task-allow":false}},)";
        }
        out += R"({"last":true}])";
        return out;
    }();
    return text;
}

void finish(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void memchrPass(benchmark::State& state)
{
    const std::string& text = toolOutput();
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(text.data(), '\x01', text.size()));
    finish(state, text.size());
}

// A key that occurs nowhere, and one as long as the most frequent key with
// the same first letter, so that the quick filter lets many candidates by.
constexpr const char* kMissing = "ProductVersion";
constexpr const char* kNearMiss = "CFBundleExecutable";

template <typename Scan> void scan(benchmark::State& state, Scan scanner)
{
    const std::string& text = toolOutput();
    for (auto _ : state)
        benchmark::DoNotOptimize(scanner(text));
    finish(state, text.size());
}

void stringFieldMissing(benchmark::State& state)
{
    scan(state, [](const std::string& text) { return jsonStringField(text, kMissing); });
}
void stringFieldNearMiss(benchmark::State& state)
{
    scan(state, [](const std::string& text) { return jsonStringField(text, kNearMiss); });
}
void lastStringFieldMissing(benchmark::State& state)
{
    scan(state, [](const std::string& text) { return lastJsonStringField(text, kMissing); });
}
void lastStringFieldEveryLine(benchmark::State& state)
{
    // Worst case for it: the key is on every other line.
    scan(state, [](const std::string& text) { return lastJsonStringField(text, "udid"); });
}
void numberFieldMissing(benchmark::State& state)
{
    scan(state, [](const std::string& text) { return jsonNumberField(text, kMissing); });
}
void arrayFieldMissing(benchmark::State& state)
{
    scan(state, [](const std::string& text) { return jsonArrayField(text, kMissing); });
}
void objectsIn(benchmark::State& state)
{
    scan(state, [](const std::string& text) { return jsonObjectsIn(text).size(); });
}

void uniqueObjectKeys(benchmark::State& state)
{
    const std::string& text = jsonArray();
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::detail::jsonHasUniqueObjectKeys(text));
    finish(state, text.size());
}

BENCHMARK(memchrPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(stringFieldMissing)->Unit(benchmark::kMicrosecond);
BENCHMARK(stringFieldNearMiss)->Unit(benchmark::kMicrosecond);
BENCHMARK(lastStringFieldMissing)->Unit(benchmark::kMicrosecond);
BENCHMARK(lastStringFieldEveryLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(numberFieldMissing)->Unit(benchmark::kMicrosecond);
BENCHMARK(arrayFieldMissing)->Unit(benchmark::kMicrosecond);
BENCHMARK(objectsIn)->Unit(benchmark::kMicrosecond);
BENCHMARK(uniqueObjectKeys)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrun

BENCHMARK_MAIN();
