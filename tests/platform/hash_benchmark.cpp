// Hashing an IPA-sized file against `openssl dgst -sha256` on the same file,
// side by side in one run, and the raw speed of each piece.
//
// Build with -DKESTRUN_BENCHMARKS=ON in a Release folder, then run
//   platform_hash_benchmark --benchmark_repetitions=3
// KESTRUN_BENCHMARK_FILE_MIB sets the file size (default 1024).

#include "platform/ed25519.h"
#include "platform/sha256.h"
#include "platform/sha512.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace kestrun {
namespace {

// Fills the bytes with 64-bit words from a fixed seed, so every run hashes the same data. Only
// whole 8-byte words are written: a size of 20 fills bytes 0 to 15 and leaves the last 4 zero.
std::string randomBytes(std::size_t size)
{
    std::mt19937_64 random(42);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// One big file, written once and left in the page cache.
class BigFile {
public:
    // The size is read in MiB and shifted by 20 into bytes: the default 1024 gives 1 GiB. One 64
    // MiB random chunk is written over and over, with the last write cut to the remainder, so 100
    // MiB is one full chunk and then 36 MiB.
    BigFile()
    {
        const char* mib = std::getenv("KESTRUN_BENCHMARK_FILE_MIB");
        m_size = (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
        m_path = m_dir.file("big.ipa");
        const std::string chunk = randomBytes(std::size_t { 64 } << 20);
        std::ofstream out(m_path, std::ios::binary);
        for (std::size_t written = 0; written < m_size; written += chunk.size())
            out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), m_size - written)));
    }

    // Built on first use and shared by both file benchmarks, so the file is written once per run.
    static BigFile& instance()
    {
        static BigFile file;
        return file;
    }

    const std::string& path() const { return m_path; }
    std::size_t size() const { return m_size; }

private:
    // Declared first so that it is built before m_path is set from it.
    test::TempDir m_dir;
    std::string m_path;
    std::size_t m_size = 0;
};

// Splits PATH at ':' and returns the first folder's "openssl" entry that exists, or an empty
// string when none does.
std::string openssl()
{
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / "openssl";
        if (std::filesystem::exists(candidate))
            return candidate.string();
    }
    return {};
}

void sha256FileHexOnBigFile(benchmark::State& state)
{
    const BigFile& file = BigFile::instance();
    // One untimed pass, so the timed passes read from memory.
    sha256FileHex(file.path()); // warms the page cache
    for (auto _ : state)
        benchmark::DoNotOptimize(sha256FileHex(file.path()));
    // Iterations times file size lets the library report throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    // The label records which engine did the hashing.
    state.SetLabel(sha256Engine() == Sha256Engine::ShaExtensions ? "SHA extensions" : "portable");
}

void opensslDgstOnBigFile(benchmark::State& state)
{
    const BigFile& file = BigFile::instance();
    const std::string program = openssl();
    if (program.empty()) {
        state.SkipWithError("no openssl on PATH");
        return;
    }
    // Same digest, or the comparison means nothing.
    const std::string ours = sha256FileHex(file.path());
    // With -r the output starts with the hex digest, and 64 hex characters are the 256-bit digest,
    // so this prefix must equal our own result.
    if (test::runChild(program, { "dgst", "-sha256", "-r", file.path() }).output.substr(0, 64) != ours) {
        state.SkipWithError("openssl gives another digest");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(test::runChild(program, { "dgst", "-sha256", "-r", file.path() }));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void sha256InMemory(benchmark::State& state, Sha256Engine engine)
{
    // The current engine is kept so that it can be restored afterwards; a false return means that
    // this processor lacks the engine.
    const Sha256Engine before = sha256Engine();
    if (!useSha256Engine(engine)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const std::string bytes = randomBytes(std::size_t { 16 } << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(sha256Hex(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    // Restored so that later benchmarks run with the engine selected before this one.
    useSha256Engine(before);
}

void sha512InMemory(benchmark::State& state)
{
    const std::string bytes = randomBytes(std::size_t { 16 } << 20);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(sha512(data, bytes.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void ed25519VerifyManifest(benchmark::State& state)
{
    // RFC 8032 test 2 stands in for a signed manifest.
    const auto fromHex = [](std::string_view hex) {
        std::vector<unsigned char> bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        return bytes;
    };
    const auto key = fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const auto signature = fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                   "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    // A one-byte message, so the time is almost all verification.
    const std::vector<unsigned char> message = { 0x72 };
    for (auto _ : state) {
        if (!ed25519Verify(signature, message, key))
            state.SkipWithError("the signature no longer verifies");
    }
}

// Wall-clock time, because openssl does its work in a child process whose CPU time the benchmark
// thread does not see.
BENCHMARK(sha256FileHexOnBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(opensslDgstOnBigFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_CAPTURE(sha256InMemory, portable, Sha256Engine::Portable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sha256InMemory, shaExtensions, Sha256Engine::ShaExtensions)->Unit(benchmark::kMillisecond);
BENCHMARK(sha512InMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(ed25519VerifyManifest)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kestrun

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
