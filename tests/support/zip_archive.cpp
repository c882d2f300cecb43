/*
 * Builds ZIP archives in memory for tests. zipArchive has libzip write the entries to a buffer,
 * then rewrites the id of each Unicode path field it added. The other builders take such an
 * archive apart at its 22-byte end record and splice new records around it. twoDirectoryArchive
 * joins two written archives into one with two central directories, withZip64EndRecords moves the
 * end record's counts into Zip64 records, and withEmptyFiles appends stored empty entries by hand.
 * zipField and putZipField read and write the little-endian fields they all rely on.
 */
#include "tests/support/zip_archive.h"

#include <cstdint>
#include <zip.h>

namespace kestrun::test {
namespace {

// Size of an end-of-central-directory record with no comment; the splicing code finds that record
// by counting this many bytes back from the end of the archive.
constexpr std::size_t kEndRecordSize = 22;
// Id of the Unicode path extra field, which zipArchive's last pass writes over the id libzip was
// given.
constexpr zip_uint16_t kUnicodePathField = 0x7075;
// libzip writes the Unicode path field itself and refuses one from us: it
// goes in under this id, which is then turned into the real one.
constexpr zip_uint16_t kStandInField = 0x7e7e;

// The disk numbers at offsets 4 and 6 stay 0, and offsets 8 and 10 both get the entry count
// because the archive is a single disk. putZipField keeps only the low bytes, so a count of
// 0x10000 would be written as 0; callers that need larger values pass the 0xffff and 0xffffffff
// markers themselves.
std::string endRecord(std::uint64_t entries, std::uint64_t size, std::uint64_t offset, std::uint64_t comment)
{
    std::string record(kEndRecordSize, '\0');
    putZipField(record, 0, 0x06054b50, 4);
    putZipField(record, 8, entries, 2);
    putZipField(record, 10, entries, 2);
    putZipField(record, 12, size, 4);
    putZipField(record, 16, offset, 4);
    putZipField(record, 20, comment, 2);
    return record;
}

// Zip64 end record and locator, then an end record whose fields say that
// the Zip64 record holds them, for a directory that ends where they begin.
std::string zip64EndRecords(std::uint64_t entries, std::uint64_t size, std::uint64_t offset)
{
    // 56 bytes of Zip64 end record, then 20 of locator. The record's size field counts the bytes
    // after its first 12, hence 44, and its disk numbers at 16 and 20 stay 0. Example: a directory
    // of 100 bytes at offset 1000 puts these records at 1100, which is where the locator points.
    std::string records(56 + 20, '\0');
    putZipField(records, 0, 0x06064b50, 4);
    putZipField(records, 4, 56 - 12, 8);
    putZipField(records, 12, 45, 2);
    putZipField(records, 14, 45, 2);
    putZipField(records, 24, entries, 8);
    putZipField(records, 32, entries, 8);
    putZipField(records, 40, size, 8);
    putZipField(records, 48, offset, 8);
    putZipField(records, 56, 0x07064b50, 4);
    putZipField(records, 64, offset + size, 8);
    putZipField(records, 72, 1, 4);
    // All-ones count, size and offset tell a reader to take these values from the Zip64 record.
    std::string record = endRecord(0xffff, 0xffffffff, 0xffffffff, 0);
    return records + record;
}

// Version 1, then the CRC of the plain name (left 0: no reader here checks it).
std::string unicodePathField(const std::string& name)
{
    return std::string(1, '\1') + std::string(4, '\0') + name;
}

} // namespace

// Reads from the highest byte down, shifting the value up by eight each step, so the bytes 34 12
// with size 2 give 0x1234. All bytes from at to at+size-1 must lie inside the string.
std::uint64_t zipField(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Writes the low `size` bytes, least significant first, and drops any higher bits, so 0x12345 with
// size 2 becomes 45 23. The string must already hold at+size bytes.
void putZipField(std::string& bytes, std::size_t at, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xff);
}

std::string zipArchive(const std::vector<ZipEntry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    // An empty in-memory buffer that libzip writes the archive into; ZIP_CREATE | ZIP_TRUNCATE
    // makes the result a fresh archive.
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = target ? zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        // No archive was opened over the source, so only the source itself is freed here.
        if (target)
            zip_source_free(target);
        return {};
    }
    // The written archive stays readable after zip_close.
    zip_source_keep(target);
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        // With freep 0, libzip borrows entry.bytes instead of owning them. libzip reads the data
        // at zip_close, so the entries must outlive that call; entries is held by reference for
        // the whole function.
        zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        // ZIP_FL_ENC_RAW stores the name bytes exactly as given, so tests can use odd or non-UTF-8
        // names. A failed add does not take over the data source, so it is freed below.
        const zip_int64_t index = data ? zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_RAW) : -1;
        if (index < 0) {
            if (data)
                zip_source_free(data);
            ok = false;
            break;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // Each setting runs only if the one before it succeeded. A unixMode with no file-type bit
        // (mask 0170000) gets the regular-file type 0100000 added, so 0755 is stored as 0100755,
        // while 0120777 keeps its link type. The mode goes in the high 16 bits of the external
        // attributes.
        ok = zip_set_file_compression(archive, at, entry.compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0
            && (!entry.encrypted || zip_file_set_encryption(archive, at, ZIP_EM_TRAD_PKWARE, "secret") == 0)
            && (entry.unixMode == 0
                || zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                       static_cast<zip_uint32_t>(
                           (entry.unixMode & 0170000) != 0 ? entry.unixMode : 0100000 | entry.unixMode)
                           << 16)
                    == 0);
        // Set on the entry's local header only, under kStandInField, because libzip will not
        // accept the Unicode path id; the last pass renames it.
        if (ok && !entry.localUnicodePath.empty()) {
            const std::string path = unicodePathField(entry.localUnicodePath);
            ok = zip_file_extra_field_set(archive, at, kStandInField, ZIP_EXTRA_FIELD_NEW,
                     reinterpret_cast<const zip_uint8_t*>(path.data()), static_cast<zip_uint16_t>(path.size()),
                     ZIP_FL_LOCAL)
                == 0;
        }
        if (!ok)
            break;
    }
    // zip_discard releases the archive's hold on target, but the extra reference taken by
    // zip_source_keep still has to be dropped with zip_source_free.
    if (!ok || zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(target);
        return {};
    }
    std::string bytes;
    zip_stat_t stat;
    // The buffer now holds the finished archive. If stat, open or read fails, the result stays
    // empty.
    if (zip_source_stat(target, &stat) == 0 && zip_source_open(target) == 0) {
        bytes.resize(static_cast<std::size_t>(stat.size));
        const zip_int64_t got = zip_source_read(target, bytes.data(), bytes.size());
        bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        zip_source_close(target);
    }
    zip_source_free(target);
    // Finds each local field by its id, size and payload, and overwrites only the id. Two entries
    // with the same path each get theirs: once the first match is renamed it no longer matches, so
    // the next find reaches the second header. If a field is not found, the whole result is empty.
    for (const ZipEntry& entry : entries) {
        if (entry.localUnicodePath.empty())
            continue;
        const std::string path = unicodePathField(entry.localUnicodePath);
        std::string standIn(4, '\0');
        putZipField(standIn, 0, kStandInField, 2);
        putZipField(standIn, 2, path.size(), 2);
        const std::size_t at = bytes.find(standIn + path);
        if (at == std::string::npos)
            return {};
        putZipField(bytes, at, kUnicodePathField, 2);
    }
    return bytes;
}

// Example: shown local data of 300 bytes, hidden local data of 200 and a shown directory of 60
// give 500 bytes of local data, the first directory at 500, its end record at 560 and the second
// directory at 582. The first end record's comment length covers exactly the second directory and
// its end record.
std::string twoDirectoryArchive(const std::vector<ZipEntry>& shown, const std::vector<ZipEntry>& hidden)
{
    // libzip writes no comment: each end record is the last 22 bytes.
    const std::string first = zipArchive(shown);
    const std::string second = zipArchive(hidden);
    if (first.size() < kEndRecordSize || second.size() < kEndRecordSize)
        return {};
    const std::size_t firstEnd = first.size() - kEndRecordSize;
    const std::size_t secondEnd = second.size() - kEndRecordSize;
    // Offset 10 holds the total entry count and offset 16 the directory offset. In a libzip
    // archive the directory follows the last local entry, so shownAt is also the length of the
    // shown entries' data.
    const std::uint64_t shownCount = zipField(first, firstEnd + 10, 2);
    const std::uint64_t hiddenCount = zipField(second, secondEnd + 10, 2);
    const std::size_t shownAt = static_cast<std::size_t>(zipField(first, firstEnd + 16, 4));
    const std::size_t hiddenAt = static_cast<std::size_t>(zipField(second, secondEnd + 16, 4));

    // The shown entries keep their offsets because their data still starts at 0; only the hidden
    // entries move, by shownAt.
    const std::string locals = first.substr(0, shownAt) + second.substr(0, hiddenAt);
    const std::string shownDirectory = first.substr(shownAt, firstEnd - shownAt);
    std::string hiddenDirectory = second.substr(hiddenAt, secondEnd - hiddenAt);
    // The hidden entries' own headers now follow those of the shown ones.
    for (std::size_t at = 0; at + 46 <= hiddenDirectory.size();) {
        putZipField(hiddenDirectory, at + 42, zipField(hiddenDirectory, at + 42, 4) + shownAt, 4);
        at += 46 + zipField(hiddenDirectory, at + 28, 2) + zipField(hiddenDirectory, at + 30, 2)
            + zipField(hiddenDirectory, at + 32, 2);
    }
    const std::string secondDirectory = hiddenDirectory + shownDirectory;
    const std::size_t shownDirectoryAt = locals.size();
    const std::size_t secondDirectoryAt = shownDirectoryAt + shownDirectory.size() + kEndRecordSize;
    const std::string comment
        = secondDirectory + endRecord(shownCount + hiddenCount, secondDirectory.size(), secondDirectoryAt, 1);
    return locals + shownDirectory + endRecord(shownCount, shownDirectory.size(), shownDirectoryAt, comment.size())
        + comment;
}

// The Zip64 records take the old end record's place, so the carried-over directory size and offset
// stay right and the locator points just past the directory.
std::string withZip64EndRecords(const std::string& archive)
{
    if (archive.size() < kEndRecordSize)
        return {};
    const std::size_t end = archive.size() - kEndRecordSize;
    return archive.substr(0, end)
        + zip64EndRecords(
            zipField(archive, end + 10, 2), zipField(archive, end + 12, 4), zipField(archive, end + 16, 4));
}

// Existing local offsets stay valid because the new local headers go after the old ones; only the
// directory moves.
std::string withEmptyFiles(const std::string& archive, const std::vector<std::string>& names)
{
    if (archive.size() < kEndRecordSize)
        return {};
    const std::size_t end = archive.size() - kEndRecordSize;
    const std::size_t directoryAt = zipField(archive, end + 16, 4);
    std::string locals = archive.substr(0, directoryAt);
    std::string directory = archive.substr(directoryAt, end - directoryAt);
    for (const std::string& name : names) {
        // Stored, no data: the CRC and both sizes stay 0. Bit 11: a UTF-8 name.
        std::string local(30, '\0');
        putZipField(local, 0, 0x04034b50, 4);
        putZipField(local, 4, 20, 2);
        putZipField(local, 6, 0x800, 2);
        putZipField(local, 26, name.size(), 2);
        std::string central(46, '\0');
        putZipField(central, 0, 0x02014b50, 4);
        putZipField(central, 4, 20, 2);
        putZipField(central, 6, 20, 2);
        putZipField(central, 8, 0x800, 2);
        putZipField(central, 28, name.size(), 2);
        // Read before locals grows, so it is the offset of this entry's own local header.
        putZipField(central, 42, locals.size(), 4);
        locals += local + name;
        directory += central + name;
    }
    // 0xffff in the classic record already means "see the Zip64 record", so 65 534 entries fit the
    // classic record and 65 535 do not. The old count is read from offset 10, so the input must
    // carry a classic count.
    const std::uint64_t entries = zipField(archive, end + 10, 2) + names.size();
    if (entries < 0xffff)
        return locals + directory + endRecord(entries, directory.size(), locals.size(), 0);
    return locals + directory + zip64EndRecords(entries, directory.size(), locals.size());
}

} // namespace kestrun::test
