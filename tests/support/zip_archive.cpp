#include "tests/support/zip_archive.h"

#include <zip.h>

namespace kestrun::test {

std::string zipArchive(const std::vector<ZipEntry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = target ? zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (target)
            zip_source_free(target);
        return {};
    }
    // The written archive stays readable after zip_close.
    zip_source_keep(target);
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index = data ? zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_RAW) : -1;
        if (index < 0) {
            if (data)
                zip_source_free(data);
            ok = false;
            break;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        ok = zip_set_file_compression(archive, at, entry.compressed ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0
            && (!entry.encrypted || zip_file_set_encryption(archive, at, ZIP_EM_TRAD_PKWARE, "secret") == 0)
            && (entry.unixMode == 0
                || zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                       static_cast<zip_uint32_t>(
                           (entry.unixMode & 0170000) != 0 ? entry.unixMode : 0100000 | entry.unixMode)
                           << 16)
                    == 0);
        if (!ok)
            break;
    }
    if (!ok || zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(target);
        return {};
    }
    std::string bytes;
    zip_stat_t stat;
    if (zip_source_stat(target, &stat) == 0 && zip_source_open(target) == 0) {
        bytes.resize(static_cast<std::size_t>(stat.size));
        const zip_int64_t got = zip_source_read(target, bytes.data(), bytes.size());
        bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        zip_source_close(target);
    }
    zip_source_free(target);
    return bytes;
}

} // namespace kestrun::test
