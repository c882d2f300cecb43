#pragma once

// ZIP archives written byte by byte, for the shapes no writer makes: names
// that differ between the directory and a local header, entries that share
// a local header, a directory before its entries. Entries are stored, with
// no checksum: enough for the checks that run before any data is read.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrun::test {

inline std::string little(std::uint64_t value, std::size_t width)
{
    std::string out;
    for (std::size_t i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

struct RawZipEntry {
    RawZipEntry(std::string centralName, std::string localName, std::string bytes = {})
        : central(std::move(centralName))
        , local(std::move(localName))
        , data(std::move(bytes))
    {
    }

    std::string central; // the name in the directory
    std::string local; // the name in the local header
    std::string data;
    // The directory points at that earlier entry's local header, and this
    // entry has none of its own.
    std::optional<std::size_t> sharesLocalOf;
    std::uint32_t packedSizeExtra = 0; // added to the packed size the directory gives
};

struct RawZipLayout {
    bool directoryFirst = false; // the directory at the start, the local headers after it
    std::string comment;
};

inline std::string rawZip(const std::vector<RawZipEntry>& entries, const RawZipLayout& layout = {})
{
    // Appended field by field: tests build archives of many thousand entries.
    const auto common = [](std::string& out, const std::string& data, std::uint32_t packedExtra) {
        out.append(little(20, 2)).append(little(0, 2)).append(little(0, 2)).append(little(0, 4)).append(little(0, 4));
        out.append(little(data.size() + packedExtra, 4)).append(little(data.size(), 4));
    };
    std::size_t directorySize = 0;
    for (const RawZipEntry& entry : entries)
        directorySize += 46 + entry.central.size();
    const std::size_t localsStart = layout.directoryFirst ? directorySize : 0;
    std::string locals;
    std::vector<std::size_t> offsets;
    for (const RawZipEntry& entry : entries) {
        if (entry.sharesLocalOf) {
            offsets.push_back(offsets.at(*entry.sharesLocalOf));
            continue;
        }
        offsets.push_back(localsStart + locals.size());
        locals.append("PK\x03\x04");
        common(locals, entry.data, 0);
        locals.append(little(entry.local.size(), 2)).append(little(0, 2)).append(entry.local).append(entry.data);
    }
    std::string directory;
    directory.reserve(directorySize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RawZipEntry& entry = entries[i];
        directory.append("PK\x01\x02").append(little(20, 2));
        common(directory, entry.data, entry.packedSizeExtra);
        directory.append(little(entry.central.size(), 2)).append(little(0, 8)).append(little(0, 4));
        directory.append(little(offsets[i], 4)).append(entry.central);
    }
    const std::size_t directoryOffset = layout.directoryFirst ? 0 : locals.size();
    const std::string end = "PK\x05\x06" + little(0, 4) + little(entries.size(), 2) + little(entries.size(), 2)
        + little(directory.size(), 4) + little(directoryOffset, 4) + little(layout.comment.size(), 2) + layout.comment;
    return layout.directoryFirst ? directory + locals + end : locals + directory + end;
}

} // namespace kestrun::test
