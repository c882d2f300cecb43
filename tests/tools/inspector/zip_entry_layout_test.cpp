// The bytes before the directory, as a reader that streams the archive by
// its local headers meets them: nothing but the entries the directory
// names, each with the descriptor its flag announces.

#include "tests/tools/inspector/raw_zip.h"
#include "tools/inspector/memory_byte_source.h"
#include "tools/inspector/zip_directory_check.h"
#include "tools/inspector/zip_directory_probe.h"
#include "tools/inspector/zip_entry_layout.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace kestrun::inspector {
namespace {

using test::little;
using test::RawDescriptor;
using test::rawLocal;
using test::rawZip;
using test::RawZipEntry;
using test::RawZipLayout;
using test::withCrc;

ZipDirectoryCheck check(const std::string& archive)
{
    MemoryByteSource source(archive);
    return checkZipDirectory(source, probeZipDirectory(source));
}

const std::string kInfo = "Payload/App.app/Info.plist";

std::vector<RawZipEntry> appEntries()
{
    std::vector<RawZipEntry> entries { { "iTunesMetadata.plist", "iTunesMetadata.plist", "metadata" },
        { kInfo, kInfo, "<plist>ai.polycam.polycam</plist>" },
        { "Payload/App.app/App", "Payload/App.app/App", std::string(300, '\x7f') },
        { "Payload/App.app/Assets.car", "Payload/App.app/Assets.car", std::string(500, 'a') } };
    entries[2].method = 8;
    return entries;
}

// A whole entry of another Info.plist, for the places no directory entry
// points at.
const std::string kHidden = rawLocal({ kInfo, kInfo, "<plist>com.example.other</plist>" });

// A descriptor with its signature, as a streaming reader would take it
// for stored data.
std::string forgedDescriptor(const std::string& data)
{
    return "PK\x07\x08" + little(test::zipCrc(data), 4) + little(data.size(), 4) + little(data.size(), 4);
}

// The bytes as a raw deflate stream of compressed blocks.
std::string deflated(const std::string& bytes)
{
    z_stream stream {};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : std::string();
}

// Text that deflate packs into blocks of its own codes.
std::string text(std::size_t size)
{
    std::string out;
    for (std::uint32_t i = 0; out.size() < size; ++i)
        out += "<key>CFBundleIcon" + std::to_string(i * 2654435761U % 977) + "</key> ";
    out.resize(size);
    return out;
}

struct World {
    const char* what;
    std::string archive;
    ZipDirectoryCheck expected;
};

// Each change of the plain archive, as a world.
template <typename Change> std::string changed(Change change)
{
    std::vector<RawZipEntry> entries = appEntries();
    RawZipLayout layout;
    change(entries, layout);
    return rawZip(entries, layout);
}

// Descriptors on every entry, as streaming writers leave them.
template <typename Shape> std::string withDescriptors(Shape shape)
{
    return changed([&](std::vector<RawZipEntry>& entries, RawZipLayout&) {
        for (RawZipEntry& entry : entries)
            shape(entry);
    });
}

TEST(ZipEntryLayout, PassesEntriesThatFillTheBytesBeforeTheDirectory)
{
    using Entries = std::vector<RawZipEntry>;
    const World worlds[] = {
        { "plain entries", rawZip(appEntries()), ZipDirectoryCheck::Clean },
        { "a descriptor with its signature after each entry",
            withDescriptors([](RawZipEntry& entry) { entry.descriptor = RawDescriptor(); }), ZipDirectoryCheck::Clean },
        { "a descriptor without its signature after a deflated entry",
            changed([](Entries& entries, RawZipLayout&) { entries[2].descriptor = RawDescriptor { false }; }),
            ZipDirectoryCheck::Clean },
        { "64-bit descriptors after entries with a ZIP64 field", withDescriptors([](RawZipEntry& entry) {
             entry.localZip64 = true;
             entry.descriptor = RawDescriptor { true, true };
         }),
            ZipDirectoryCheck::Clean },
        { "ZIP64 fields without descriptors", withDescriptors([](RawZipEntry& entry) { entry.localZip64 = true; }),
            ZipDirectoryCheck::Clean },
        { "the directory in another order than the entries", changed([](Entries&, RawZipLayout& layout) {
             layout.directoryOrder = { 3, 1, 0, 2 };
         }),
            ZipDirectoryCheck::Clean },
        // Only where the flag announces a descriptor does a reader look
        // for it in the data.
        { "stored data that holds a forged descriptor and a local header, with no descriptor",
            changed([](Entries& entries, RawZipLayout&) { entries[3].data += forgedDescriptor("a") + kHidden; }),
            ZipDirectoryCheck::Clean },
        // A reader that unpacks stored data ends them only at a signature
        // followed by their CRC so far.
        { "a descriptor signature alone at the end of stored data", changed([](Entries& entries, RawZipLayout&) {
             entries[3].data += "PK\x07\x08";
             entries[3].descriptor = RawDescriptor();
         }),
            ZipDirectoryCheck::Clean },
        { "a descriptor signature followed by another CRC inside stored data",
            changed([](Entries& entries, RawZipLayout&) {
                entries[3].data += "PK\x07\x08" + little(test::zipCrc(entries[3].data) ^ 0x100, 4) + entries[3].data;
                entries[3].descriptor = RawDescriptor();
            }),
            ZipDirectoryCheck::Clean },
        { "a descriptor signature followed by the CRC of all the stored data",
            changed([](Entries& entries, RawZipLayout&) {
                const std::string data = entries[3].data + "PK\x07\x08";
                entries[3].data = data + little(test::zipCrc(data), 4);
                entries[3].descriptor = RawDescriptor();
            }),
            ZipDirectoryCheck::Clean },
        { "a local-header signature before a descriptor signature inside stored data",
            changed([](Entries& entries, RawZipLayout&) {
                entries[3].data += "PK\x03\x04 PK\x07\x08";
                entries[3].descriptor = RawDescriptor();
            }),
            ZipDirectoryCheck::Clean },
    };
    for (const World& world : worlds)
        EXPECT_EQ(check(world.archive), world.expected) << world.what;
}

TEST(ZipEntryLayout, RefusesBytesThatBelongToNoEntry)
{
    using Entries = std::vector<RawZipEntry>;
    const World worlds[] = {
        { "a hidden Info.plist before the first entry",
            changed([](Entries& entries, RawZipLayout&) { entries[0].before = kHidden; }), ZipDirectoryCheck::Gap },
        { "a hidden Info.plist between two entries",
            changed([](Entries& entries, RawZipLayout&) { entries[2].before = kHidden; }), ZipDirectoryCheck::Gap },
        { "a hidden Info.plist between the entries and the directory",
            changed([](Entries&, RawZipLayout& layout) { layout.beforeDirectory = kHidden; }), ZipDirectoryCheck::Gap },
        { "one byte before the first entry", changed([](Entries& entries, RawZipLayout&) { entries[0].before = "x"; }),
            ZipDirectoryCheck::Gap },
        { "one byte before the directory",
            changed([](Entries&, RawZipLayout& layout) { layout.beforeDirectory = "x"; }), ZipDirectoryCheck::Gap },
        { "a descriptor the flag does not announce",
            changed([](Entries& entries, RawZipLayout&) { entries[3].before = forgedDescriptor(entries[2].data); }),
            ZipDirectoryCheck::Gap },
        { "a directory entry that points at no local header",
            [] {
                std::string archive = rawZip(appEntries());
                archive[archive.find("PK\x03\x04", 1) + 3] = '\x05';
                return archive;
            }(),
            ZipDirectoryCheck::Gap },
        { "data that runs past the directory",
            changed([](Entries& entries, RawZipLayout&) { entries[3].packedSizeExtra = 1; }),
            ZipDirectoryCheck::Overlapping },
    };
    for (const World& world : worlds)
        EXPECT_EQ(check(world.archive), world.expected) << world.what;
}

TEST(ZipEntryLayout, RefusesDescriptorsAStreamingReaderTakesOtherwise)
{
    using Entries = std::vector<RawZipEntry>;
    const auto describedAsset = [](const auto& shape) {
        return changed([&](Entries& entries, RawZipLayout&) {
            entries[3].descriptor = RawDescriptor();
            shape(entries[3]);
        });
    };
    const auto describedApp = [](const auto& shape) {
        return changed([&](Entries& entries, RawZipLayout&) {
            entries[2].descriptor = RawDescriptor();
            shape(entries[2]);
        });
    };
    // A descriptor signature `at` bytes into the data, with the CRC of the
    // bytes before it.
    // Data whose own CRC is a signature, so that only the descriptor is at fault.
    for (const std::uint32_t signature : { 0x08074b50U, 0x04034b50U, 0x02014b50U })
        ASSERT_EQ(test::zipCrc(withCrc(appEntries()[2].data, signature)), signature);
    const auto signatureAndCrcAt = [](std::size_t at) {
        const std::string before(at, 'a');
        return before + "PK\x07\x08" + little(test::zipCrc(before), 4) + std::string(100, 'b');
    };
    const World worlds[] = {
        // A streaming reader ends the stored data at the forged descriptor
        // and unpacks the hidden Info.plist after it.
        { "a forged descriptor and a hidden Info.plist inside stored data", describedAsset([](RawZipEntry& entry) {
             entry.data = "asset" + forgedDescriptor("asset") + kHidden + entry.data;
         }),
            ZipDirectoryCheck::Descriptor },
        // Even with nothing after it, the reader unpacks less than the
        // directory says and takes the rest for whatever it finds there.
        { "a descriptor signature and the CRC before it inside stored data",
            describedAsset([&](RawZipEntry& entry) { entry.data = signatureAndCrcAt(300); }),
            ZipDirectoryCheck::Descriptor },
        { "a descriptor signature and the CRC of no data first in stored data",
            describedAsset([&](RawZipEntry& entry) { entry.data = signatureAndCrcAt(0); }),
            ZipDirectoryCheck::Descriptor },
        // Stored data are read in pieces of 64 KiB.
        { "a descriptor signature across the seam of two readings",
            describedAsset([&](RawZipEntry& entry) { entry.data = signatureAndCrcAt(65534); }),
            ZipDirectoryCheck::Descriptor },
        { "the CRC after a descriptor signature across the seam of two readings",
            describedAsset([&](RawZipEntry& entry) { entry.data = signatureAndCrcAt(65530); }),
            ZipDirectoryCheck::Descriptor },
        { "a descriptor signature whose CRC ends in the signature of the real descriptor",
            describedAsset([](RawZipEntry& entry) {
                // Data whose CRC starts, in its last two bytes, with "PK".
                std::string before;
                for (std::uint32_t i = 0; test::zipCrc(before) >> 16 != 0x4b50; ++i)
                    before = "asset" + std::to_string(i);
                entry.data = before + "PK\x07\x08" + little(test::zipCrc(before), 2);
            }),
            ZipDirectoryCheck::Descriptor },
        // The reader goes on past the descriptor, into the entries after it.
        { "stored data whose CRC is not the descriptor's",
            describedAsset([](RawZipEntry& entry) { entry.crc = test::zipCrc(entry.data) ^ 1; }),
            ZipDirectoryCheck::Descriptor },
        // Their end is found by a decoder the check does not run.
        { "data of another method with a descriptor", describedAsset([](RawZipEntry& entry) { entry.method = 12; }),
            ZipDirectoryCheck::Descriptor },
        { "a stored entry's descriptor without its signature",
            describedAsset([](RawZipEntry& entry) { entry.descriptor->signature = false; }),
            ZipDirectoryCheck::Descriptor },
        { "a descriptor whose CRC disagrees with the directory",
            describedApp([](RawZipEntry& entry) { entry.descriptor->crcXor = 1; }), ZipDirectoryCheck::Descriptor },
        { "a descriptor whose packed size disagrees",
            describedApp([](RawZipEntry& entry) { entry.descriptor->packedExtra = 1; }),
            ZipDirectoryCheck::Descriptor },
        { "a descriptor whose unpacked size disagrees",
            describedApp([](RawZipEntry& entry) { entry.descriptor->unpackedExtra = 1; }),
            ZipDirectoryCheck::Descriptor },
        { "a descriptor the flag announces but the entry lacks",
            describedApp([](RawZipEntry& entry) { entry.descriptor->written = false; }),
            ZipDirectoryCheck::Descriptor },
        { "the last descriptor the flag announces, missing",
            describedAsset([](RawZipEntry& entry) { entry.descriptor->written = false; }),
            ZipDirectoryCheck::Descriptor },
        // Taken with its signature, it reads as another CRC and sizes.
        { "a CRC that reads as the signature, in a descriptor without one", describedApp([](RawZipEntry& entry) {
             entry.data = withCrc(entry.data, 0x08074b50);
             entry.descriptor->signature = false;
         }),
            ZipDirectoryCheck::Descriptor },
        // A reader that skips the data by its size looks for the next local
        // header from the descriptor on.
        { "a descriptor that holds a local-header signature",
            describedApp([](RawZipEntry& entry) { entry.data = withCrc(entry.data, 0x04034b50); }),
            ZipDirectoryCheck::Descriptor },
        { "a descriptor that holds a directory signature",
            describedApp([](RawZipEntry& entry) { entry.data = withCrc(entry.data, 0x02014b50); }),
            ZipDirectoryCheck::Descriptor },
        { "64-bit sizes for an entry without a ZIP64 field",
            describedApp([](RawZipEntry& entry) { entry.descriptor->wide = true; }), ZipDirectoryCheck::Descriptor },
        { "32-bit sizes for an entry with a ZIP64 field",
            describedApp([](RawZipEntry& entry) { entry.localZip64 = true; }), ZipDirectoryCheck::Descriptor },
    };
    for (const World& world : worlds)
        EXPECT_EQ(check(world.archive), world.expected) << world.what;
}

// A reader that streams the archive inflates deflated data whose sizes
// follow them up to the end of their deflate stream, reads the descriptor
// right there and the next local header after it.
TEST(ZipEntryLayout, EndsDeflatedDataWithADescriptorWhereTheirStreamEnds)
{
    const auto describedApp = [](const auto& shape) {
        return changed([&](std::vector<RawZipEntry>& entries, RawZipLayout&) {
            entries[2].descriptor = RawDescriptor();
            shape(entries[2]);
        });
    };
    // Packed bytes of the app's data, with `tail` after their stream.
    const auto packedWith = [&](const std::string& tail) {
        return describedApp([&](RawZipEntry& entry) { entry.packed = deflated(entry.data) + tail; });
    };
    const std::string app = appEntries()[2].data;
    // What the reader takes for the descriptor after the early end.
    const std::string forged
        = "PK\x07\x08" + little(test::zipCrc(app), 4) + little(deflated(app).size(), 4) + little(app.size(), 4);
    // Stored blocks whose last is not marked final.
    std::string unended = test::storedDeflate(app);
    unended[0] = '\0';
    const World worlds[] = {
        { "a deflate stream that ends with the data", packedWith(""), ZipDirectoryCheck::Clean },
        { "a deflate stream of many blocks over several readings", describedApp([](RawZipEntry& entry) {
             entry.data = text(300 * 1024);
             entry.packed = deflated(entry.data);
         }),
            ZipDirectoryCheck::Clean },
        { "stored blocks over several readings",
            describedApp([](RawZipEntry& entry) { entry.data = std::string(200 * 1024, '\x7f'); }),
            ZipDirectoryCheck::Clean },
        { "the empty deflate stream of empty data", describedApp([](RawZipEntry& entry) {
             entry.data.clear();
             entry.packed = deflated("");
         }),
            ZipDirectoryCheck::Clean },
        // bsdtar 3.6.2 from a pipe (`bsdtar -tvf -`, `bsdtar -xf -`) lists
        // and unpacks the hidden Info.plist, without a warning.
        { "a deflate stream that ends early, then a forged descriptor and a hidden Info.plist",
            packedWith(forged + kHidden), ZipDirectoryCheck::Descriptor },
        // The reader takes the first bytes after the stream for the
        // descriptor and looks for the next entry from there on.
        { "a deflate stream that ends early, then junk", packedWith(std::string(40, 'j')),
            ZipDirectoryCheck::Descriptor },
        { "a deflate stream that ends one byte before the data", packedWith(std::string(1, '\0')),
            ZipDirectoryCheck::Descriptor },
        // The reader inflates the descriptor and what follows it.
        { "a deflate stream that runs past the data", describedApp([&](RawZipEntry& entry) { entry.packed = unended; }),
            ZipDirectoryCheck::Descriptor },
        { "a deflate stream cut short", describedApp([](RawZipEntry& entry) {
             entry.packed = deflated(entry.data);
             entry.packed->pop_back();
         }),
            ZipDirectoryCheck::Descriptor },
        { "a stored block whose length takes the descriptor and the next entry in",
            describedApp([&](RawZipEntry& entry) {
                entry.packed = unended + "\x01" + little(1000, 2) + little(0xFFFF ^ 1000, 2);
            }),
            ZipDirectoryCheck::Descriptor },
        { "empty data with no deflate stream", describedApp([](RawZipEntry& entry) {
             entry.data.clear();
             entry.packed = "";
         }),
            ZipDirectoryCheck::Descriptor },
        { "bytes that are no deflate stream",
            describedApp([](RawZipEntry& entry) { entry.packed = "\xff\xff\xff\xff"; }),
            ZipDirectoryCheck::Descriptor },
        // The records agree with one another, not with the data.
        { "a deflate stream of other bytes than the CRC says",
            describedApp([](RawZipEntry& entry) { entry.crc = test::zipCrc(entry.data) ^ 1; }),
            ZipDirectoryCheck::Descriptor },
        { "a deflate stream of one byte more than the sizes say",
            describedApp([](RawZipEntry& entry) { entry.packed = deflated(entry.data + "x"); }),
            ZipDirectoryCheck::Descriptor },
        { "a deflate stream of one byte less than the sizes say",
            describedApp([](RawZipEntry& entry) { entry.packed = deflated(entry.data.substr(1)); }),
            ZipDirectoryCheck::Descriptor },
    };
    for (const World& world : worlds)
        EXPECT_EQ(check(world.archive), world.expected) << world.what;
}

// Deflate packs a run of zeros about a thousand times over: what the check
// inflates is bounded by what it is given to inflate in all.
TEST(ZipEntryLayout, InflatesNoMoreThanItsLimit)
{
    RawZipEntry zeros("Payload/App.app/Zeros", "Payload/App.app/Zeros", std::string(1024 * 1024, '\0'));
    zeros.method = 8;
    zeros.packed = deflated(zeros.data);
    zeros.descriptor = RawDescriptor();
    RawZipEntry small("Payload/App.app/App", "Payload/App.app/App", "app");
    small.method = 8;
    small.packed = deflated(small.data);
    small.descriptor = RawDescriptor();
    const std::string archive = rawZip({ zeros, small });
    const std::uint64_t smallAt = archive.find("PK\x03\x04", 1);
    const auto central = [](const RawZipEntry& entry, std::uint64_t at) {
        return ZipCentralEntry { at, entry.packed->size(), entry.data.size(), test::zipCrc(entry.data) };
    };
    const std::vector<ZipCentralEntry> entries { central(zeros, 0), central(small, smallAt) };
    const std::uint64_t directoryAt = archive.find("PK\x01\x02");
    const std::uint64_t all = zeros.data.size() + small.data.size();
    MemoryByteSource source(archive);
    EXPECT_EQ(checkZipEntryLayout(source, entries, directoryAt, all), ZipDirectoryCheck::Clean);
    EXPECT_EQ(checkZipEntryLayout(source, entries, directoryAt, all - 1), ZipDirectoryCheck::TooMuchToInflate);
    EXPECT_EQ(checkZipEntryLayout(source, entries, directoryAt, 64 * 1024), ZipDirectoryCheck::TooMuchToInflate);
}

} // namespace
} // namespace kestrun::inspector
