/*
 * Reads an IPA zip from a ByteSource and pulls out its one app Info entry and its optional store
 * metadata entry, refusing anything ambiguous. The central directory is first probed and checked
 * on the raw bytes; only then is the archive opened in libzip through a callback source over the
 * same ByteSource. Every entry name is vetted and classified, and the chosen entries are read with
 * type, method and size limits. Each refusal is a short error code, and on any code the caller
 * gets only the code.
 */
#include "tools/inspector/ipa_archive.h"

#include "platform/zip_entry_fields.h"
#include "tools/inspector/archive_entry_names.h"
#include "tools/inspector/zip_directory_check.h"
#include "tools/inspector/zip_directory_probe.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>
#include <zip.h>

namespace kestrun::inspector {
namespace {

// libzip reads the archive through this, so that it sees exactly the bytes
// of the open file that is hashed afterwards.
struct SourceState {
    // Not owned; it must outlive the libzip archive built on it.
    ByteSource* source = nullptr;
    // Offset where the next read starts; OPEN resets it and SEEK sets it.
    std::uint64_t position = 0;
    // What the callback last failed with, handed to libzip on ZIP_SOURCE_ERROR.
    zip_error_t error {};
};

// Reads go through readAt at an explicit offset, so the callback keeps its own cursor rather than
// relying on any position inside the ByteSource.
zip_int64_t readSource(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* state = static_cast<SourceState*>(userdata);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        state->position = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // A short read is passed through as is; a zero return is end of data to libzip.
        const std::int64_t got
            = state->source->readAt(state->position, static_cast<char*>(data), static_cast<std::size_t>(length));
        if (got < 0) {
            zip_error_set(&state->error, ZIP_ER_READ, 0);
            return -1;
        }
        state->position += static_cast<std::uint64_t>(got);
        return got;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        // Only the size is filled; every other stat field stays marked invalid.
        stat->size = state->source->size();
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&state->error, data, length);
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t position
            = zip_source_seek_compute_offset(state->position, state->source->size(), data, length, &state->error);
        if (position < 0)
            return -1;
        state->position = static_cast<std::uint64_t>(position);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(state->position);
    case ZIP_SOURCE_SUPPORTS:
        // The bitmap lists exactly the commands handled above, which tells libzip the source can
        // seek and tell.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    // Any other command, writing included, fails with ZIP_ER_OPNOTSUPP.
    default:
        zip_error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

struct Discard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct CloseEntry {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, Discard>;
using EntryFile = std::unique_ptr<zip_file_t, CloseEntry>;

// Deflate cannot make data much larger than it was; anything beyond this
// is not the packed form of a small file.
constexpr std::uint64_t kMaxPackedPropertyList = kMaxPropertyListEntry + kMaxPropertyListEntry / 64 + 1024;

// Read and seek failures of the source are "read", memory exhaustion "archive_limits", any other
// open error, a failed consistency check included, "archive".
std::string openError(int code)
{
    switch (code) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
        return "read";
    case ZIP_ER_MEMORY:
        return "archive_limits";
    default:
        return "archive";
    }
}

// The whole entry, or the error code that refuses the archive.
std::string readEntry(zip_t* archive, zip_uint64_t index, std::string& out)
{
    // unzip and bsdtar make a link of a link entry, whose stored target the
    // check would read as the file, and bsdtar a folder or a device of
    // those types; only a file is read as what it unpacks to.
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Entries whose attributes cannot be read are refused just like links, folders and devices.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0
        || zipEntryType(attributes) != ZipEntryType::File)
        return "archive";
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0)
        return "archive";
    // All four fields must be valid before they are trusted; a missing size or method refuses the
    // entry rather than guessing.
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((stat.valid & needed) != needed)
        return "archive";
    // Only unencrypted entries that are stored or deflated are read.
    if (stat.encryption_method != ZIP_EM_NONE
        || (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE))
        return "archive";
    // Both the declared size and the packed size are capped before anything is inflated.
    if (stat.size > kMaxPropertyListEntry || stat.comp_size > kMaxPackedPropertyList)
        return "archive_limits";
    EntryFile file(zip_fopen_index(archive, index, 0));
    if (!file)
        return zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_READ ? "read" : "archive";
    out.clear();
    // Safe to reserve: stat.size is already within kMaxPropertyListEntry.
    out.reserve(static_cast<std::size_t>(stat.size));
    char buffer[65536];
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            const int code = zip_error_code_zip(zip_file_get_error(file.get()));
            // libzip reports a CRC mismatch when the inflated bytes disagree with the stored
            // checksum; it gets its own code.
            if (code == ZIP_ER_CRC)
                return "digest_mismatch";
            return code == ZIP_ER_READ ? "read" : "archive";
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
        // Stops as soon as the output passes the declared size, so an entry that inflates beyond
        // its claim grows at most one buffer past it.
        if (out.size() > stat.size)
            return "archive";
    }
    // An empty string means success; fewer bytes than declared also refuse the archive.
    return out.size() == stat.size ? std::string() : std::string("archive");
}

IpaArchiveContents refusal(std::string code)
{
    IpaArchiveContents contents;
    contents.errorCode = std::move(code);
    return contents;
}

} // namespace

IpaArchiveContents readIpaArchive(ByteSource& source)
{
    // The directory is judged on the raw bytes before libzip sees the archive; each outcome below
    // maps to a refusal code.
    const ZipDirectoryClaims claims = probeZipDirectory(source);
    if (!claims.readable)
        return refusal("read");
    if (!claims.found || claims.endRecords > kMaxEndRecords)
        return refusal("archive");
    if (claims.entries > kMaxArchiveEntries || claims.directorySize > kMaxDirectorySize)
        return refusal("archive_limits");
    // No default case, so each ZipDirectoryCheck value is mapped explicitly here.
    switch (checkZipDirectory(source, claims)) {
    case ZipDirectoryCheck::Clean:
        break;
    case ZipDirectoryCheck::NamesHoldNul:
    case ZipDirectoryCheck::NamesDiffer:
        return refusal("archive_names");
    case ZipDirectoryCheck::Ambiguous:
    case ZipDirectoryCheck::Miscounted:
    case ZipDirectoryCheck::Overlapping:
    case ZipDirectoryCheck::Gap:
    case ZipDirectoryCheck::Descriptor:
        return refusal("archive");
    case ZipDirectoryCheck::TooManyEntries:
    case ZipDirectoryCheck::TooMuchToInflate:
        return refusal("archive_limits");
    case ZipDirectoryCheck::Unreadable:
        return refusal("read");
    }

    SourceState state;
    state.source = &source;
    // state lives on this stack frame and libzip keeps a pointer to it, so the archive is reset
    // before state.error is finalised below.
    zip_error_init(&state.error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* zipSource = zip_source_function_create(readSource, &state, &error);
    if (!zipSource)
        return refusal("archive");
    // ZIP_CHECKCONS adds libzip's own consistency checks on open to those above.
    Archive archive(zip_open_from_source(zipSource, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    const int openCode = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (!archive) {
        // A failed open leaves the source with the caller, so it is freed here.
        zip_source_free(zipSource);
        zip_error_fini(&state.error);
        return refusal(openError(openCode));
    }

    IpaArchiveContents contents;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // The entry count is checked again as libzip counts it.
    if (count < 0 || static_cast<zip_uint64_t>(count) > kMaxArchiveEntries)
        contents.errorCode = "archive_limits";
    std::vector<zip_uint64_t> metadataEntries;
    std::vector<zip_uint64_t> infoEntries;
    // Two entries that unpack to one file: the unpacker keeps one of them,
    // which need not be the one checked.
    std::unordered_set<std::string> unpacked;
    for (zip_uint64_t i = 0; contents.errorCode.empty() && i < static_cast<zip_uint64_t>(count); ++i) {
        // Raw names: libzip would otherwise recode names without the UTF-8
        // flag from code page 437, and the device takes the bytes as they are.
        const char* name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        // A null or unsafe name is refused, and so is a second name that unpacks to a path already
        // seen.
        if (!name || isUnsafeEntryName(name) || !unpacked.insert(unpackedPath(name)).second) {
            contents.errorCode = "archive_names";
            break;
        }
        // A Lookalike name refuses the archive; Other entries are ignored.
        switch (entryRole(name)) {
        case EntryRole::StoreMetadata:
            metadataEntries.push_back(i);
            break;
        case EntryRole::AppInfo:
            infoEntries.push_back(i);
            break;
        case EntryRole::Lookalike:
            contents.errorCode = "archive_names";
            break;
        case EntryRole::Other:
            break;
        }
    }
    if (contents.errorCode.empty()) {
        // More than one metadata entry is "archive_names"; no Info entry is "app_missing" and two
        // or more "app_ambiguous".
        if (metadataEntries.size() > 1)
            contents.errorCode = "archive_names";
        else if (infoEntries.empty())
            contents.errorCode = "app_missing";
        else if (infoEntries.size() > 1)
            contents.errorCode = "app_ambiguous";
    }
    // The metadata entry is optional and read only when present.
    if (contents.errorCode.empty() && !metadataEntries.empty()) {
        std::string metadata;
        contents.errorCode = readEntry(archive.get(), metadataEntries.front(), metadata);
        contents.storeMetadata = std::move(metadata);
    }
    if (contents.errorCode.empty())
        contents.errorCode = readEntry(archive.get(), infoEntries.front(), contents.appInfo);
    // Closing the archive first ends libzip's use of state before its error is finalised.
    archive.reset();
    zip_error_fini(&state.error);
    // On any error a fresh refusal is returned, so partly read contents are never handed on.
    if (!contents.errorCode.empty())
        return refusal(contents.errorCode);
    return contents;
}

} // namespace kestrun::inspector
