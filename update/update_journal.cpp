#include "update/update_journal.h"

#include "platform/files.h"
#include "platform/sha256.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader = "kestrun-update-journal 2";
constexpr const char* kEnd = "end";
constexpr const char* kNone = "-";

std::string storedFolder(const fs::path& app, const fs::path& folder)
{
    const fs::path relative = folder.lexically_relative(app);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    return pathText(inside ? relative : folder);
}

fs::path readFolder(const fs::path& app, const std::string& text)
{
    const fs::path folder = nativePath(text);
    return folder.is_absolute() ? folder : app / folder;
}

bool oneLine(const std::string& text)
{
    return !text.empty() && text.find_first_of("\r\n") == std::string::npos;
}

std::string identityText(const std::optional<UpdateJournal::Identity>& identity)
{
    return identity ? std::to_string(identity->size) + ":" + identity->sha256 : std::string(kNone);
}

bool isDigest(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "<size>:<sha256>", or "-" for no file; false for anything else.
bool parseIdentity(const std::string& text, std::optional<UpdateJournal::Identity>* identity)
{
    if (text == kNone) {
        identity->reset();
        return true;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    UpdateJournal::Identity read;
    const char* end = text.data() + colon;
    const auto [stop, error] = std::from_chars(text.data(), end, read.size);
    read.sha256 = text.substr(colon + 1);
    if (error != std::errc() || stop != end || !isDigest(read.sha256))
        return false;
    *identity = read;
    return true;
}

// "file <was> <becomes> <relative path>"
bool parseEntry(const std::string& value, UpdateJournal::Entry* entry)
{
    const std::size_t first = value.find(' ');
    const std::size_t second = first == std::string::npos ? first : value.find(' ', first + 1);
    if (second == std::string::npos || second + 1 == value.size())
        return false;
    std::optional<UpdateJournal::Identity> becomes;
    if (!parseIdentity(value.substr(0, first), &entry->was)
        || !parseIdentity(value.substr(first + 1, second - first - 1), &becomes) || !becomes)
        return false;
    entry->becomes = *becomes;
    entry->relative = nativePath(value.substr(second + 1));
    if (entry->relative.has_root_path())
        return false;
    for (const fs::path& part : entry->relative) {
        if (part == ".." || part == ".")
            return false;
    }
    return true;
}

} // namespace

std::optional<UpdateJournal::Identity> fileIdentity(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    Sha256 hasher;
    UpdateJournal::Identity identity;
    std::string buffer(1 << 20, '\0');
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = file.gcount();
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
        identity.size += static_cast<std::uint64_t>(got);
    }
    if (!file.eof())
        return std::nullopt;
    identity.sha256 = hasher.finishHex();
    return identity;
}

std::string updateJournalPath(const std::string& appDir)
{
    return joinPath(appDir, ".update-journal");
}

bool writeUpdateJournal(const std::string& appDir, const UpdateJournal& journal)
{
    const fs::path app = nativePath(appDir);
    std::string text = std::string(kHeader) + "\n";
    const std::string unpacked = storedFolder(app, journal.unpacked);
    const std::string retired = storedFolder(app, journal.retired);
    if (!oneLine(unpacked) || !oneLine(retired))
        return false;
    text += "unpacked " + unpacked + "\nretired " + retired + "\n";
    for (const UpdateJournal::Entry& entry : journal.entries) {
        const std::string relative = pathText(entry.relative);
        if (!oneLine(relative))
            return false;
        text += "file " + identityText(entry.was) + " " + identityText(entry.becomes) + " " + relative + "\n";
    }
    text += std::string(kEnd) + "\n";
    return writeFileFlushed(updateJournalPath(appDir), text);
}

JournalState readUpdateJournal(const std::string& appDir, UpdateJournal* journal)
{
    const std::string path = updateJournalPath(appDir);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(nativePath(path), error)))
        return error && error != std::errc::no_such_file_or_directory ? JournalState::Unreadable
                                                                      : JournalState::Missing;
    std::ifstream file(nativePath(path), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    if (!file && !file.eof())
        return JournalState::Unreadable;
    const std::string text = bytes.str();
    if (text.size() < 5 || text.compare(text.size() - 5, 5, "\nend\n") != 0)
        return JournalState::Torn;

    const fs::path app = nativePath(appDir);
    UpdateJournal read;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader)
        return JournalState::Unreadable;
    bool ended = false;
    while (std::getline(lines, line)) {
        if (ended)
            return JournalState::Unreadable;
        if (line == kEnd) {
            ended = true;
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 == line.size())
            return JournalState::Unreadable;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "unpacked")
            read.unpacked = readFolder(app, value);
        else if (key == "retired")
            read.retired = readFolder(app, value);
        else if (key == "file") {
            UpdateJournal::Entry entry;
            if (!parseEntry(value, &entry))
                return JournalState::Unreadable;
            read.entries.push_back(std::move(entry));
        } else
            return JournalState::Unreadable;
    }
    if (!ended || read.unpacked.empty() || read.retired.empty())
        return JournalState::Unreadable;
    *journal = std::move(read);
    return JournalState::Read;
}

} // namespace kestrun
