// The bytes before the directory, as a reader that streams the archive by
// its local headers meets them: nothing but the entries the directory
// names, each with the descriptor its flag announces.

#include "tests/tools/inspector/raw_zip.h"
#include "tools/inspector/memory_byte_source.h"
#include "tools/inspector/zip_directory_check.h"
#include "tools/inspector/zip_directory_probe.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrun::inspector {
namespace {

using test::little;
using test::RawDescriptor;
using test::rawLocal;
using test::rawZip;
using test::RawZipEntry;
using test::RawZipLayout;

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
             entry.crc = 0x08074b50;
             entry.descriptor->signature = false;
         }),
            ZipDirectoryCheck::Descriptor },
        // A reader that skips the data by its size looks for the next local
        // header from the descriptor on.
        { "a descriptor that holds a local-header signature",
            describedApp([](RawZipEntry& entry) { entry.crc = 0x04034b50; }), ZipDirectoryCheck::Descriptor },
        { "a descriptor that holds a directory signature",
            describedApp([](RawZipEntry& entry) { entry.crc = 0x02014b50; }), ZipDirectoryCheck::Descriptor },
        { "64-bit sizes for an entry without a ZIP64 field",
            describedApp([](RawZipEntry& entry) { entry.descriptor->wide = true; }), ZipDirectoryCheck::Descriptor },
        { "32-bit sizes for an entry with a ZIP64 field",
            describedApp([](RawZipEntry& entry) { entry.localZip64 = true; }), ZipDirectoryCheck::Descriptor },
    };
    for (const World& world : worlds)
        EXPECT_EQ(check(world.archive), world.expected) << world.what;
}

} // namespace
} // namespace kestrun::inspector
