/*
 * Writes and reads ".update-journal", a text record naming the staging folder, the retired folder
 * and, for each changed file, its identity before and after as size and SHA-256. The writer seals
 * the text with a final "end <digest>" line over everything before it, writes it flushed to
 * ".update-journal.new", moves that without replacing onto the journal name and flushes the
 * folder. The reader checks the seal, then the header, then parses the body; an older unsealed
 * form that ends with a bare "end" line is still read. Every path must stay relative and inside
 * the program folder.
 */
#include "update/update_journal.h"

#include "platform/files.h"
#include "platform/sha256.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// The sealed form; the form before it ends with a bare "end" line.
constexpr std::string_view kHeader = "kestrun-update-journal 3";
// This header is accepted only for a journal without a seal.
constexpr std::string_view kUnsealedHeader = "kestrun-update-journal 2";
constexpr std::string_view kEnd = "end";
// With its trailing space, a seal line is these 4 bytes, 64 hex digits and a newline: 69 bytes.
constexpr std::string_view kSeal = "end ";
constexpr const char* kNone = "-";
constexpr const char* kUnfinishedSuffix = ".new";

// Only lower-case hex passes, so a digest in upper case is refused.
bool isDigest(std::string_view text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The parts of a relative path as a journal holds it; none when a part is
// empty (a root, a share, a doubled separator), "." or "..", or names a
// drive or a stream: no path of a journal may reach outside its folder.
std::optional<std::vector<std::string_view>> relativeParts(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        // For example, "a/b\c" gives a, b and c, while "/a" and "a/" each give an empty part and
        // are refused, and so is "C:x".
        const std::size_t separator = text.find_first_of("/\\");
        const std::string_view part = text.substr(0, separator);
        if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos)
            return std::nullopt;
        parts.push_back(part);
        if (separator == std::string_view::npos)
            return parts;
        text.remove_prefix(separator + 1);
    }
}

// ".update-<build>" or ".retired-<build>", the build in decimal.
bool isUpdateFolderName(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return false;
    std::string_view build = name.substr(prefix.size());
    // One leading minus is allowed; the at most 19 digits are the length of the largest 64-bit
    // value.
    if (build.starts_with('-'))
        build.remove_prefix(1);
    return !build.empty() && build.size() <= 19 && build.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isStagingText(std::string_view text)
{
    const auto parts = relativeParts(text);
    // Either the staging folder itself or one name inside it, e.g. ".update-86" or
    // ".update-86/payload"; a retired folder must be exactly one part.
    return parts && parts->size() <= 2 && isUpdateFolderName(parts->front(), ".update-");
}

bool isRetiredText(std::string_view text)
{
    const auto parts = relativeParts(text);
    return parts && parts->size() == 1 && isUpdateFolderName(parts->front(), ".retired-");
}

// The folder's path relative to the program folder, as the journal holds it.
std::string storedFolder(const fs::path& app, const fs::path& folder)
{
    // For example, app "C:/K" and folder "C:/K/.update-86" give ".update-86"; a folder outside the
    // app gives a ".." part, which the checks then refuse.
    return pathText(folder.lexically_normal().lexically_relative(app.lexically_normal()));
}

std::string identityText(const std::optional<UpdateJournal::Identity>& identity)
{
    return identity ? std::to_string(identity->size) + ":" + identity->sha256 : std::string(kNone);
}

// "<size>:<sha256>", or "-" for no file; false for anything else.
bool parseIdentity(std::string_view text, std::optional<UpdateJournal::Identity>* identity)
{
    if (text == kNone) {
        identity->reset();
        return true;
    }
    const std::size_t colon = text.find(':');
    // A colon at the start would leave no size.
    if (colon == std::string_view::npos || colon == 0)
        return false;
    UpdateJournal::Identity read;
    const char* end = text.data() + colon;
    // The digits must fill everything before the colon, so "12a" and values too large for the size
    // fail.
    const auto [stop, error] = std::from_chars(text.data(), end, read.size);
    if (error != std::errc() || stop != end || !isDigest(text.substr(colon + 1)))
        return false;
    read.sha256 = std::string(text.substr(colon + 1));
    *identity = read;
    return true;
}

// "<was> <becomes> <relative path>"; the path's text goes to *relative.
bool parseEntry(std::string_view value, UpdateJournal::Entry* entry, std::string_view* relative)
{
    const std::size_t first = value.find(' ');
    // Only the first two spaces split fields; the path is the rest of the line and may hold
    // spaces.
    const std::size_t second = first == std::string_view::npos ? first : value.find(' ', first + 1);
    if (second == std::string_view::npos)
        return false;
    std::optional<UpdateJournal::Identity> becomes;
    if (!parseIdentity(value.substr(0, first), &entry->was)
        || !parseIdentity(value.substr(first + 1, second - first - 1), &becomes) || !becomes)
        return false;
    entry->becomes = *becomes;
    *relative = value.substr(second + 1);
    if (!relativeParts(*relative))
        return false;
    entry->relative = nativePath(std::string(*relative));
    return true;
}

// The lines between the header and the end. A line that is not one of
// these, or a path that breaks the rules, is damage: a real journal never
// holds one.
JournalState parseBody(const fs::path& app, std::string_view body, UpdateJournal* journal)
{
    UpdateJournal read;
    // The views point into the caller's text, which outlives this parse.
    std::set<std::string_view> relatives;
    bool unpackedSeen = false;
    bool retiredSeen = false;
    while (!body.empty()) {
        const std::size_t newline = body.find('\n');
        // Every line must end with a newline; a final line without one is damage.
        if (newline == std::string_view::npos)
            return JournalState::Damaged;
        const std::string_view line = body.substr(0, newline);
        body.remove_prefix(newline + 1);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return JournalState::Damaged;
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        if (key == "unpacked") {
            if (unpackedSeen || !isStagingText(value))
                return JournalState::Damaged;
            unpackedSeen = true;
            read.unpacked = app / nativePath(std::string(value));
        } else if (key == "retired") {
            if (retiredSeen || !isRetiredText(value))
                return JournalState::Damaged;
            retiredSeen = true;
            read.retired = app / nativePath(std::string(value));
        } else if (key == "file") {
            UpdateJournal::Entry entry;
            std::string_view relative;
            // A file named twice is a line doubled or merged.
            if (!parseEntry(value, &entry, &relative) || !relatives.insert(relative).second)
                return JournalState::Damaged;
            read.entries.push_back(std::move(entry));
        } else {
            return JournalState::Damaged;
        }
    }
    // Both folder lines are required; there may be no file lines at all.
    if (!unpackedSeen || !retiredSeen)
        return JournalState::Damaged;
    *journal = std::move(read);
    return JournalState::Read;
}

} // namespace

std::optional<UpdateJournal::Identity> fileIdentity(const fs::path& path)
{
    std::error_code error;
    // symlink_status refuses a link even when it points to a regular file.
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    Sha256 hasher;
    UpdateJournal::Identity identity;
    // The file is read in 1 MiB blocks; gcount also counts a short final block, so size adds up to
    // the file's length.
    std::string buffer(1 << 20, '\0');
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = file.gcount();
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
        identity.size += static_cast<std::uint64_t>(got);
    }
    // The loop stops on any read failure; only one at end of file means the whole file was read.
    if (!file.eof())
        return std::nullopt;
    identity.sha256 = hasher.finishHex();
    return identity;
}

std::string updateJournalPath(const std::string& appDir)
{
    return joinPath(appDir, ".update-journal");
}

std::string unfinishedUpdateJournalPath(const std::string& appDir)
{
    return updateJournalPath(appDir) + kUnfinishedSuffix;
}

bool journalCanName(const std::string& appDir, const fs::path& unpacked, const fs::path& retired)
{
    const fs::path app = nativePath(appDir);
    return isStagingText(storedFolder(app, unpacked)) && isRetiredText(storedFolder(app, retired));
}

bool writeUpdateJournal(const std::string& appDir, const UpdateJournal& journal, std::error_code* error)
{
    std::error_code ignored;
    // With a null error, failures are reported into a local that nobody sees.
    std::error_code& reason = error ? *error : ignored;
    reason.clear();
    const fs::path app = nativePath(appDir);
    const std::string unpacked = storedFolder(app, journal.unpacked);
    const std::string retired = storedFolder(app, journal.retired);
    // Folders the reader would refuse are rejected before anything is written.
    if (!isStagingText(unpacked) || !isRetiredText(retired)) {
        reason = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    std::string text = std::string(kHeader) + "\nunpacked " + unpacked + "\nretired " + retired + "\n";
    for (const UpdateJournal::Entry& entry : journal.entries) {
        const std::string relative = pathText(entry.relative);
        // A path holding a line break would split its entry into lines that the reader takes as
        // damage.
        if (!relativeParts(relative) || relative.find_first_of("\r\n") != std::string::npos) {
            reason = std::make_error_code(std::errc::invalid_argument);
            return false;
        }
        text += "file " + identityText(entry.was) + " " + identityText(entry.becomes) + " " + relative + "\n";
    }
    // The digest covers the header and every line up to here, including the last newline.
    text += std::string(kSeal) + sha256Hex(text) + "\n";

    const std::string unfinished = unfinishedUpdateJournalPath(appDir);
    if (!writeFileFlushed(unfinished, text, &reason))
        return false;
    // Outcomes other than Moved and NoRoom become io_error; on either failure the ".new" file is
    // removed.
    switch (moveWithoutReplacing(nativePath(unfinished), nativePath(updateJournalPath(appDir)))) {
    case MoveOutcome::Moved:
        break;
    case MoveOutcome::NoRoom:
        reason = std::make_error_code(std::errc::no_space_on_device);
        removeFile(unfinished);
        return false;
    default:
        reason = std::make_error_code(std::errc::io_error);
        removeFile(unfinished);
        return false;
    }
    // This runs after the move, so on failure the journal already stands under its name although
    // false is returned.
    if (!flushDirectory(appDir)) {
        reason = std::make_error_code(std::errc::io_error);
        return false;
    }
    return true;
}

JournalState readUpdateJournal(const std::string& appDir, UpdateJournal* journal)
{
    const std::string path = updateJournalPath(appDir);
    std::error_code error;
    // Only an error other than "no such file" makes the journal unreadable; otherwise it is
    // missing.
    if (!fs::exists(fs::symlink_status(nativePath(path), error)))
        return error && error != std::errc::no_such_file_or_directory ? JournalState::Unreadable
                                                                      : JournalState::Missing;
    std::ifstream file(nativePath(path), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    if (!file && !file.eof())
        return JournalState::Unreadable;
    const std::string text = bytes.str();
    const fs::path app = nativePath(appDir);
    const std::string_view all(text);
    const std::string_view header = all.substr(0, all.find('\n'));

    // The seal is read first: a damaged header must not make a sealed
    // journal pass for one of the unsealed form.
    const std::size_t lastLine = all.size() < 2 ? 0 : all.rfind('\n', all.size() - 2) + 1;
    const std::string_view last = all.substr(lastLine);
    if (last.size() == kSeal.size() + 65 && last.starts_with(kSeal) && last.ends_with('\n')
        && isDigest(last.substr(kSeal.size(), 64))) {
        const std::string_view sealed = all.substr(0, lastLine);
        // A seal that does not match its text is damage, whatever the header says.
        if (sha256Hex(sealed) != last.substr(kSeal.size(), 64))
            return JournalState::Damaged;
        // A good seal under another header is a form this reader does not know.
        if (header != kHeader)
            return JournalState::Unreadable;
        return parseBody(app, sealed.substr(header.size() + 1), journal);
    }
    // A sealed journal only ever stands here whole.
    if (header == kHeader)
        return JournalState::Damaged;

    // Without the bare "end" line, the unsealed write never finished.
    if (!all.ends_with("\nend\n"))
        return JournalState::Torn;
    if (header != kUnsealedHeader)
        return JournalState::Unreadable;
    // The body starts after the header line and drops the final "end\n": for a 24-byte header,
    // from byte 25 up to the last 4 bytes.
    const std::string_view body = all.substr(header.size() + 1, all.size() - header.size() - 1 - kEnd.size() - 1);
    return parseBody(app, body, journal);
}

} // namespace kestrun
