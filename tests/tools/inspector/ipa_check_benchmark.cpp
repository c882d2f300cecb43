// The IPA check of a 2 GiB IPA against the SHA-256 of the same file: the
// archive and property-list reading must stay small beside the hash. The
// same for an IPA as streaming writers write it, whose stored or deflated
// data the check reads through, and for a hostile IPA the check refuses.
// The files are written just before, so they are read from the page cache.

#include "platform/sha256.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/inspector/ipa_builder.h"
#include "tests/tools/inspector/raw_zip.h"
#include "tools/inspector/file_digest.h"
#include "tools/inspector/ipa_checker.h"
#include "tools/inspector/read_only_file.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

using namespace kestrun;

// 2 GiB unless KESTRUN_BENCHMARK_FILE_MIB says otherwise.
const std::uint64_t kPayloadSize = [] {
    const char* mib = std::getenv("KESTRUN_BENCHMARK_FILE_MIB");
    return (mib ? std::strtoull(mib, nullptr, 10) : 2048ULL) << 20;
}();

test::TempDir& benchmarkDir()
{
    static test::TempDir dir;
    return dir;
}

// Pseudo-random bytes without the byte 7, so that no descriptor signature
// turns up in them by chance; returns their CRC.
std::uint32_t writePayload(std::ostream& out, std::uint64_t payloadSize)
{
    uLong crc = crc32(0, nullptr, 0);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t written = 0; written < payloadSize; written += block.size() * 8) {
        for (std::uint64_t& word : block) {
            word = random();
            for (int shift = 0; shift < 64; shift += 8) {
                if (((word >> shift) & 0xFF) == 7)
                    word ^= std::uint64_t { 0x10 } << shift;
            }
        }
        const std::uint64_t piece = std::min<std::uint64_t>(block.size() * 8, payloadSize - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(piece));
    }
    return static_cast<std::uint32_t>(crc);
}

// An IPA: the App Store metadata, Info.plist and one stored asset of
// pseudo-random bytes.
std::string writeIpa(const std::string& name, std::uint64_t payloadSize)
{
    const std::string payload = benchmarkDir().file("payload.bin");
    {
        std::ofstream out(payload, std::ios::binary);
        writePayload(out, payloadSize);
    }
    const std::string ipa = benchmarkDir().file(name);
    const test::IpaRecipe recipe;
    const std::string metadata = test::metadataPlist(recipe);
    const std::string info = test::infoPlist(recipe);
    int error = 0;
    zip_t* archive = zip_open(ipa.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const auto add = [&](const char* entry, zip_source_t* source, zip_int32_t method) {
        const zip_int64_t index = zip_file_add(archive, entry, source, 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0);
    };
    add("iTunesMetadata.plist", zip_source_buffer(archive, metadata.data(), metadata.size(), 0), ZIP_CM_DEFLATE);
    add("Payload/Polycam.app/Info.plist", zip_source_buffer(archive, info.data(), info.size(), 0), ZIP_CM_DEFLATE);
    add("Payload/Polycam.app/Assets.car", zip_source_file(archive, payload.c_str(), 0, -1), ZIP_CM_STORE);
    if (!archive || zip_close(archive) != 0)
        std::abort();
    std::remove(payload.c_str());
    return ipa;
}

// A 2 GiB IPA.
const std::string& bigIpa()
{
    static const std::string path = writeIpa("big.ipa", kPayloadSize);
    return path;
}

// An IPA of about 68 MB whose comment fills the tail that readers search
// with end records, one every 22 bytes, each naming a directory of 64 MiB
// at the start of the file.
const std::string& endRecordsIpa()
{
    static const std::string path = [] {
        const std::string ipa = writeIpa("end-records.ipa", 65 << 20);
        const std::string comment = test::endRecordsComment(2978, 64 << 20, 0);
        std::fstream file(ipa, std::ios::in | std::ios::out | std::ios::binary);
        const char length[] = { static_cast<char>(comment.size() & 0xFF), static_cast<char>(comment.size() >> 8) };
        if (!file.seekp(-2, std::ios::end) || !file.write(length, 2) || !file.seekp(0, std::ios::end)
            || !file.write(comment.data(), static_cast<std::streamsize>(comment.size())))
            std::abort();
        return ipa;
    }();
    return path;
}

// The file as a raw deflate stream, at zlib's default level.
void deflateFile(const std::string& path, std::ostream& out)
{
    std::ifstream in(path, std::ios::binary);
    z_stream stream {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::vector<char> input(1 << 20);
    std::vector<char> output(1 << 20);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        in.read(input.data(), static_cast<std::streamsize>(input.size()));
        flush = in.gcount() < static_cast<std::streamsize>(input.size()) ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(in.gcount());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = static_cast<uInt>(output.size());
            if (deflate(&stream, flush) == Z_STREAM_ERROR)
                std::abort();
            out.write(output.data(), static_cast<std::streamsize>(output.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
}

// Words of a property list, so that deflate packs them about three times
// over with codes and matches of its own, as it packs an app's code;
// returns their CRC.
std::uint32_t writeWords(std::ostream& out, std::uint64_t size)
{
    static const char* const words[] = { "<key>", "</key>", "<string>", "</string>", "<integer>", "</integer>",
        "CFBundle", "Identifier", "Version", "Icon", "Name", "UI", "Launch", "Storyboard", "Device", "Family",
        "Required", "Capabilities", "arm64", "Supported", "Platforms", "iPhoneOS", "Minimum", "OS", "\n", " " };
    uLong crc = crc32(0, nullptr, 0);
    std::mt19937_64 random(42);
    std::string block;
    for (std::uint64_t written = 0; written < size; written += block.size()) {
        block.clear();
        while (block.size() < (1 << 20)) {
            const std::uint64_t word = random();
            block += words[word % std::size(words)];
            block += std::to_string((word >> 8) % 100000);
        }
        block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written)));
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    }
    return static_cast<std::uint32_t>(crc);
}

// The same IPA as Go's archive/zip or Python's zipfile write it into a
// pipe: every entry's CRC and sizes in a descriptor after its data. The
// asset is stored, or deflated from words.
std::string writeStreamedIpa(const std::string& name, bool deflated)
{
    const std::string ipa = benchmarkDir().file(name);
    std::ofstream out(ipa, std::ios::binary);
    const test::IpaRecipe recipe;
    std::vector<test::RawZipEntry> entries { { "iTunesMetadata.plist", "", test::metadataPlist(recipe) },
        { "Payload/Polycam.app/Info.plist", "", test::infoPlist(recipe) }, { "Payload/Polycam.app/Assets.car", "" } };
    std::string directory;
    std::uint64_t offset = 0;
    for (test::RawZipEntry& entry : entries) {
        const bool asset = &entry == &entries.back();
        const int method = asset && deflated ? 8 : 0;
        std::uint64_t size = entry.data.size();
        std::uint64_t packedSize = size;
        entry.local = entry.central;
        entry.method = static_cast<std::uint16_t>(method);
        entry.descriptor = test::RawDescriptor();
        entry.crc = asset ? 0 : test::zipCrc(entry.data);
        std::string local = test::rawLocal(entry);
        if (asset) {
            // The header alone; the bytes and the descriptor are streamed after it.
            local.resize(30 + entry.local.size());
            out.write(local.data(), static_cast<std::streamsize>(local.size()));
            size = kPayloadSize;
            if (deflated) {
                const std::string words = benchmarkDir().file("words.txt");
                {
                    std::ofstream text(words, std::ios::binary);
                    entry.crc = writeWords(text, size);
                }
                const std::streampos start = out.tellp();
                deflateFile(words, out);
                packedSize = static_cast<std::uint64_t>(out.tellp() - start);
                std::remove(words.c_str());
            } else {
                entry.crc = writePayload(out, size);
                packedSize = size;
            }
            local = "PK\x07\x08" + test::little(*entry.crc, 4) + test::little(packedSize, 4) + test::little(size, 4);
        }
        out.write(local.data(), static_cast<std::streamsize>(local.size()));
        directory += "PK\x01\x02" + test::little(20, 2) + test::little(20, 2) + test::little(8, 2)
            + test::little(method, 2) + test::little(0, 4) + test::little(*entry.crc, 4) + test::little(packedSize, 4)
            + test::little(size, 4) + test::little(entry.central.size(), 2) + test::little(0, 12)
            + test::little(offset, 4) + entry.central;
        offset += 30 + entry.local.size() + packedSize + 16;
    }
    const std::string end = "PK\x05\x06" + test::little(0, 4) + test::little(entries.size(), 2)
        + test::little(entries.size(), 2) + test::little(directory.size(), 4) + test::little(offset, 4)
        + test::little(0, 2);
    out.write(directory.data(), static_cast<std::streamsize>(directory.size()));
    out.write(end.data(), static_cast<std::streamsize>(end.size()));
    if (!out.flush())
        std::abort();
    return ipa;
}

const std::string& streamedIpa()
{
    static const std::string path = writeStreamedIpa("streamed.ipa", false);
    return path;
}

const std::string& deflatedStreamedIpa()
{
    static const std::string path = writeStreamedIpa("deflated-streamed.ipa", true);
    return path;
}

std::uint64_t fileSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return static_cast<std::uint64_t>(file.tellg());
}

// The program's own file digest: the figure the check is held to.
void sha256FileHexOf(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        const std::string digest = sha256FileHex(path);
        if (digest.size() != 64)
            std::abort();
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize(path)));
}

void sha256FileHexOfTheFile(benchmark::State& state)
{
    sha256FileHexOf(state, bigIpa());
}

// The check's own hashing pass alone.
void sha256OfTheFile(benchmark::State& state)
{
    const std::string& path = bigIpa();
    for (auto _ : state) {
        inspector::ReadOnlyFile file;
        if (!file.open(path))
            std::abort();
        benchmark::DoNotOptimize(inspector::sha256OfSource(file, file.size() + 1));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}

// Checks the IPA in each iteration; an answer other than `verdict` (empty
// for a sound IPA) ends the run, since a figure of a failing check is no
// figure of the check.
void checkOf(benchmark::State& state, const std::string& path, const std::string& verdict = {},
    inspector::TargetPlatform platform = inspector::TargetPlatform::Unspecified)
{
    inspector::IpaCheckCommand command;
    command.ipaPath = path;
    command.storeId = test::IpaRecipe().itemId;
    command.platform = platform;
    for (auto _ : state) {
        const inspector::IpaCheckResult result = inspector::checkIpa(command);
        if (result.errorCode != verdict)
            std::abort();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize(path)));
}

void checkOfTheIpa(benchmark::State& state)
{
    checkOf(state, bigIpa(), {}, inspector::TargetPlatform::Ios);
}

// The same pair on the IPA of a streaming writer, whose stored asset the
// check reads through for a forged descriptor.
void sha256FileHexOfTheStreamedIpa(benchmark::State& state)
{
    sha256FileHexOf(state, streamedIpa());
}

void checkOfTheStreamedIpa(benchmark::State& state)
{
    checkOf(state, streamedIpa());
}

// The same pair on the IPA whose asset is deflated with a descriptor: the
// check inflates it for the end of its deflate stream.
void sha256FileHexOfTheDeflatedStreamedIpa(benchmark::State& state)
{
    sha256FileHexOf(state, deflatedStreamedIpa());
}

void checkOfTheDeflatedStreamedIpa(benchmark::State& state)
{
    checkOf(state, deflatedStreamedIpa());
}

// The same pair on the IPA whose tail is full of end records: the check
// must answer within the time of the hash.
void sha256FileHexOfTheEndRecordsIpa(benchmark::State& state)
{
    sha256FileHexOf(state, endRecordsIpa());
}

void checkOfTheEndRecordsIpa(benchmark::State& state)
{
    checkOf(state, endRecordsIpa(), "archive");
}

BENCHMARK(sha256FileHexOfTheFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(sha256OfTheFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(checkOfTheIpa)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(sha256FileHexOfTheStreamedIpa)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(checkOfTheStreamedIpa)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(sha256FileHexOfTheDeflatedStreamedIpa)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(checkOfTheDeflatedStreamedIpa)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(sha256FileHexOfTheEndRecordsIpa)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(checkOfTheEndRecordsIpa)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
